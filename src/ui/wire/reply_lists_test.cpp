/*
 * Pins how replies about block lists and file hashes are read from JSON, with the exact error for
 * malformed input, and that the records survive a round trip. The replies nest several levels,
 * such as a list inside the view and a status inside the list, so cases work at the level where a
 * rule applies and expect the inner error to come out unchanged. Builders give a valid value,
 * `edit` or a local lambda replaces one part, and separate reads check the defaults. Keyed and
 * positional forms are both covered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;
using namespace testing;

// A list as the service writes it, without the keys it leaves out.
json::Value list() {
  // The absent keys are `keep_days`, `next_update` and most of `status`. `rules`, `has_auth_key`
  // and `updating` are written here although a reader can do without them.
  return parse(R"({"id":"spamhaus","name":"Spamhaus","url":"https://x","kind":"ip","enabled":true,)"
               R"("builtin":true,"interval_hours":24,"has_auth_key":false,"state":"ok",)"
               R"("status":{"entries":3,"unchanged":false},"rules":2,"updating":false})");
}

// Puts one list into a view whose other two required arrays are filled, so an error stems from the
// list.
json::Value lists_with(const json::Value& item) {
  json::Value v = parse(R"({"items":[],"exceptions":["1.2.3.4"],"protected":["10.0.0.0/8"]})");
  v["items"].push_back(item);
  return v;
}

// In the view `items`, `exceptions` and `protected` are required. `paused`, `updater` and
// `downloads_off` are optional texts for which null means unset, while `conflict` is a plain
// boolean that may be absent but not null.
TEST(ListsReply, ListsView) {
  // Positions run items, exceptions, protected, paused, conflict, updater, downloads_off. Three
  // elements are enough, two fail at length 2 where `protected` belongs, and eight exceed the
  // seven fields. The `interval_hours` case goes through a list item to show that an error inside
  // an item fails the view.
  expect_cases<api::ListsView>({
      {lists_with(list()), "<ok>"},
      {parse(R"([[],[],[]])"), "<ok>"},
      {parse(R"([[],[],[],"why",true,"idle"])"), "<ok>"},
      {parse(R"([[],[]])"), "invalid length 2, expected struct ListsView with 7 elements"},
      {parse(R"([[],[],[],null,false,null,"off"])"), "<ok>"},
      {parse(R"([[],[],[],null,false,null,null,1])"),
       "invalid length 8, expected fewer elements in array"},
      {parse(R"({"items":[],"exceptions":[],"protected":[],"downloads_off":5})"),
       "invalid type: integer `5`, expected a string"},
      {parse(R"({"items":[],"exceptions":[]})"), "missing field `protected`"},
      {parse(R"({"items":[],"exceptions":[],"protected":[],"conflict":null})"),
       "invalid type: null, expected a boolean"},
      {parse(R"({"items":[],"exceptions":[],"protected":[],"paused":null,"updater":null})"),
       "<ok>"},
      {lists_with(edit(list(), {{"interval_hours", "4294967296"}})),
       "invalid value: integer `4294967296`, expected u32"},
      {parse("null"), "invalid type: null, expected struct ListsView"},
  });
  // An absent `conflict` reads as false, the other three as unset optionals. EXPECT_FALSE fits
  // both, so it doesn't tell a boolean from an optional.
  const auto bare =
      read_ok<api::ListsView>(parse(R"({"items":[],"exceptions":[],"protected":[]})"));
  EXPECT_FALSE(bare.paused);
  EXPECT_FALSE(bare.conflict);
  EXPECT_FALSE(bare.updater);
  EXPECT_FALSE(bare.downloads_off);
  const auto off = read_ok<api::ListsView>(
      parse(R"({"items":[],"exceptions":[],"protected":[],"downloads_off":"no downloads"})"));
  EXPECT_EQ(off.downloads_off, "no downloads");
}

// Reads a list by itself, without the view around it. The `kind` cases matter most: an enum value
// may be a plain string or a map with one key whose value is null.
TEST(ListsReply, ListView) {
  // `{"hash":null}` means the same as `"hash"`, but a second key, a value other than null, or a
  // number in place of the enum each has its own error. By position `state` is at 9 and `status`
  // at 10, the last required field. Ten elements therefore fail at length 10, and seven report 9
  // because `keep_days` and `has_auth_key`, positions 7 and 8, can be absent. Eleven elements
  // read; fifteen exceed the fourteen fields.
  expect_cases<api::ListView>({
      {list(), "<ok>"},
      {edit(list(), {{"keep_days", "null"}, {"next_update", "null"}}), "<ok>"},
      {edit(list(), {}, {"rules", "has_auth_key", "updating"}), "<ok>"},
      {edit(list(), {}, {"state"}), "missing field `state`"},
      {edit(list(), {}, {"status", "kind"}), "missing field `kind`"},
      {edit(list(), {{"kind", R"({"hash":null})"}}), "<ok>"},
      {edit(list(), {{"kind", R"({"hash":null,"ip":null})"}}),
       "invalid value: map, expected map with a single key"},
      {edit(list(), {{"kind", R"({"hash":true})"}}), "invalid type: boolean `true`, expected unit"},
      {edit(list(), {{"kind", "0"}}), "invalid type: integer `0`, expected string or map"},
      {edit(list(), {{"kind", R"("url")"}}), "unknown variant `url`, expected `ip` or `hash`"},
      {edit(list(), {{"state", R"("paused")"}}), "<ok>"},
      {edit(list(), {{"state", R"("stopped")"}}),
       "unknown variant `stopped`, expected one of `disabled`, `waiting`, `ok`, `error`, `paused`"},
      {edit(list(), {{"rules", "-1"}}), "invalid value: integer `-1`, expected usize"},
      {edit(list(), {{"keep_days", "4294967296"}}),
       "invalid value: integer `4294967296`, expected u32"},
      {edit(list(), {{"updating", "null"}}), "invalid type: null, expected a boolean"},
      {parse(R"(["a","A","u","ip",true,false,24,null,false,"ok",{}])"), "<ok>"},
      {parse(R"(["a","A","u","ip",true,false,24,null,false,"ok"])"),
       "invalid length 10, expected struct ListView with 14 elements"},
      {parse(R"(["a","A","u","ip",true,false,24])"),
       "invalid length 9, expected struct ListView with 14 elements"},
      {parse(R"(["a","A","u","ip",true,false,24,null,false,"ok",[],0,null,false,1])"),
       "invalid length 15, expected fewer elements in array"},
  });
  // Removes the keys with defaults together with the optional ones. Removing `next_update` changes
  // nothing in the base value, which lacks it already, but keeps the check valid if the builder
  // gains that key.
  const auto bare = read_ok<api::ListView>(
      edit(list(), {{"keep_days", "null"}}, {"rules", "has_auth_key", "updating", "next_update"}));
  EXPECT_FALSE(bare.keep_days);
  EXPECT_EQ(bare.rules, 0U);
  EXPECT_FALSE(bare.has_auth_key);
  EXPECT_FALSE(bare.updating);
  EXPECT_FALSE(bare.next_update);
}

// Unlike the other records here, a status may be empty in either form. It must still be an object
// or an array: null in its place is an error.
TEST(ListsReply, ListStatusHasNoRequiredKey) {
  // Replaces the whole status of a valid list, so the nested reader is reached through its parent,
  // as in a real reply.
  auto status = [](const char* text) {
    json::Value v = list();
    v["status"] = parse(text);
    return v;
  };
  // With no required field, a short array can't fail for its length; only an eleventh element
  // does, as there are ten fields. `entries` may be absent but not null, whereas `etag`, `error`
  // and `error_time` accept null. The expected text for the bad time comes from the timestamp
  // reader itself, so a change in its wording doesn't break this case.
  expect_cases<api::ListView>({
      {status("{}"), "<ok>"},
      {status("[]"), "<ok>"},
      {status(R"([null,null,null,4,"v1","etag","Mon",null,null,true])"), "<ok>"},
      {status(R"([null,null,null,4,"v1","etag","Mon",null,null,true,1])"),
       "invalid length 11, expected fewer elements in array"},
      {status(R"({"entries":null})"), "invalid type: null, expected usize"},
      {status(R"({"entries":-1})"), "invalid value: integer `-1`, expected usize"},
      {status(R"({"etag":null,"error":null,"error_time":null})"), "<ok>"},
      {status(R"({"etag":5})"), "invalid type: integer `5`, expected a string"},
      {status(R"({"unchanged":"no"})"), "invalid type: string \"no\", expected a boolean"},
      {status(R"({"last_attempt":"yesterday"})"),
       json::from_value<core::time::Timestamp>(json::Value("yesterday")).error().message},
      {status("null"), "invalid type: null, expected struct ListStatus"},
  });
  // An empty array and an empty object must both give exactly the default status, with no field
  // left to differ between the two forms.
  EXPECT_EQ(read_ok<api::ListView>(status("[]")).status, model::ListStatus{});
  EXPECT_EQ(read_ok<api::ListView>(status("{}")).status, model::ListStatus{});
}

// A view with one match and one exception. The exception has no `reason` and its `created_by` no
// `pid`, which the reads at the end of the test rely on.
json::Value hashes() {
  return parse(
      R"({"matches":[{"path":"C:\\a.exe","sha256":"ab","lists":["h1"],)"
      R"("found_at":"2024-01-05T10:20:30Z"}],"exceptions":[{"sha256":"cd",)"
      R"("created_at":"2024-01-05T10:20:30Z","created_by":{"kind":"gui","name":"kesp-ui"}}],)"
      R"("checked_files":10,"pending":1,"hashes":100})");
}

// Covers the view, its matches and exceptions, and the client record inside an exception, which is
// the deepest level reached.
TEST(HashesReply, ReadingErrors) {
  // Adds the outer brackets itself, so a case passes one bare record. The text `["p","s",[]]` is
  // thus a positional match, not a list of three matches.
  auto with_match = [](const char* text) {
    json::Value v = hashes();
    v["matches"] = parse(std::string("[") + text + "]");
    return v;
  };
  auto with_exception = [](const char* text) {
    json::Value v = hashes();
    v["exceptions"] = parse(std::string("[") + text + "]");
    return v;
  };
  // The five fields of the view are all required, even when empty or zero. An exception is sha256,
  // reason, created_at, created_by: a lone hash reports length 2, because the optional reason at
  // position 1 is passed over and `created_at` is the first one missed. A match without `path` and
  // `found_at` reports `path`, the earlier field. Keyed and positional forms may be mixed, as with
  // `created_by` given as an array inside an object.
  expect_cases<api::HashesView>({
      {hashes(), "<ok>"},
      {parse(R"({"matches":[],"exceptions":[],"checked_files":0,"pending":0,"hashes":0})"), "<ok>"},
      {parse(R"([[],[],0,0,0])"), "<ok>"},
      {parse(R"([[],[],0,0])"), "invalid length 4, expected struct HashesView with 5 elements"},
      {edit(hashes(), {}, {"pending"}), "missing field `pending`"},
      {edit(hashes(), {{"hashes", "1.5"}}), "invalid type: floating point `1.5`, expected usize"},
      {edit(hashes(), {{"matches", "{}"}}), "invalid type: map, expected a sequence"},
      {with_match(R"({"path":"p","sha256":"s","lists":[1],"found_at":"2024-01-05T10:20:30Z"})"),
       "invalid type: integer `1`, expected a string"},
      {with_match(R"(["p","s",[],"2024-01-05T10:20:30Z"])"), "<ok>"},
      {with_match(R"(["p","s",[]])"),
       "invalid length 3, expected struct HashMatch with 4 elements"},
      {with_match(R"({"sha256":"s","lists":[]})"), "missing field `path`"},
      {with_match(R"({"path":"p","sha256":"s","lists":[]})"), "missing field `found_at`"},
      {with_exception(R"({"sha256":"s","reason":null,"created_at":"2024-01-05T10:20:30Z",)"
                      R"("created_by":["cli","kesp"]})"),
       "<ok>"},
      {with_exception(R"({"sha256":"s","created_at":"2024-01-05T10:20:30Z"})"),
       "missing field `created_by`"},
      {with_exception(R"({"sha256":"s","created_at":"2024-01-05T10:20:30Z",)"
                      R"("created_by":{"kind":"cli"}})"),
       "missing field `name`"},
      {with_exception(R"({"sha256":"s","created_at":"2024-01-05T10:20:30Z",)"
                      R"("created_by":{"kind":"root","name":"x"}})"),
       "unknown variant `root`, expected one of `cli`, `mcp`, `gui`, `test`, `service`"},
      {with_exception(R"(["s"])"),
       "invalid length 2, expected struct HashException with 4 elements"},
      {with_exception(R"(["s",null,"2024-01-05T10:20:30Z"])"),
       "invalid length 3, expected struct HashException with 4 elements"},
      {with_exception(R"(["s",null,"2024-01-05T10:20:30Z",["cli","kesp",1]])"), "<ok>"},
  });
  // Checks that the absent reason and pid stay unset and aren't replaced by an empty text or a
  // zero.
  const auto view = read_ok<api::HashesView>(hashes());
  ASSERT_EQ(view.exceptions.size(), 1U);
  EXPECT_FALSE(view.exceptions[0].reason);
  EXPECT_FALSE(view.exceptions[0].created_by.pid);
}

// The records are built by position, so the values must follow the order in which the fields are
// declared. Neighbours of one type, such as the booleans and the texts, could be swapped without a
// compile error; take care when a field is added or moved.
TEST(ListsReply, ReadsBackWhatTheServiceWrites) {
  // Fills all ten status fields. One time carries half a second, and the quotes inside `"e"` must
  // be escaped when written and restored when read.
  model::ListStatus full_status{at("2024-01-01T00:00:00Z"),
                                at("2024-01-02T00:00:00Z"),
                                at("2024-01-03T00:00:00.5Z"),
                                12,
                                std::string("v2"),
                                std::string("\"e\""),
                                std::string("Mon, 01 Jan 2024 00:00:00 GMT"),
                                std::string("timed out"),
                                at("2024-01-04T00:00:00Z"),
                                true};
  api::ListView full{"mine",
                     "Mine",
                     "https://l",
                     model::ListKind::Hash,
                     true,
                     false,
                     48,
                     30,
                     true,
                     model::ListState::Error,
                     full_status,
                     7,
                     at("2024-01-05T00:00:00Z"),
                     true};
  // The opposite of `full`: optionals unset, a default status, zero rules, and `enabled` and
  // `builtin` with their values exchanged.
  api::ListView sparse{"b",
                       "B",
                       "https://b",
                       model::ListKind::Ip,
                       false,
                       true,
                       24,
                       std::nullopt,
                       false,
                       model::ListState::Disabled,
                       model::ListStatus{},
                       0,
                       std::nullopt,
                       false};
  expect_round_trip(full);
  expect_round_trip(sparse);
  expect_round_trip(full_status);
  expect_round_trip(model::ListStatus{});
  // One view has every field filled and the next has all of them empty, so each optional text is
  // tried both set and unset.
  expect_round_trip(api::ListsView{{full, sparse},
                                   {"1.2.3.4"},
                                   {"10.0.0.0/8"},
                                   std::string("offline"),
                                   true,
                                   std::string("next in 3 h"),
                                   std::string("downloads are off")});
  expect_round_trip(api::ListsView{{}, {}, {}, std::nullopt, false, std::nullopt, std::nullopt});

  const model::HashMatch match{"C:\\a.exe", "ab", {"h1", "h2"}, at("2024-01-05T10:20:30Z")};
  // The two exceptions differ in having a reason and a client pid, so a view holding both checks
  // that the items of one array may have different keys.
  const model::HashException with_reason{"cd", std::string("mine"), at("2024-01-05T10:20:31Z"),
                                         model::ClientRef{model::ClientKind::Gui, "kesp-ui", 77}};
  const model::HashException without{
      "ef", std::nullopt, at("2024-01-05T10:20:32Z"),
      model::ClientRef{model::ClientKind::Cli, "kesp", std::nullopt}};
  expect_round_trip(match);
  expect_round_trip(with_reason);
  expect_round_trip(without);
  expect_round_trip(api::HashesView{{match}, {with_reason, without}, 5, 2, 1000});
  // A default view has empty arrays and zero counters. Those five keys are required when reading,
  // so the writer has to emit them even when there is nothing to report.
  expect_round_trip(api::HashesView{});
}

}  // namespace
}  // namespace kesp::ui::wire
