/*
 * Pins how JSON params become typed records, including the exact wording of the errors a client
 * receives. Most checks are table rows that pair a record type and a JSON text with the expected
 * message, where an empty message means the text was read. The remaining tests read one record and
 * look at the values, mainly to fix what a missing key turns into. Since the messages are compared
 * in full, renaming a record or reordering its fields can break cases here.
 */
#include "core/api/method_params.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/hello.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/testing/read_cases.hpp"
#include "core/json/reader.hpp"

namespace kesp::core::api {
namespace {

using testing::js;
using testing::read_error;
using testing::ReadCase;

// Each row carries its own read function, so one table can mix record types. EXPECT_EQ lets the
// loop go on after a mismatch, and the params are printed to show which row failed.
void expect_read_errors(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.params), c.error) << c.params;
}

// SetFlagParams stands in for all records here: one required field and one optional field cover
// the common rules.
TEST(MethodParams, SharedRules) {
  // Empty input and null act like `{}`, so the complaint is the missing key and not the type. An
  // array is read by position: `[]` lacks `enabled`, `[true]` may drop the optional reason, and a
  // third element is one too many. Keys are case-sensitive and unknown ones are ignored, which is
  // why `Enabled` counts as missing while `extra` passes. With two bad values the error follows
  // the order in the text: `reason` is reported first although `enabled` is declared first.
  expect_read_errors({
      {read_error<SetFlagParams>, "", "invalid params: missing field `enabled`"},
      {read_error<SetFlagParams>, "null", "invalid params: missing field `enabled`"},
      {read_error<SetFlagParams>, "{}", "invalid params: missing field `enabled`"},
      {read_error<SetFlagParams>, "[]",
       "invalid params: invalid length 0, expected struct SetFlagParams with 2 elements"},
      {read_error<SetFlagParams>, "true",
       "invalid params: invalid type: boolean `true`, expected struct SetFlagParams"},
      {read_error<SetFlagParams>, R"("a\"b")",
       R"(invalid params: invalid type: string "a\"b", expected struct SetFlagParams)"},
      {read_error<SetFlagParams>, R"({"Enabled":true})", "invalid params: missing field `enabled`"},
      {read_error<SetFlagParams>, R"({"enabled":true,"extra":[1,{}]})", ""},
      {read_error<SetFlagParams>, "[true]", ""},
      {read_error<SetFlagParams>, R"([true,null,3])",
       "invalid params: invalid length 3, expected fewer elements in array"},
      {read_error<SetFlagParams>, R"({"enabled":1})",
       "invalid params: invalid type: integer `1`, expected a boolean"},
      {read_error<SetFlagParams>, R"({"enabled":null})",
       "invalid params: invalid type: null, expected a boolean"},
      {read_error<SetFlagParams>, R"({"reason":5,"enabled":"x"})",
       "invalid params: invalid type: integer `5`, expected a string"},
      {read_error<SetFlagParams>, R"({"enabled":true,"reason":null})", ""},
  });
}

