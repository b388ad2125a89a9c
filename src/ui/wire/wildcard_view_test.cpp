/*
 * Tests the wildcard view reader: its defaults, the order in which faults are reported, the
 * special forms of `direction`, `action`, `protocol` and `created_by`, and the list reply. Most
 * cases start from one minimal valid view, change a few keys and compare the exact message. Some
 * call the view reader directly, while the list and round trip tests go through `read_reply`.
 * Because several cases hold more than one fault at once, the expected message also fixes which of
 * them wins.
 */
#include "ui/wire/wildcard_view.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "ui/wire/reply.hpp"
#include "ui/wire/testing/reply_reading.hpp"

namespace kesp::ui::wire {
namespace {

namespace json = core::json;
namespace api = core::api;
namespace model = core::model;

using testing::parse;

// Also compared with `to_string()` of the value read, so it must be written just as that function
// prints it.
constexpr const char* kWildcardId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// Only the keys a view cannot do without.
json::Value minimal_view() {
  // In these raw strings `\\` is the JSON escape of one backslash, so the pattern read is the same
  // text as the ordinary literal "C:\\Apps\\*\\a.exe" in the tests below.
  return parse(std::string(R"({"id":")") + kWildcardId +
               R"(","name":"apps","pattern":"C:\\Apps\\*\\a.exe","base":"C:\\Apps",)"
               R"("broad":false,"revision":3,"created_at":"2024-01-05T10:20:30Z",)"
               R"("updated_at":"2024-01-05T10:20:31Z","created_by":{"kind":"cli","name":"kesp"},)"
               R"("derived_count":2})");
}

// The minimal view with some keys replaced or added (in that order, after the others) and some
// taken out.
json::Value view_with(std::initializer_list<std::pair<const char*, const char*>> set,
                      std::initializer_list<const char*> drop = {}) {
  json::Value v = minimal_view();
  // Keys are dropped before others are set, so a key given in both lists ends up present.
  for (const char* key : drop) v.erase(key);
  for (const auto& [key, text] : set) {
    // Erasing first moves a replaced key to the end instead of keeping its old place. The cases
    // with two bad values depend on this order.
    v.erase(key);
    v[key] = parse(text);
  }
  return v;
}

std::string view_error(json::Value v) {
  auto r = wildcard_view_from_value(std::move(v));
  if (r) return "<ok>";
  return r.error().message;
}

// Takes the expected text from the UUID codec itself, so the test asks only that the view passes
// that message on unchanged, not how it is worded.
std::string uuid_error(const std::string& text) {
  auto r = json::from_value<core::uuid::Uuid>(json::Value(text));
  return r ? "<ok>" : r.error().message;
}

TEST(WildcardView, MinimalObjectTakesTheBodyDefaults) {
  auto r = wildcard_view_from_value(minimal_view());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id.to_string(), kWildcardId);
  EXPECT_EQ(r->base, "C:\\Apps");
  EXPECT_EQ(r->revision, 3U);
  EXPECT_EQ(r->derived_count, 2U);
  EXPECT_EQ(r->created_by, (model::ClientRef{model::ClientKind::Cli, "kesp", std::nullopt}));
  // Only the two required body keys are set; the rest of `expected` is whatever a new spec holds.
  // Comparing the whole spec shows that absent keys leave those values alone.
  model::WildcardSpec expected;
  expected.name = "apps";
  expected.pattern = "C:\\Apps\\*\\a.exe";
  EXPECT_EQ(r->spec, expected);
  // Names the defaults outright, since the comparison above would still pass if the spec's own
  // defaults were changed.
  EXPECT_EQ(r->spec.direction, model::Direction::Out);
  EXPECT_EQ(r->spec.action, model::Action::Allow);
  EXPECT_EQ(r->spec.protocol, model::Protocol::any());
  EXPECT_EQ(r->spec.priority, 0);
  EXPECT_TRUE(r->spec.enabled);
}

