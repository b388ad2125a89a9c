/*
 * Pins the input schemas that tool parameter records publish, mostly by comparing serialised JSON
 * text, so key order counts as well as content. input_schema_for gives the shared root schema of a
 * record, whose nested records and enumerations sit under $defs and are reached by $ref;
 * enum_json_schema gives the body of one enumeration alone. The tests go from flat records through
 * definitions and optional forms to enumeration bodies, and end with the identity of the shared
 * objects.
 */
#include "mcp/tools/schema.hpp"

#include <gtest/gtest.h>

#include "core/json/writer.hpp"

namespace kesp::mcp::tools {
namespace {

namespace json = core::json;

// A bare member without braces, because the expected text appends it as the last key of a root
// schema and then closes the object.
constexpr std::string_view kDialect = R"("$schema":"https://json-schema.org/draft/2020-12/schema")";

std::string text(const SharedSchema& s) { return json::dump(*s); }

TEST(InputSchemas, RecordsPublishTheirFieldsInOrder) {
  EXPECT_EQ(text(input_schema_for<DeleteParams>()),
            std::string(R"({"type":"object","properties":{"id":{"type":"string","description":)"
                        R"("delete_rule: the rule's UUID or the 8 hex digits in the bracket that )"
                        R"(ends its firewall name; delete_wildcard: the wildcard's UUID, its )"
                        R"(first 8 hex digits or its name; remove_filter_list: the list id."},)"
                        R"("reason":{"type":"string",)"
                        R"("description":"Why the change is made (1-500 characters)."}},)"
                        R"("required":["id","reason"],"additionalProperties":false,)") +
                std::string(kDialect) + "}");
  // Forty characters reach exactly to the closing quote of "pattern", so this checks the first
  // property without pinning the rest of the record.
  EXPECT_EQ(text(input_schema_for<PreviewParams>()).substr(0, 40),
            R"({"type":"object","properties":{"pattern")");
  // The reference does not own the schema, so it relies on the shared object staying alive after
  // this statement.
  const json::Value& preview = *input_schema_for<PreviewParams>();
  // An optional number takes null into its type list, while an optional $ref needs an anyOf.
  EXPECT_EQ(json::dump(preview["properties"]["limit"]),
            R"({"type":["integer","null"],"format":"uint","minimum":1,"maximum":10000,)"
            R"("description":"Maximum number of listed matches, 1-10000 (default 200)."})");
  // With no fields, "required" is left out rather than written as an empty array, and there is no
  // $schema member either.
  EXPECT_EQ(text(empty_input_schema()),
            R"({"type":"object","properties":{},"additionalProperties":false})");
}

TEST(InputSchemas, DefinitionsFollowFirstReference) {
  const json::Value& list = *input_schema_for<ListRulesParams>();
  EXPECT_FALSE(list.contains("required"));
  EXPECT_EQ(json::dump(list["$defs"]),
            R"({"OwnerArg":{"type":"string","enum":["all","kesp","foreign"]},)"
            R"("Dir":{"type":"string","enum":["in","out"]},)"
            R"("Act":{"type":"string","enum":["allow","block"]}})");
  EXPECT_EQ(json::dump(list["properties"]["owner"]),
            R"({"anyOf":[{"$ref":"#/$defs/OwnerArg"},{"type":"null"}],)"
            R"("description":"all (default), kesp or foreign."})");

  const json::Value& create = *input_schema_for<CreateRuleParams>();
  std::vector<std::string> names;
  for (const auto& [k, v] : create["$defs"].items()) names.push_back(k);
  // A definition is listed before the ones it refers to: spec leads to RuleSpecArg first, and its
  // fields then bring in Dir and Act.
  EXPECT_EQ(names, (std::vector<std::string>{"RuleSpecArg", "Dir", "Act"}));
  const json::Value& spec = create["$defs"]["RuleSpecArg"];
  EXPECT_EQ(json::dump(spec["required"]), R"(["name","direction","action"])");
  // Definitions stay flat: the dialect and the $defs table belong to the root, so a nested record
  // refers to its enumerations through the root's table.
  EXPECT_FALSE(spec.contains("$schema"));
  EXPECT_FALSE(spec.contains("$defs"));
  EXPECT_EQ(json::dump(spec["properties"]["direction"]), R"({"$ref":"#/$defs/Dir"})");
  EXPECT_EQ(json::dump(create["properties"]["spec"]), R"({"$ref":"#/$defs/RuleSpecArg"})");
  EXPECT_EQ(json::dump(create["properties"]["until_restart"]),
            R"({"type":"boolean","description":"Temporary rule: removed after the next restart )"
            R"(of the machine.","default":false})");
  // until_restart has a default, so a caller may omit it and it is not listed here.
  EXPECT_EQ(json::dump(create["required"]), R"(["spec","reason"])");

  const json::Value& update = *input_schema_for<UpdateRuleParams>();
  EXPECT_EQ(json::dump(update["$defs"]["RulePatchArg"]["properties"]["direction"]),
            R"({"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]})");
  EXPECT_FALSE(update["$defs"]["RulePatchArg"].contains("required"));

  const json::Value& wild = *input_schema_for<UpdateWildcardParams>();
  // The unsigned format brings a minimum of 0 with it; the signed int32 priority below has no
  // bound.
  EXPECT_EQ(json::dump(wild["properties"]["expected_revision"]),
            R"({"type":["integer","null"],"format":"uint64","minimum":0})");
  EXPECT_EQ(json::dump(wild["properties"]["confirm_broad"]),
            R"({"type":"boolean","default":false})");
  EXPECT_EQ(json::dump(wild["$defs"]["WildcardPatchArg"]["properties"]["priority"]),
            R"({"type":["integer","null"],"format":"int32"})");
  // Optional forms are never definitions of their own.
  EXPECT_EQ(json::dump(wild).find("Nullable_"), std::string::npos);
}

TEST(InputSchemas, EnumerationBodies) {
  EXPECT_EQ(json::dump(enum_json_schema<Dir>()), R"({"type":"string","enum":["in","out"]})");
  EXPECT_EQ(json::dump(enum_json_schema<DurationArg>()),
            R"({"type":"string","enum":["permanent","5m","1h","until_restart"]})");
  // One described value turns the whole body into oneOf: the plain values share one enum entry,
  // and the described one gets its own const entry.
  EXPECT_EQ(json::dump(enum_json_schema<DecisionArg>()),
            R"({"oneOf":[{"type":"string","enum":["allow","block"]},{"type":"string","const":)"
            R"("ignore","description":"No new notification for this program for 10 minutes."}]})");
  const json::Value profile = enum_json_schema<ProfileArg>();
  // Asserted, not just expected, because index 3 is read next.
  ASSERT_EQ(profile["oneOf"].size(), 4u);
  EXPECT_EQ(json::dump(profile["oneOf"][3]),
            R"({"type":"string","const":"off","description":"Firewall off."})");
  EXPECT_EQ(json::dump(enum_json_schema<ListKindArg>()["oneOf"][0]),
            R"({"type":"string","const":"ip","description":"IP addresses, CIDR blocks, ranges."})");
  EXPECT_EQ(json::dump(to_value(DurationArg::FiveMinutes)), R"("5m")");
}

TEST(InputSchemas, SharedRecordsShareOneObject) {
  // Compares addresses, not content: two equal copies would fail here.
  EXPECT_EQ(input_schema_for<DeleteParams>().get(), input_schema_for<DeleteParams>().get());
  EXPECT_EQ(empty_input_schema().get(), empty_input_schema().get());
}

}  // namespace
}  // namespace kesp::mcp::tools