// A repeated key is not an error, and the later value replaces the earlier one.
TEST(MethodParams, DuplicateKeysKeepTheLastValue) {
  auto r = read_params<SetFlagParams>(js(R"({"enabled":true,"enabled":false})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->enabled);
}

TEST(MethodParams, NumbersAndEnumerations) {
  // 4294967295 is the largest u32 and passes, one more fails, and so does 1.0, because a number
  // written with a fraction is never taken as an integer. Minutes of 0 pass since the reader knows
  // no range. An enumeration is either a string in exact case or a map with a single key whose
  // value is null, so `{"open":null}` equals `"open"`. A null is refused for fields with a
  // default, such as `ids`, but accepted for optional ones, such as `trusted_groups`.
  expect_read_errors({
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":4294967295})", ""},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":4294967296})",
       "invalid params: invalid value: integer `4294967296`, expected u32"},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":-1})",
       "invalid params: invalid value: integer `-1`, expected u32"},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":1.0})",
       "invalid params: invalid type: floating point `1.0`, expected u32"},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":90.0})",
       "invalid params: invalid type: floating point `90.0`, expected u32"},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":[5]})",
       "invalid params: invalid type: sequence, expected u32"},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":null})", ""},
      {read_error<ProfileSetParams>, R"({"profile":"low","minutes":0})", ""},
      {read_error<ProfileSetParams>, R"({"profile":"Low"})",
       "invalid params: unknown variant `Low`, expected one of `high`, `medium`, `low`, `off`"},
      {read_error<AlertsListParams>, R"({"state":{"open":null}})", ""},
      {read_error<AlertsListParams>, R"({"state":{"open":1}})",
       "invalid params: invalid type: integer `1`, expected unit"},
      {read_error<AlertsListParams>, R"({"state":{}})",
       "invalid params: invalid value: map, expected map with a single key"},
      {read_error<AlertsListParams>, R"({"state":{"open":null,"all":null}})",
       "invalid params: invalid value: map, expected map with a single key"},
      {read_error<AlertsListParams>, R"({"state":"Open"})",
       "invalid params: unknown variant `Open`, expected `open` or `all`"},
      {read_error<AlertsListParams>, R"({"state":null})",
       "invalid params: invalid type: null, expected string or map"},
      {read_error<AlertsListParams>, "[]", ""},
      {read_error<GuardDecideParams>, R"({"decision":"reject"})",
       "invalid params: unknown variant `reject`, expected one of `accept`, `disable`, `enable`"},
      {read_error<GuardDecideParams>, R"({"ids":null,"decision":"accept"})",
       "invalid params: invalid type: null, expected a sequence"},
      {read_error<GuardDecideParams>, R"({"ids":["review:1",2],"decision":"accept"})",
       "invalid params: invalid type: integer `2`, expected a string"},
      {read_error<GuardDecideParams>, R"({"all":true})",
       "invalid params: missing field `decision`"},
      {read_error<GuardDecideParams>, R"([[], true])",
       "invalid params: invalid length 2, expected struct GuardDecideParams with 3 elements"},
      {read_error<ExceptionsParams>, "[]",
       "invalid params: invalid length 0, expected struct ExceptionsParams with 1 element"},
      {read_error<ListExceptionsParams>, R"({"exceptions":null})",
       "invalid params: invalid type: null, expected a sequence"},
      {read_error<LearningParams>, R"({"include":null})",
       "invalid params: invalid type: null, expected a sequence"},
      {read_error<LearningParams>, R"({"hours":720,"enabled":true})", ""},
      {read_error<GuardSetParams>, R"({"trusted_groups":null})", ""},
      {read_error<AlertsAckParams>, R"({"all":null})",
       "invalid params: invalid type: null, expected a boolean"},
  });
}

// The wording after the prefix belongs to the UUID parser and is not pinned; the test asks only
// that some reason follows.
TEST(MethodParams, UuidParseFailureKeepsTheParsersReason) {
  const std::string e = read_error<DecideParams>(R"({"id":"nope","decision":"allow"})");
  EXPECT_TRUE(e.starts_with("invalid params: UUID parsing failed: ")) << e;
  // Equal sizes would mean the message ends at the prefix and the reason was lost.
  EXPECT_GT(e.size(), std::string_view("invalid params: UUID parsing failed: ").size());
}

TEST(MethodParams, DefaultsOfTheSettingsRecords) {
  // The id uses braces and capitals on purpose, and the decision uses the map form, so both
  // alternative spellings are read in one go.
  auto decide = read_params<DecideParams>(
      js(R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","decision":{"block":null}})"));
  // ASSERT stops the test here on a failed read; the lines after it dereference the result.
  ASSERT_TRUE(decide);
  EXPECT_EQ(decide->decision, model::Decision::Block);
  EXPECT_EQ(decide->duration, model::RuleDuration::Permanent);
  // The id prints in lower case without braces, whatever form it came in.
  EXPECT_EQ(decide->id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");

  auto ack = read_params<AlertsAckParams>(js("{}"));
  ASSERT_TRUE(ack);
  // Neither an id nor `all` was given, and reading still succeeds; refusing that is not the
  // reader's task.
  EXPECT_FALSE(ack->id);
  EXPECT_FALSE(ack->all);

  auto guard = read_params<GuardDecideParams>(js(R"({"decision":"accept","all":true})"));
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->ids.empty());

  // The null and the missing `enabled` must both end as empty optionals, not as an empty list or
  // false.
  auto set = read_params<GuardSetParams>(js(R"({"trusted_groups":null})"));
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->enabled);
  EXPECT_FALSE(set->trusted_groups);

  auto alerts = read_params<AlertsListParams>(js(""));
  ASSERT_TRUE(alerts);
  EXPECT_EQ(alerts->state, model::AlertFilter::Open);

  // The array fills profile, minutes and reason in the order of the `fields` tuple, so this breaks
  // if those entries are swapped.
  auto profile = read_params<ProfileSetParams>(js(R"(["high", 30, "because"])"));
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->profile, model::Profile::High);
  EXPECT_EQ(profile->minutes, 30U);
  EXPECT_EQ(profile->reason, "because");
}