TEST(WildcardView, FaultsAreReportedPassByPass) {
  struct Case {
    json::Value view;
    std::string expected;
  };
  // Many cases carry a second fault that must stay hidden. In the first, `priority` is bad and
  // stands before the bad count, and `id` is absent, yet only the count is reported. With
  // `priority` and `broad` both bad, `broad` wins although it comes later in the object, because
  // it belongs to the rule and `priority` to the body. A bad `id` hides an absent `name` for the
  // same reason. The two large priorities are the limits of i32: 2147483648 is one too many, while
  // -2147483648 still fits.
  const std::vector<Case> cases = {
      // The count comes first: its own bad value, then its absence.
      {view_with({{"priority", R"("high")"}, {"derived_count", "-1"}}, {"id"}),
       "invalid value: integer `-1`, expected usize"},
      {view_with({{"derived_count", R"("2")"}}), "invalid type: string \"2\", expected usize"},
      {view_with({}, {"derived_count", "id"}), "missing field `derived_count`"},
      // Then the rule's own keys: a bad value in the object's order, then an absent one.
      {view_with({{"priority", R"("high")"}}, {"id"}), "missing field `id`"},
      {view_with({{"revision", "-1"}, {"broad", R"("no")"}}),
       "invalid value: integer `-1`, expected u64"},
      {view_with({{"priority", R"("high")"}, {"broad", R"("no")"}}),
       "invalid type: string \"no\", expected a boolean"},
      {view_with({{"id", R"("nope")"}}, {"name"}), uuid_error("nope")},
      {view_with({{"priority", "1.5"}}, {"base", "created_by"}), "missing field `base`"},
      {view_with({}, {"updated_at", "created_by"}), "missing field `updated_at`"},
      {view_with({{"created_by", "{}"}}), "missing field `kind`"},
      // Then the body: a bad value, then `name`, then `pattern`.
      {view_with({{"priority", R"("high")"}}, {"name"}),
       "invalid type: string \"high\", expected i32"},
      {view_with({}, {"name", "pattern"}), "missing field `name`"},
      {view_with({}, {"pattern"}), "missing field `pattern`"},
      // Keys of no record are passed over, whatever they hold.
      {view_with({{"owner", "[1,{}]"}, {"Name", "5"}}), "<ok>"},
      {view_with({{"enabled", "null"}}), "invalid type: null, expected a boolean"},
      {view_with({{"name", "null"}}), "invalid type: null, expected a string"},
      {view_with({{"priority", "2147483648"}}),
       "invalid value: integer `2147483648`, expected i32"},
      {view_with({{"priority", "-2147483648"}}), "<ok>"},
      {view_with({{"local_ports", "80"}}), "invalid type: integer `80`, expected a string"},
      {view_with({{"created_at", R"("2024-01-05")"}}),
       json::from_value<core::time::Timestamp>(json::Value("2024-01-05")).error().message},
  };
  for (const auto& c : cases) EXPECT_EQ(view_error(c.view), c.expected) << c.view.dump();
}

// Even an array is refused here, unlike for `created_by` and the list reply, which both have a
// form by position.
TEST(WildcardView, OnlyAnObjectIsAView) {
  EXPECT_EQ(view_error(parse("[]")), "invalid type: sequence, expected struct WildcardView");
  EXPECT_EQ(view_error(parse("null")), "invalid type: null, expected struct WildcardView");
  EXPECT_EQ(view_error(parse(R"("x")")),
            "invalid type: string \"x\", expected struct WildcardView");
}

