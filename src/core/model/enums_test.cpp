/*
 * Checks that enumerations and their JSON names agree in both directions, and pins the exact error
 * texts. A generic check walks a whole name table by index, and one test calls it type by type
 * with the expected names written out again, so a changed wire name shows up as a failure. Another
 * test feeds Action accepted and refused JSON shapes one by one. The API's error codes are held to
 * the same rules as the model's enumerations.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/model/enum_names.hpp"

namespace kesp::core::model {
namespace {

TEST(Enums, WireTextsAndReading) {
  // These names differ from their enumerators by more than case: a digit, a hyphen, an underscore.
  EXPECT_EQ(json::enum_text(RuleDuration::FiveMinutes), "5m");
  EXPECT_EQ(json::enum_text(Owner::KespTest), "kesp-test");
  EXPECT_EQ(json::enum_text(Origin::FilterList), "filter_list");
  EXPECT_EQ(json::enum_text(AlertKind::UnreviewedRules), "unreviewed_rules");
  EXPECT_EQ(json::enum_from_text<ReviewState>("disabled"), ReviewState::Disabled);
  // Case counts, so `5M` is unknown. The reported position is the closing quote, the fourth
  // character of the text.
  EXPECT_EQ(json::from_text<RuleDuration>("\"5M\"").error().message,
            "unknown variant `5M`, expected one of `permanent`, `5m`, `1h`, `until_restart` at "
            "line 1 column 4");
  // Leading blanks are not trimmed. The text has eight characters with its quotes, and the error
  // again points at the last one.
  EXPECT_EQ(json::from_text<Action>("\" allow\"").error().message,
            "unknown variant ` allow`, expected `allow` or `block` at line 1 column 8");
  EXPECT_EQ(json::from_value<Decision>(json::Value("x")).error().message,
            "unknown variant `x`, expected one of `allow`, `block`, `ignore`");
}

// Each name table, in variant order: every name reads as its variant and is written back as
// itself, and an unknown name quotes the whole table.
template <class E>
void check_table(std::string_view type, const std::vector<std::string_view>& want,
                 std::string_view list) {
  const auto& names = json::EnumTraits<E>::names;
  // A failed ASSERT leaves only this call, so the tables after it are still checked. It also makes
  // sure both lists have the same length before the loop relies on the index.
  ASSERT_EQ(std::vector<std::string_view>(names.begin(), names.end()), want) << type;
  for (std::size_t i = 0; i < want.size(); ++i) {
    // The cast needs enumerators that count up from 0 without gaps: for Action, index 1 is Block
    // and must give `block`.
    const auto e = static_cast<E>(i);
    EXPECT_EQ(json::enum_text(e), want[i]) << type;
    EXPECT_EQ(json::to_value(e), json::Value(std::string(want[i]))) << type;
    EXPECT_EQ(json::from_value<E>(json::Value(std::string(want[i]))), e) << type << " " << want[i];
    // An object whose single member is null also stands for its key. This goes through the text
    // reader, whereas the check before it reads a string from a value.
    EXPECT_EQ(json::from_text<E>("{\"" + std::string(want[i]) + "\":null}"), e) << type;
  }
  // `?` is in none of the tables, so the error must list the names of the type in order.
  EXPECT_EQ(json::from_value<E>(json::Value("?")).error().message,
            "unknown variant `?`, expected " + std::string(list))
      << type;
}

TEST(Enums, NameTables) {
  // Two names are joined by `or`; three or more are introduced by `one of` and separated by
  // commas.
  check_table<Action>("Action", {"allow", "block"}, "`allow` or `block`");
  check_table<Direction>("Direction", {"in", "out"}, "`in` or `out`");
  check_table<Owner>("Owner", {"kesp", "kesp-test", "foreign"},
                     "one of `kesp`, `kesp-test`, `foreign`");
  check_table<Origin>(
      "Origin",
      {"manual", "wildcard", "notification", "filter_list", "hash", "profile", "learning"},
      "one of `manual`, `wildcard`, `notification`, `filter_list`, `hash`, `profile`, `learning`");
  check_table<ClientKind>("ClientKind", {"cli", "mcp", "gui", "test", "service"},
                          "one of `cli`, `mcp`, `gui`, `test`, `service`");
  check_table<Profile>("Profile", {"high", "medium", "low", "off"},
                       "one of `high`, `medium`, `low`, `off`");
  check_table<AlertKind>(
      "AlertKind",
      {"drift_adopted", "drift_restored", "conflict", "apply_failed", "block_events_unavailable",
       "foreign_rule_adopted", "hash_match", "unreviewed_rules"},
      "one of `drift_adopted`, `drift_restored`, `conflict`, `apply_failed`, "
      "`block_events_unavailable`, `foreign_rule_adopted`, `hash_match`, "
      "`unreviewed_rules`");
  check_table<AlertState>("AlertState", {"open", "acknowledged"}, "`open` or `acknowledged`");
  check_table<ObjectType>(
      "ObjectType", {"rule", "wildcard", "derived", "system", "notification", "list", "hash"},
      "one of `rule`, `wildcard`, `derived`, `system`, `notification`, `list`, `hash`");
  check_table<ListState>("ListState", {"disabled", "waiting", "ok", "error", "paused"},
                         "one of `disabled`, `waiting`, `ok`, `error`, `paused`");
  check_table<ReviewState>("ReviewState", {"pending", "disabled"}, "`pending` or `disabled`");
  check_table<ListKind>("ListKind", {"ip", "hash"}, "`ip` or `hash`");
  check_table<Decision>("Decision", {"allow", "block", "ignore"},
                        "one of `allow`, `block`, `ignore`");
  check_table<RuleDuration>("RuleDuration", {"permanent", "5m", "1h", "until_restart"},
                            "one of `permanent`, `5m`, `1h`, `until_restart`");
  check_table<GuardDecision>("GuardDecision", {"accept", "disable", "enable"},
                             "one of `accept`, `disable`, `enable`");
  check_table<OwnerFilter>("OwnerFilter", {"all", "kesp", "foreign"},
                           "one of `all`, `kesp`, `foreign`");
  check_table<AlertFilter>("AlertFilter", {"open", "all"}, "`open` or `all`");
  // ErrorCode belongs to the API and has upper-case names, but it has the same kind of name table
  // and so passes through the same check.
  check_table<api::ErrorCode>(
      "ErrorCode",
      {"E_PROTOCOL", "E_INVALID_ARGUMENT", "E_INVALID_PATTERN", "E_BROAD_PATTERN_UNCONFIRMED",
       "E_NOT_FOUND", "E_FOREIGN_RULE", "E_READ_ONLY", "E_ADMIN_REQUIRED", "E_CONFLICT",
       "E_DISABLED", "E_BACKEND", "E_UNSUPPORTED", "E_NOT_MANAGED", "E_MCP_OFF", "E_INTERNAL"},
      "one of `E_PROTOCOL`, `E_INVALID_ARGUMENT`, `E_INVALID_PATTERN`, "
      "`E_BROAD_PATTERN_UNCONFIRMED`, `E_NOT_FOUND`, `E_FOREIGN_RULE`, `E_READ_ONLY`, "
      "`E_ADMIN_REQUIRED`, `E_CONFLICT`, `E_DISABLED`, `E_BACKEND`, `E_UNSUPPORTED`, "
      "`E_NOT_MANAGED`, `E_MCP_OFF`, `E_INTERNAL`");
  // The first and last codes are checked by enumerator too, since the table walk reaches them only
  // by number and would not notice two enumerators that changed places.
  EXPECT_EQ(api::error_code_text(api::ErrorCode::Protocol), "E_PROTOCOL");
  EXPECT_EQ(api::error_code_text(api::ErrorCode::Internal), "E_INTERNAL");
  EXPECT_EQ(api::to_value(api::ErrorCode::Internal), json::Value("E_INTERNAL"));
  // These reads tie a wire name to a named enumerator, which the cast in check_table cannot do.
  EXPECT_EQ(json::from_value<ListState>(json::Value("paused")), ListState::Paused);
  EXPECT_EQ(json::from_value<AlertKind>(json::Value("hash_match")), AlertKind::HashMatch);
  EXPECT_EQ(json::from_value<ClientKind>(json::Value("service")), ClientKind::Service);
  EXPECT_EQ(json::from_value<Owner>(json::Value("kesp-test")), Owner::KespTest);
}

// The steps of reading an enumeration from a value: a string, an object of one null member,
// anything else refused, each with its own message.
TEST(Enums, ReadingSteps) {
  struct Case {
    std::string_view json;
    std::string_view error;  // empty: reads as allow
  };
  const Case cases[] = {
      {R"("allow")", ""},
      {R"("\u0061llow")", ""},
      {R"({"allow":null})", ""},
      {R"("Allow")", "unknown variant `Allow`, expected `allow` or `block`"},
      {R"("ALLOW")", "unknown variant `ALLOW`, expected `allow` or `block`"},
      {R"(" allow")", "unknown variant ` allow`, expected `allow` or `block`"},
      {R"("")", "unknown variant ``, expected `allow` or `block`"},
      {R"({"allow":{}})", "invalid type: map, expected unit"},
      {R"({"allow":1})", "invalid type: integer `1`, expected unit"},
      {R"({"allow":"x"})", "invalid type: string \"x\", expected unit"},
      {R"({"nope":5})", "unknown variant `nope`, expected `allow` or `block`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"allow":null,"block":null})", "invalid value: map, expected map with a single key"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(0)", "invalid type: integer `0`, expected string or map"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(1.0)", "invalid type: floating point `1.0`, expected string or map"},
      {R"([])", "invalid type: sequence, expected string or map"},
      {R"(["allow"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    // Here a failed ASSERT ends the whole test, rows after it included, because this is the test
    // body itself. The parsed value must exist before it is dereferenced.
    auto v = json::parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto a = json::from_value<Action>(*v);
    if (c.error.empty()) {
      EXPECT_EQ(a, Action::Allow) << c.json;
    } else {
      // The read must have failed before its error is taken, hence ASSERT and not EXPECT.
      ASSERT_FALSE(a) << c.json;
      EXPECT_EQ(a.error().message, c.error) << c.json;
    }
  }
  // An underscore in place of the hyphen makes a different name: separators are not normalized
  // before the lookup.
  EXPECT_EQ(json::from_value<Owner>(json::Value("kesp_test")).error().message,
            "unknown variant `kesp_test`, expected one of `kesp`, `kesp-test`, `foreign`");
}

}  // namespace
}  // namespace kesp::core::model