TEST(MethodParams, RuleAndWildcardRecords) {
  // With both `direction` and `action` missing, `direction` is the one reported. A numeric
  // protocol of 256 and the name `IP` fail with different messages, and the second shows the name
  // in lower case. 2147483648 is one above the largest i32. A limit of 100000 passes, as does
  // `reason` with a number in records that do not declare it, because undeclared keys are skipped.
  expect_read_errors({
      {read_error<api::RuleCreateParams>, R"({"spec":{"name":"n","direction":"in"}})",
       "invalid params: missing field `action`"},
      {read_error<api::RuleCreateParams>, R"({"spec":{"name":"n"}})",
       "invalid params: missing field `direction`"},
      {read_error<api::RuleCreateParams>,
       R"({"spec":{"name":"n","direction":null,"action":"allow"}})",
       "invalid params: invalid type: null, expected string or map"},
      {read_error<api::RuleCreateParams>,
       R"({"spec":{"name":"n","direction":"in","action":"allow"},"until_restart":null})",
       "invalid params: invalid type: null, expected a boolean"},
      {read_error<api::RuleCreateParams>, R"({"spec":null})",
       "invalid params: invalid type: null, expected struct RuleSpec"},
      {read_error<api::RuleCreateParams>,
       R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":256}})",
       "invalid params: data did not match any variant of untagged enum Repr"},
      {read_error<api::RuleCreateParams>,
       R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":"IP"}})",
       "invalid params: invalid protocol 'ip' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {read_error<api::RuleCreateParams>,
       R"({"spec":{"name":"n","direction":"in","action":"allow"},"reason":7})",
       "invalid params: invalid type: integer `7`, expected a string"},
      {read_error<api::RuleUpdateParams>, R"({"id":"x"})", "invalid params: missing field `patch`"},
      {read_error<api::RuleUpdateParams>, R"({"id":"x","patch":null})",
       "invalid params: invalid type: null, expected struct RulePatch"},
      {read_error<api::RuleUpdateParams>, R"({"id":"x","patch":{},"expected_revision":-1})",
       "invalid params: invalid value: integer `-1`, expected u64"},
      {read_error<api::RuleUpdateParams>, R"({"id":"x","patch":{},"expected_revision":1.5})",
       "invalid params: invalid type: floating point `1.5`, expected u64"},
      {read_error<api::RuleUpdateParams>, R"({"id":"x","patch":{"program":null}})", ""},
      {read_error<api::RulesListParams>, R"({"owner":null})",
       "invalid params: invalid type: null, expected string or map"},
      {read_error<api::RulesListParams>, R"({"Owner":null,"reason":5})", ""},
      {read_error<api::RulesListParams>, R"({"limit":100000})", ""},
      {read_error<api::DeleteParams>, R"({"id":"x","other":[1]})", ""},
      {read_error<api::IdParams>, R"({"id":"x","reason":5})", ""},
      {read_error<api::WildcardCreateParams>,
       R"({"spec":{"name":"n","pattern":"C:\\x\\*"},"confirm_broad":null})",
       "invalid params: invalid type: null, expected a boolean"},
      {read_error<api::WildcardCreateParams>,
       R"({"spec":{"name":"n","pattern":"p","priority":2147483648}})",
       "invalid params: invalid value: integer `2147483648`, expected i32"},
      {read_error<api::WildcardPreviewParams>, R"({"limit":20000})",
       "invalid params: missing field `pattern`"},
  });
  // Kept out of the table because only the start of this message is fixed.
  const std::string uuid_error = read_error<api::RulesListParams>(R"({"wildcard_id":"zz"})");
  EXPECT_TRUE(uuid_error.starts_with("invalid params: UUID parsing failed: ")) << uuid_error;
}