TEST(WildcardView, FlattenedEnumerationsTakeAnEmptyObjectForNull) {
  struct Case {
    const char* key;
    const char* value;
    std::string expected;
  };
  // The empty object stands for null only directly under a variant's name. A bare `{}` has no name
  // to go by, and `{"in":{"x":null}}` is not empty, so both fail. Names are matched by case for
  // `action`, where "Allow" is unknown, but "TCP" is accepted for `protocol`. A protocol number
  // may also come as text, even with a plus sign, while 6.0 is not an integer and 256 does not fit
  // the range; both give the same general message.
  const std::vector<Case> cases = {
      {"direction", R"("in")", "<ok>"},
      {"direction", R"({"in":null})", "<ok>"},
      {"direction", R"({"in":{}})", "<ok>"},
      {"direction", "{}", "invalid value: map, expected map with a single key"},
      {"direction", R"({"in":null,"out":null})",
       "invalid value: map, expected map with a single key"},
      {"direction", "1", "invalid type: integer `1`, expected string or map"},
      {"direction", "null", "invalid type: null, expected string or map"},
      {"direction", R"(["in"])", "invalid type: sequence, expected string or map"},
      {"direction", R"({"in":1})", "invalid type: integer `1`, expected unit"},
      {"direction", R"({"in":{"x":null}})", "invalid type: map, expected unit"},
      {"direction", R"({"up":{}})", "unknown variant `up`, expected `in` or `out`"},
      {"action", R"({"block":{}})", "<ok>"},
      {"action", R"("Allow")", "unknown variant `Allow`, expected `allow` or `block`"},
      {"protocol", R"("TCP")", "<ok>"},
      {"protocol", R"("+6")", "<ok>"},
      {"protocol", "6", "<ok>"},
      {"protocol", "6.0", "data did not match any variant of untagged enum Repr"},
      {"protocol", "null", "data did not match any variant of untagged enum Repr"},
      {"protocol", "256", "data did not match any variant of untagged enum Repr"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(view_error(view_with({{c.key, c.value}})), c.expected) << c.key << " " << c.value;

  // "<ok>" in the table shows only that a value was read, so these check which value it became.
  auto in = wildcard_view_from_value(view_with({{"direction", R"({"in":{}})"}}));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->spec.direction, model::Direction::In);
  auto block = wildcard_view_from_value(view_with({{"action", R"({"block":null})"}}));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->spec.action, model::Action::Block);
  auto tcp = wildcard_view_from_value(view_with({{"protocol", R"("TCP")"}}));
  ASSERT_TRUE(tcp);
  EXPECT_EQ(tcp->spec.protocol, model::Protocol::tcp());
  // Number 0 is a protocol like the others and must not be mistaken for "any".
  auto zero = wildcard_view_from_value(view_with({{"protocol", "0"}}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->spec.protocol, model::Protocol::from_ip_number(0));
  EXPECT_NE(zero->spec.protocol, model::Protocol::any());
}

TEST(WildcardView, CreatedByHasAReadingOfItsOwn) {
  struct Case {
    const char* created_by;
    std::string expected;
    // Compared only when the reading succeeds; for the failing cases it is a filler.
    std::optional<std::uint32_t> pid;
  };
  // The object form takes keys in any order and passes over unknown ones, and a null pid equals an
  // absent one. `kind` accepts `{"gui":null}` but not `{"gui":{}}`, so the leniency shown for
  // `direction` does not reach it. In the array form an element's own fault comes before a wrong
  // length: with four elements and a pid of -1 the pid is reported, and with a good pid the length
  // 4 is.
  const std::vector<Case> cases = {
      {R"({"kind":"gui","name":"kesp-ui"})", "<ok>", std::nullopt},
      {R"({"kind":"gui","name":"kesp-ui","pid":null})", "<ok>", std::nullopt},
      {R"({"pid":7,"name":"kesp-ui","kind":"gui","extra":[]})", "<ok>", 7U},
      {R"(["gui","kesp-ui"])", "<ok>", std::nullopt},
      {R"(["gui","kesp-ui",null])", "<ok>", std::nullopt},
      {R"(["gui","kesp-ui",9])", "<ok>", 9U},
      {R"({"name":"kesp-ui"})", "missing field `kind`", std::nullopt},
      {R"({"kind":"gui"})", "missing field `name`", std::nullopt},
      {R"({"kind":{"gui":null},"name":"k"})", "<ok>", std::nullopt},
      {R"({"kind":{"gui":{}},"name":"k"})", "invalid type: map, expected unit", std::nullopt},
      {R"({"kind":"gui","name":"k","pid":-1})", "invalid value: integer `-1`, expected u32",
       std::nullopt},
      {R"({"kind":"gui","name":"k","pid":"1"})", "invalid type: string \"1\", expected u32",
       std::nullopt},
      {"[]", "invalid length 0, expected struct ClientRef with 3 elements", std::nullopt},
      {R"(["gui"])", "invalid length 1, expected struct ClientRef with 3 elements", std::nullopt},
      {R"(["robot"])",
       "unknown variant `robot`, expected one of `cli`, `mcp`, `gui`, `test`, `service`",
       std::nullopt},
      {R"(["gui","k",1,2])", "invalid length 4, expected 3 elements in sequence", std::nullopt},
      {R"(["gui","k",-1,2])", "invalid value: integer `-1`, expected u32", std::nullopt},
      {R"("gui")", "invalid type: string \"gui\", expected struct ClientRef", std::nullopt},
      {"null", "invalid type: null, expected struct ClientRef", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = wildcard_view_from_value(view_with({{"created_by", c.created_by}}));
    EXPECT_EQ(r ? "<ok>" : r.error().message, c.expected) << c.created_by;
    if (r) {
      // Each case that reads uses the gui kind, so a fixed value is enough here; a new case with
      // another kind would need a column of its own.
      EXPECT_EQ(r->created_by.kind, model::ClientKind::Gui) << c.created_by;
      EXPECT_EQ(r->created_by.pid, c.pid) << c.created_by;
    }
  }
}

TEST(WildcardView, ItemsAreObjectsInAListOfOneField) {
  // Written out as text, because the cases join it into larger replies.
  const std::string good = minimal_view().dump();
  struct Case {
    std::string text;
    std::string expected;
    std::size_t items;
  };
  // The object form ignores other keys such as `total`, but `Items` with a capital does not count
  // as `items`. In the case of two elements the second holds just a valid count, so it passes the
  // first stage and fails on the absent `id`, which ends the whole list. `[[1],1]` has both a bad
  // element and an extra one, and the bad element is reported.
  const std::vector<Case> cases = {
      {R"({"items":[]})", "<ok>", 0},
      {"[[]]", "<ok>", 0},
      {R"({"total":9,"items":[)" + good + "," + good + "]}", "<ok>", 2},
      {"[[" + good + "]]", "<ok>", 1},
      {R"({"items":[[]]})", "invalid type: sequence, expected struct WildcardView", 0},
      {R"({"items":[)" + good + R"(,{"derived_count":1}]})", "missing field `id`", 0},
      {R"({"items":{}})", "invalid type: map, expected a sequence", 0},
      {R"({"items":null})", "invalid type: null, expected a sequence", 0},
      {R"({"Items":[]})", "missing field `items`", 0},
      {"[]", "invalid length 0, expected struct ItemsResult with 1 element", 0},
      {"[[],1]", "invalid length 2, expected fewer elements in array", 0},
      {"[[1],1]", "invalid type: integer `1`, expected struct WildcardView", 0},
      {"5", "invalid type: integer `5`, expected struct ItemsResult", 0},
  };
  for (const auto& c : cases) {
    // Goes through the general entry point, so the test also shows that `read_reply` gives this
    // reading for a list of views.
    auto r = read_reply<api::ItemsResult<api::WildcardView>>(parse(c.text));
    EXPECT_EQ(r ? "<ok>" : r.error().message, c.expected) << c.text;
    if (r) {
      EXPECT_EQ(r->items.size(), c.items) << c.text;
    }
  }
  // Calls the list reader alone to show that the message about a sequence is its own and does not
  // need the surrounding reply.
  auto list = wildcard_view_list_from_value(parse("{}"));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "invalid type: map, expected a sequence");
}

api::WildcardView full_view() {
  api::WildcardView v;
  // The parse results here and below are dereferenced unchecked, so the texts must stay valid.
  v.id = *core::uuid::Uuid::parse(kWildcardId);
  v.spec.name = "tools";
  v.spec.pattern = "D:\\Tools\\**\\*.exe";
  // Direction, action, protocol, priority and `enabled` all differ from the defaults checked in
  // the first test. A key lost on the way would therefore come back as its default and break the
  // equality.
  v.spec.direction = model::Direction::In;
  v.spec.action = model::Action::Block;
  v.spec.protocol = model::Protocol::from_ip_number(47);
  v.spec.local_ports = "80,443";
  v.spec.remote_ports = "1000-2000";
  v.spec.remote_addresses = "10.0.0.0/8";
  v.spec.priority = -5;
  v.spec.enabled = false;
  v.spec.description = "every tool";
  v.base = "D:\\Tools";
  v.broad = true;
  // The largest u64, which a double cannot hold exactly, so a detour through floating point would
  // show.
  v.revision = 18446744073709551615ULL;
  v.created_at = *core::time::Timestamp::parse_rfc3339("2024-01-05T10:20:30.5Z");
  // Nine fractional digits make any loss below a second visible, down to one nanosecond.
  v.updated_at = *core::time::Timestamp::parse_rfc3339("2024-01-06T00:00:00.123456789Z");
  v.created_by = model::ClientRef{model::ClientKind::Mcp, "agent", 4242};
  v.derived_count = 7;
  return v;
}

// Sets what identifies the view and leaves the port, address and description texts, the pid and
// the counters as a new view has them, to test the values that may be missing from the written
// form.
api::WildcardView sparse_view() {
  api::WildcardView v;
  v.id = *core::uuid::Uuid::parse(kWildcardId);
  v.spec.name = "n";
  v.spec.pattern = "C:\\a.exe";
  v.spec.protocol = model::Protocol::udp();
  v.base = "C:\\";
  v.created_at = *core::time::Timestamp::parse_rfc3339("2024-01-05T10:20:30Z");
  v.updated_at = v.created_at;
  v.created_by = model::ClientRef{model::ClientKind::Service, "kesp-service", std::nullopt};
  return v;
}

TEST(WildcardView, ReadsBackWhatTheServiceWrites) {
  for (const auto& view : {full_view(), sparse_view()}) {
    const json::Value written = json::to_value(view);
    auto back = read_reply<api::WildcardView>(written);
    ASSERT_TRUE(back) << back.error().message << " " << written.dump();
    EXPECT_EQ(*back, view) << written.dump();
  }
  // The service leaves the empty texts out; the reader gives them back as empty.
  const json::Value sparse = json::to_value(sparse_view());
  // The round trip alone would also pass if empty texts were written as "", so the absence of the
  // keys is checked separately.
  EXPECT_FALSE(sparse.contains("local_ports"));
  EXPECT_FALSE(sparse.contains("description"));

  // Two different views in one list show that the order is kept and that nothing is carried over
  // from one element to the next.
  const api::ItemsResult<api::WildcardView> items{{full_view(), sparse_view()}};
  auto back = read_reply<api::ItemsResult<api::WildcardView>>(json::to_value(items));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, items);
}

}  // namespace
}  // namespace kesp::ui::wire
