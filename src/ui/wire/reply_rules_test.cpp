/*
 * Checks how replies about rules are read from JSON: single rules, rule lists, and the results of
 * decisions and previews. A record is accepted either as an object with keys or as an array in
 * field order, and the tests pin the exact error text for input that does not fit. rule() and
 * rule_array() supply valid input in these two forms, which the cases then alter, shorten or
 * splice into larger replies. full_rule() and sparse_rule() supply filled records instead, for the
 * last test, which writes them to JSON and reads them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/guard_results.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/rule_results.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;
using namespace testing;

// A rule of another program as the service writes it: none of the keys it may leave out.
json::Value rule() {
  // Nine fields have no key here: origin, wildcard_id, program, service, program_exists, revision,
  // expires_at, until_restart and review. The unedited rule therefore shows that all nine may be
  // absent, and a case that adds one of them tests that key alone.
  return parse(R"({"id":"foreign:0123456789abcdef","owner":"foreign","firewall_name":"Other",)"
               R"("name":"Other","direction":"in","action":"block","protocol":"tcp",)"
               R"("local_ports":"80","remote_ports":"","remote_addresses":"","enabled":true,)"
               R"("description":"","grouping":"Vendor"})");
}

// The 17 leading fields of the array form, through `grouping`.
std::string rule_array(std::size_t elements) {
  // The order is that of the RuleView fields, since the array form carries no keys. There are 22
  // values, one for each field, and a 23rd that belongs to none and provokes the error for a
  // surplus element. The raw strings hold JSON text, so their quotes and doubled backslashes are
  // part of it.
  const std::vector<std::string> all = {R"("r1")",
                                        R"("kesp")",
                                        R"("manual")",
                                        R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8")",
                                        R"("kesp-r1")",
                                        R"("r1")",
                                        R"("C:\\a.exe")",
                                        "null",
                                        R"("out")",
                                        R"("allow")",
                                        "6",
                                        R"("")",
                                        R"("")",
                                        R"("")",
                                        "true",
                                        R"("")",
                                        R"("kesp")",
                                        "true",
                                        "3",
                                        R"("2024-01-05T10:20:30Z")",
                                        "true",
                                        R"(["review:1","pending"])",
                                        "null"};
  std::string out = "[";
  // Takes the leading entries: 17 stops after grouping, and 0 gives "[]". `elements` may be at
  // most 23, the size of the list.
  for (std::size_t i = 0; i < elements; ++i) {
    if (i) out += ",";
    out += all[i];
  }
  return out + "]";
}

// Accepting null and accepting absence are separate properties of a field. revision allows both,
// while until_restart may be absent but rejects null because it is a plain boolean. When several
// keys are missing, the error names the first in field order, not in the order of removal: without
// grouping and id it is `id`.
TEST(RuleReply, RuleView) {
  // For a short array, the length in the error is the position of the first required field without
  // a value, not the number of elements sent. With 2 elements, origin and wildcard_id at positions
  // 2 and 3 may be missing, so reading stops at firewall_name and reports 4. With 6, program and
  // service are passed over and direction gives 8. The wildcard_id case takes its expected text
  // from the Uuid reader, so that error has to be passed on unchanged.
  expect_cases<api::RuleView>({
      {rule(), "<ok>"},
      {edit(rule(), {{"revision", "null"}, {"origin", "null"}, {"review", "null"}}), "<ok>"},
      {edit(rule(), {{"until_restart", "null"}}), "invalid type: null, expected a boolean"},
      {edit(rule(), {{"program_exists", "null"}, {"expires_at", "null"}}), "<ok>"},
      {edit(rule(), {}, {"protocol"}), "missing field `protocol`"},
      {edit(rule(), {}, {"name", "direction"}), "missing field `name`"},
      {edit(rule(), {}, {"grouping", "id"}), "missing field `id`"},
      {edit(rule(), {{"wildcard_id", R"("foreign:0123456789abcdef")"}}),
       json::from_value<core::uuid::Uuid>(json::Value("foreign:0123456789abcdef")).error().message},
      {edit(rule(), {{"owner", R"("kesp_test")"}}),
       "unknown variant `kesp_test`, expected one of `kesp`, `kesp-test`, `foreign`"},
      {edit(rule(), {{"owner", R"({"kesp-test":null})"}}), "<ok>"},
      {edit(rule(), {{"action", R"({"allow":{}})"}}), "invalid type: map, expected unit"},
      {edit(rule(), {{"protocol", "6.0"}}), "data did not match any variant of untagged enum Repr"},
      {edit(rule(), {{"review", R"({"id":"review:1"})"}}), "missing field `state`"},
      {edit(rule(), {{"review", R"(["review:1","disabled"])"}}), "<ok>"},
      {edit(rule(), {{"review", R"(["review:1"])"}}),
       "invalid length 1, expected struct RuleReview with 2 elements"},
      {edit(rule(), {{"review", R"({"id":"review:1","state":"waiting"})"}}),
       "unknown variant `waiting`, expected `pending` or `disabled`"},
      {edit(rule(), {{"revision", "-1"}}), "invalid value: integer `-1`, expected u64"},
      {parse(R"("r1")"), "invalid type: string \"r1\", expected struct RuleView"},
      {parse("12"), "invalid type: integer `12`, expected struct RuleView"},
      {parse(rule_array(17)), "<ok>"},
      {parse(rule_array(22)), "<ok>"},
      {parse(rule_array(0)), "invalid length 0, expected struct RuleView with 22 elements"},
      {parse(rule_array(1)), "invalid length 1, expected struct RuleView with 22 elements"},
      {parse(rule_array(2)), "invalid length 4, expected struct RuleView with 22 elements"},
      {parse(rule_array(3)), "invalid length 4, expected struct RuleView with 22 elements"},
      {parse(rule_array(4)), "invalid length 4, expected struct RuleView with 22 elements"},
      {parse(rule_array(5)), "invalid length 5, expected struct RuleView with 22 elements"},
      {parse(rule_array(6)), "invalid length 8, expected struct RuleView with 22 elements"},
      {parse(rule_array(8)), "invalid length 8, expected struct RuleView with 22 elements"},
      {parse(rule_array(16)), "invalid length 16, expected struct RuleView with 22 elements"},
      {parse(rule_array(23)), "invalid length 23, expected fewer elements in array"},
  });

  // A successful read does not show what the missing keys became: the optional fields must hold
  // nothing and until_restart must be false.
  const auto bare = read_ok<api::RuleView>(rule());
  EXPECT_EQ(bare.id, "foreign:0123456789abcdef");
  EXPECT_FALSE(bare.origin);
  EXPECT_FALSE(bare.wildcard_id);
  EXPECT_FALSE(bare.program);
  EXPECT_FALSE(bare.service);
  EXPECT_FALSE(bare.program_exists);
  EXPECT_FALSE(bare.revision);
  EXPECT_FALSE(bare.expires_at);
  EXPECT_FALSE(bare.until_restart);
  EXPECT_FALSE(bare.review);

  // Position 10 holds the number 6, which must give the same protocol as the name tcp. The array
  // ends at position 16, so revision at position 18 stays empty.
  const auto short_form = read_ok<api::RuleView>(parse(rule_array(17)));
  EXPECT_EQ(short_form.protocol, model::Protocol::tcp());
  EXPECT_EQ(short_form.program, "C:\\a.exe");
  EXPECT_FALSE(short_form.revision);
  const auto review = read_ok<api::RuleView>(parse(rule_array(22)));
  // Ends the test if review is empty, since the next line dereferences it. The value comes from
  // the nested array at position 21.
  ASSERT_TRUE(review.review);
  EXPECT_EQ(*review.review, (api::RuleReview{"review:1", model::ReviewState::Pending}));
}

TEST(RuleReply, ListsAndResults) {
  const std::string r = rule().dump();
  // An error inside an item surfaces without the item's index: when the second of two rules lacks
  // its name, the message is the same as for a single rule. A count written as 3.0 is refused
  // although its value is whole.
  expect_cases<api::RulesListResult>({
      {parse(R"({"total":1,"items":[)" + r + "]}"), "<ok>"},
      {parse(R"([0,[]])"), "<ok>"},
      {parse(R"({"items":[]})"), "missing field `total`"},
      {parse(R"({"total":0})"), "missing field `items`"},
      {parse("{}"), "missing field `total`"},
      {parse(R"({"total":3.0,"items":[]})"), "invalid type: floating point `3.0`, expected usize"},
      {parse(R"({"total":2,"items":[)" + r + "," + edit(rule(), {}, {"name"}).dump() + "]}"),
       "missing field `name`"},
      {parse(R"({"total":1,"items":{}})"), "invalid type: map, expected a sequence"},
      {parse("[1]"), "invalid length 1, expected struct RulesListResult with 2 elements"},
  });

  // An object may leave out the key rule, but an array has to hold its position: {} and [null] are
  // read, while [] fails with length 0. That is stricter than for RuleView fields such as origin,
  // whose positions may be missing. Anything other than null is read as a whole rule, so an empty
  // object there fails on `id`.
  expect_cases<api::DecideResult>({
      {parse("{}"), "<ok>"},
      {parse(R"({"rule":null})"), "<ok>"},
      {parse("[null]"), "<ok>"},
      {parse("[" + r + "]"), "<ok>"},
      {parse(R"({"rule":)" + r + "}"), "<ok>"},
      {parse("[]"), "invalid length 0, expected struct DecideResult with 1 element"},
      {parse("[null,null]"), "invalid length 2, expected fewer elements in array"},
      {parse(R"({"rule":{}})"), "missing field `id`"},
      {parse(R"({"rule":5})"), "invalid type: integer `5`, expected struct RuleView"},
      {parse("null"), "invalid type: null, expected struct DecideResult"},
  });
  EXPECT_FALSE(read_ok<api::DecideResult>(parse("{}")).rule);
  EXPECT_TRUE(read_ok<api::DecideResult>(parse("[" + r + "]")).rule);

  // Neither field has a default, so both forms must supply both. An empty decided list is still a
  // valid value.
  expect_cases<api::GuardDecideResult>({
      {parse(R"({"decided":["review:1"],"rules_changed":1})"), "<ok>"},
      {parse(R"([[],0])"), "<ok>"},
      {parse(R"({"rules_changed":1})"), "missing field `decided`"},
      {parse(R"({"decided":[]})"), "missing field `rules_changed`"},
      {parse(R"({"decided":[],"rules_changed":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {parse(R"({"decided":[1],"rules_changed":0})"),
       "invalid type: integer `1`, expected a string"},
      {parse("[[]]"), "invalid length 1, expected struct GuardDecideResult with 2 elements"},
  });

  // scan_complete at position 4 may be absent. Four elements therefore report length 5, because
  // the default fills position 4 and matches at position 5 is the first field missing; five
  // elements report the same. An explicit null is still refused.
  expect_cases<api::PreviewResult>({
      {parse(R"({"base":"C:\\","broad":false,"total":2,"truncated":false,"matches":["a","b"]})"),
       "<ok>"},
      {parse(R"({"base":"C:\\","broad":false,"total":2,"truncated":false,"scan_complete":null,)"
             R"("matches":[]})"),
       "invalid type: null, expected a boolean"},
      {parse(R"({"base":"C:\\","broad":false,"total":2,"truncated":false})"),
       "missing field `matches`"},
      {parse(R"({"broad":false,"total":2,"truncated":false,"matches":[]})"),
       "missing field `base`"},
      {parse(R"({"base":"C:\\","broad":false,"total":-2,"truncated":false,"matches":[]})"),
       "invalid value: integer `-2`, expected usize"},
      {parse(R"(["C:\\",false,2,false,true,[]])"), "<ok>"},
      {parse(R"(["C:\\",false,2,false,true])"),
       "invalid length 5, expected struct PreviewResult with 6 elements"},
      {parse(R"(["C:\\",false,2,false])"),
       "invalid length 5, expected struct PreviewResult with 6 elements"},
      {parse(R"(["C:\\",false,2,false,true,[],0])"),
       "invalid length 7, expected fewer elements in array"},
      {parse("false"), "invalid type: boolean `false`, expected struct PreviewResult"},
  });
  // A missing scan_complete reads as true. The reply also has a total of 2 with no matches, which
  // is accepted because the reader does not compare the two.
  EXPECT_TRUE(
      read_ok<api::PreviewResult>(
          parse(R"({"base":"C:\\","broad":false,"total":2,"truncated":false,"matches":[]})"))
          .scan_complete);
}

// Sets all 22 fields, so the round trip covers the optional ones with values in them.
api::RuleView full_rule() {
  api::RuleView v;
  v.id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  v.owner = model::Owner::KespTest;
  v.origin = model::Origin::FilterList;
  // The literal must be a valid UUID, because the parse result is dereferenced directly. Its last
  // digit differs from that of id, which keeps the two fields distinguishable.
  v.wildcard_id = *core::uuid::Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c9");
  v.firewall_name = "kesp-x";
  v.name = "x";
  v.program = "C:\\x.exe";
  v.service = "svc";
  v.direction = model::Direction::In;
  v.action = model::Action::Block;
  v.protocol = model::Protocol::from_ip_number(47);
  v.local_ports = "1-2";
  v.remote_ports = "3";
  v.remote_addresses = "10.0.0.1";
  v.enabled = false;
  v.description = "d";
  v.grouping = "kesp";
  // False and 0 are values here, not absence. Both fields are optional, so they must be written
  // and come back set.
  v.program_exists = false;
  v.revision = 0;
  v.expires_at = at("2024-01-05T10:20:30.123Z");
  v.until_restart = true;
  v.review = api::RuleReview{"review:ab", model::ReviewState::Disabled};
  return v;
}

// The counterpart of full_rule(): what is not set here keeps the value a new RuleView has, so the
// optional fields go through the round trip empty.
api::RuleView sparse_rule() {
  api::RuleView v;
  v.id = "foreign:0000000000000001";
  v.owner = model::Owner::Foreign;
  v.firewall_name = "f";
  v.name = "f";
  return v;
}

TEST(RuleReply, ReadsBackWhatTheServiceWrites) {
  expect_round_trip(full_rule());
  expect_round_trip(sparse_rule());
  expect_round_trip(api::RuleReview{"review:1", model::ReviewState::Pending});
  expect_round_trip(api::RulesListResult{2, {full_rule(), sparse_rule()}});
  expect_round_trip(api::RulesListResult{0, {}});
  expect_round_trip(api::DecideResult{full_rule()});
  expect_round_trip(api::DecideResult{std::nullopt});
  // An empty rule is written as null under its key and not left out. The round trip could not show
  // this, because the reader takes both as empty.
  EXPECT_TRUE(json::to_value(api::DecideResult{}).at("rule").is_null());
  expect_round_trip(api::GuardDecideResult{{"review:1", "review:2"}, 2});
  // scan_complete is false here and has to be written, since a reply without the key would read
  // back as true.
  expect_round_trip(api::PreviewResult{"C:\\", true, 3, true, false, {"C:\\a.exe"}});
  expect_round_trip(api::PreviewResult{"D:\\", false, 0, false, true, {}});
}

}  // namespace
}  // namespace kesp::ui::wire