TEST(MethodParams, ProtocolForms) {
  using model::Protocol;
  // Reads a whole rule with the given protocol text and returns the protocol, or nullopt if the
  // read fails.
  const auto proto = [](std::string_view value) {
    std::string text = R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":)";
    // The value goes in without added quotes, so the caller chooses the JSON type: `58` is a
    // number and `"58"` in quotes a string. The two braces close `spec` and the outer object.
    text.append(value).append("}}");
    auto r = read_params<api::RuleCreateParams>(js(text));
    return r ? std::optional<Protocol>(r->spec.protocol) : std::nullopt;
  };
  // The first four are JSON strings and the last is a bare number. A plus sign and leading zeros
  // are accepted in the string form, so all five give TCP.
  for (const char* tcp : {R"("TCP")", R"("6")", R"("+6")", R"("006")", "6"})
    EXPECT_EQ(proto(tcp), Protocol::tcp()) << tcp;
  EXPECT_EQ(proto(R"("*")"), Protocol::any());
  EXPECT_EQ(proto(R"("ANY")"), Protocol::any());
  EXPECT_EQ(proto(R"("icmp")"), Protocol::icmpv4());
  EXPECT_EQ(proto("58"), Protocol::icmpv6());
  // Zero is a protocol number of its own and must not turn into the wildcard.
  EXPECT_EQ(proto("0"), Protocol::from_ip_number(0));
  // An empty optional would also differ from any(), so this check counts only together with the
  // line above, which shows that 0 was read.
  EXPECT_NE(proto("0"), Protocol::any());
  EXPECT_EQ(proto(R"("0")"), Protocol::from_ip_number(0));
  EXPECT_EQ(proto("255"), Protocol::from_ip_number(255));
  // Each must fail to read. The first five are bare JSON values, the last three strings, so the
  // range 0 to 255 is tested in both forms.
  for (const char* bad : {"256", "-1", "6.5", "true", "null", R"("256")", R"("-1")", R"("")"})
    EXPECT_FALSE(proto(bad)) << bad;
}

TEST(MethodParams, RuleSpecDefaults) {
  // Only name, direction and action are given, the three values a rule needs; the checks below fix
  // everything else.
  auto rule = read_params<api::RuleCreateParams>(
      js(R"({"spec":{"name":"n","direction":"out","action":"block"}})"));
  ASSERT_TRUE(rule);
  EXPECT_TRUE(rule->spec.enabled);
  EXPECT_EQ(rule->spec.protocol, model::Protocol::any());
  EXPECT_TRUE(rule->spec.local_ports.empty() && rule->spec.remote_ports.empty());
  EXPECT_TRUE(rule->spec.remote_addresses.empty() && rule->spec.description.empty());
  // Holds only if both optionals are empty.
  EXPECT_FALSE(rule->spec.program || rule->spec.service);
  EXPECT_FALSE(rule->expires_in_secs);
  EXPECT_FALSE(rule->until_restart);

  auto wildcard =
      read_params<api::WildcardCreateParams>(js(R"({"spec":{"name":"n","pattern":"p"}})"));
  ASSERT_TRUE(wildcard);
  // Unlike a rule, a wildcard may leave out direction and action; it then allows outgoing traffic.
  EXPECT_EQ(wildcard->spec.direction, model::Direction::Out);
  EXPECT_EQ(wildcard->spec.action, model::Action::Allow);
  EXPECT_EQ(wildcard->spec.priority, 0);
  EXPECT_TRUE(wildcard->spec.enabled);
  EXPECT_FALSE(wildcard->confirm_broad);
}

}  // namespace
}  // namespace kesp::core::api
