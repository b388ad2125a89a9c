/*
 * Tests the argument check in two ways: against a small hand-written schema with exact messages,
 * and against the schemas of the tools in tool_router() with faults derived from them. For the
 * second, valid_value builds a minimal set of accepted arguments, faults_of spoils copies of it
 * one property at a time, and each copy goes through McpServer, which must answer with an error
 * naming the key. The fake service's log must still be empty at the end, which shows that refusals
 * come before anything is sent.
 */
#include "mcp/tools/arguments.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "mcp/server.hpp"
#include "mcp/testing/fake_service.hpp"
#include "mcp/tools/catalogue.hpp"

namespace kesp::mcp::tools {
namespace {

namespace json = core::json;
using json::Value;

// Uses EXPECT because a gtest ASSERT cannot be used in a function that returns a value. After a
// parse failure the test goes on with a default Value, and the text is in the failure output.
Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// A schema of the generator's forms: a required enumeration, a nested record, a bounded count,
// a nullable text, a list, an integer of a narrower width.
const Value& fixture_schema() {
  // Parsed once on first use; being static, it can be returned by reference.
  static const Value schema = parsed(R"({"type":"object","properties":{
    "id":{"type":"string"},
    "mode":{"$ref":"#/$defs/Mode"},
    "spec":{"$ref":"#/$defs/Spec"},
    "limit":{"type":["integer","null"],"format":"uint","minimum":1,"maximum":50},
    "note":{"type":["string","null"]},
    "tags":{"type":"array","items":{"type":"string"}},
    "reason":{"type":"string"}},
   "required":["id","mode","reason"],"additionalProperties":false,
   "$defs":{"Mode":{"type":"string","enum":["a","b"]},
     "Spec":{"type":"object","properties":{
       "name":{"type":"string"},
       "protocol":{"anyOf":[{"type":"string"},{"type":"integer","minimum":0,"maximum":255},
                            {"type":"null"}]},
       "priority":{"type":["integer","null"],"format":"int32"}},
      "required":["name"],"additionalProperties":false}}})");
  return schema;
}

// The first fault in the schema's order, with the key it names: unknown keys first (a misspelt
// key explains the missing one), then property by property.
TEST(Arguments, TheFirstFaultInTheSchemasOrderIsNamed) {
  // Only "id" is checked as an id here, so "reason" may be any string, such as "r".
  constexpr IdArgument kIds[] = {{"id", core::api::IdKind::Alert, "list_alerts"}};
  const struct {
    std::string args;
    std::string field;  // empty: no fault
    std::string message;
  } cases[] = {
      {R"({"id":"85c02b81","mode":"a","reason":"r"})", "", ""},
      {R"({"id":"85c02b81","mode":"a","reason":"r","limit":null,"note":null})", "", ""},
      {R"({"id":"85c02b81","mode":"a","reason":"r","limit":50,"tags":["x"],)"
       R"("spec":{"name":"n","protocol":255,"priority":-2147483648}})",
       "", ""},
      {R"({"reasn":"r"})", "reasn",
       "unknown argument 'reasn': the arguments are id, mode, spec, limit, note, tags and reason"},
      {R"({"mode":"c"})", "id", "missing argument 'id': expected a string"},
      {R"({"id":"nope"})", "id",
       "'nope' is not an alert id (the ids are UUIDs or their first 8 hex digits, as "
       "'list_alerts' lists them)"},
      {R"({"id":"85c02b81","mode":"c"})", "mode",
       R"(invalid value "c" for 'mode': expected one of "a" or "b")"},
      {R"({"id":"85c02b81","mode":"a"})", "reason", "missing argument 'reason': expected a string"},
      {R"({"id":"85c02b81","mode":"a","reason":null})", "reason",
       "invalid value null for 'reason': expected a string"},
      {R"({"id":"85c02b81","mode":"a","limit":0,"reason":"r"})", "limit",
       "invalid value 0 for 'limit': expected a whole number from 1 to 50"},
      {R"({"id":"85c02b81","mode":"a","limit":51,"reason":"r"})", "limit",
       "invalid value 51 for 'limit': expected a whole number from 1 to 50"},
      {R"({"id":"85c02b81","mode":"a","limit":1.5,"reason":"r"})", "limit",
       "invalid value 1.5 for 'limit': expected a whole number from 1 to 50"},
      {R"({"id":"85c02b81","mode":"a","limit":-1,"reason":"r"})", "limit",
       "invalid value -1 for 'limit': expected a whole number from 1 to 50"},
      {R"({"id":"85c02b81","mode":"a","tags":["x",2],"reason":"r"})", "tags[1]",
       "invalid value 2 for 'tags[1]': expected a string"},
      {R"({"id":"85c02b81","mode":"a","spec":{},"reason":"r"})", "spec.name",
       "missing argument 'spec.name': expected a string"},
      {R"({"id":"85c02b81","mode":"a","spec":{"name":"n","x":1},"reason":"r"})", "spec.x",
       "unknown argument 'spec.x': spec takes name, protocol and priority"},
      {R"({"id":"85c02b81","mode":"a","spec":{"name":"n","protocol":256},"reason":"r"})",
       "spec.protocol",
       "invalid value 256 for 'spec.protocol': expected a whole number from 0 to 255"},
      {R"({"id":"85c02b81","mode":"a","spec":{"name":"n","protocol":[]},"reason":"r"})",
       "spec.protocol",
       "invalid value [] for 'spec.protocol': expected a string or a whole number from 0 to 255"},
      {R"({"id":"85c02b81","mode":"a","spec":{"name":"n","priority":2147483648},"reason":"r"})",
       "spec.priority",
       "invalid value 2147483648 for 'spec.priority': expected a whole number from -2147483648 to "
       "2147483647"},
      {R"({"id":"85c02b81","mode":"a","spec":"n","reason":"r"})", "spec",
       R"(invalid value "n" for 'spec': expected an object)"},
      // What the agent sent is shown short and harmless.
      {R"({"id":"85c02b81","mode":")" + std::string(100, 'x') + R"("})", "mode",
       R"(invalid value ")" + std::string(59, 'x') + R"(… for 'mode': expected one of "a" or "b")"},
      {R"({")" + std::string(100, 'k') + R"(":1})", std::string(100, 'k'),
       "unknown argument '" + std::string(60, 'k') +
           "…': the arguments are id, mode, spec, limit, note, tags and reason"},
      {R"({"\u202ex":1})", "\u202ex",
       "unknown argument '\\u{202e}x': the arguments are id, mode, spec, limit, note, tags and "
       "reason"},
  };
  // A case with an empty field expects acceptance; the others must match in both field and
  // message, so a change of wording in the checker shows up here.
  for (const auto& c : cases) {
    const auto fault = check_arguments(fixture_schema(), parsed(c.args), kIds);
    if (c.field.empty()) {
      EXPECT_FALSE(fault) << c.args << ": " << (fault ? fault->message : "");
      continue;
    }
    // Must be an ASSERT: the lines below dereference fault, which is undefined when it is empty.
    ASSERT_TRUE(fault) << c.args;
    EXPECT_EQ(fault->field, c.field) << c.args;
    EXPECT_EQ(fault->message, c.message) << c.args;
  }
  // With no known keys there is nothing to list, so the checker uses its separate wording for a
  // tool without arguments.
  EXPECT_EQ(check_arguments(parsed(R"({"type":"object","properties":{},)"
                                   R"("additionalProperties":false})"),
                            parsed(R"({"a":1})"))
                ->message,
            "unknown argument 'a': this tool takes no arguments");
}

// The values of one tool's schema that it takes: the first of each enumeration, the least of
// each range, a UUID for an id; required keys only.
Value valid_value(const Value& root, const Value& raw, const std::string& path,
                  std::span<const IdArgument> ids) {
  // A pointer, because it moves from a reference to its target. path grows in step with the
  // nesting, in the same dotted form the checker uses, so that ids are found by the same name.
  const Value* s = &raw;
  while (s->contains("$ref"))
    s = &root["$defs"][(*s)["$ref"].get<std::string>().substr(std::string("#/$defs/").size())];
  // The first branch stands for the union, so a string-or-integer property gets a string. The path
  // stays as it is, since a branch adds no key.
  for (const char* key : {"anyOf", "oneOf"})
    if (s->contains(key)) return valid_value(root, (*s)[key][0], path, ids);
  // Must come before the type: an enumeration of strings also has type "string", and the "x" used
  // for plain strings would normally not be among its values.
  if (s->contains("enum")) return (*s)["enum"][0];
  if (s->contains("const")) return (*s)["const"];
  const Value& type = (*s)["type"];
  // In a type list the first name decides, so ["integer","null"] yields a number and not null.
  const std::string t = type.is_array() ? type[0].get<std::string>() : type.get<std::string>();
  if (t == "boolean") return false;
  if (t == "integer") return s->value("minimum", std::int64_t{0});
  if (t == "array") return Value::array();
  if (t == "string") {
    // A plain "x" would be refused as an id, and then the arguments meant to be accepted would
    // fail.
    for (const IdArgument& id : ids)
      if (id.key == path) return "0f8fad5b-d9cb-469f-a165-70867728950e";
    return "x";
  }
  // Whatever is left is treated as a record. Optional keys are left out, so base holds an optional
  // record at no level, which matters to the recursion in faults_of.
  Value out = Value::object();
  for (const auto& key : s->value("required", Value::array())) {
    const std::string k = key.get<std::string>();
    std::string at = path;
    if (!at.empty()) at += '.';
    at += k;
    out[k] = valid_value(root, (*s)["properties"][k], at, ids);
  }
  return out;
}

// One refusal of a tool call: the arguments and the key it must name.
struct Fault {
  Value args;
  // The full path the error must name, such as "spec.name" for a nested key or "tags[0]" for a
  // list element.
  std::string field;
};

// What every property of a record (a nested one as "outer.inner") must be refused for, taken from
// the published schema alone: missing if required, outside its enumeration or range, of another
// JSON type; and a key the record does not name.
void faults_of(const Value& root, const Value& raw, const Value& base, const std::string& path,
               std::vector<Fault>& out) {
  const Value* s = &raw;
  while (s->contains("$ref"))
    s = &root["$defs"][(*s)["$ref"].get<std::string>().substr(std::string("#/$defs/").size())];
  // Sets one key in a fresh copy of base and leaves the rest valid, so that the refusal can be due
  // to that key alone. For a nested record the copy is entered by a JSON pointer: path "spec"
  // becomes "/spec".
  const auto with = [&](const std::string& key, Value v) {
    Value args = base;
    Value* target = &args;
    if (!path.empty()) target = &args[json::Value::json_pointer("/" + path)];
    (*target)[key] = std::move(v);
    return args;
  };
  const auto named = [&](const std::string& key) { return path.empty() ? key : path + "." + key; };
  // The value 1 does not matter, because an unknown key is refused before values are looked at.
  // This needs the record to be closed to additional properties.
  out.push_back({with("zz_unknown", 1), named("zz_unknown")});
  for (const auto& [key, field_raw] : (*s)["properties"].items()) {
    const Value* f = &field_raw;
    while (f->contains("$ref"))
      f = &root["$defs"][(*f)["$ref"].get<std::string>().substr(std::string("#/$defs/").size())];
    bool required = false;
    for (const auto& r : s->value("required", Value::array())) required |= r == key;
    if (required) {
      // Erasing from a copy of accepted arguments makes the missing key the only fault.
      Value args = base;
      if (path.empty()) {
        args.erase(key);
      } else {
        args[json::Value::json_pointer("/" + path)].erase(key);
      }
      out.push_back({std::move(args), named(key)});
    }
    // Searching the dumped schema finds a keyword or type name at any depth, including inside
    // branches, without walking them.
    const std::string dumped = json::dump(*f);
    if (dumped.find("\"enum\"") != std::string::npos ||
        dumped.find("\"const\"") != std::string::npos)
      out.push_back({with(key, "zz-no-such-value"), named(key)});
    const auto takes = [&dumped](std::string_view type) {
      // The quotes make the search match a whole JSON string: "uint" is found as a format, but not
      // within "uint32" or "uint64".
      return dumped.find(core::text::format("\"{}\"", type)) != std::string::npos;
    };
    // A value of a JSON type the key does not take.
    const std::pair<Value, std::string_view> others[] = {
        {"1", "string"}, {true, "boolean"}, {Value::array(), "array"}, {Value::object(), "object"}};
    // Sends the first listed value whose type the schema does not mention, and then stops, so a
    // property yields at most one such fault. An integer property gets the text "1", which shows
    // that digits in quotes are not taken as a number; a string property gets true.
    for (const auto& [other, type] : others) {
      if (takes(type) || (type == "object" && f->contains("properties"))) continue;
      out.push_back({with(key, other), named(key)});
      break;
    }
    if (takes("integer")) {
      // A fraction has to be refused even when it lies between the bounds, as 1.5 does for 1 to
      // 50.
      out.push_back({with(key, 1.5), named(key)});
      // Steps just outside the range: a minimum of 1 gives 0, and a maximum of 50 gives 51. A
      // minimum of zero is skipped here; for the format "uint" the -1 below covers it.
      if (f->contains("minimum") && (*f)["minimum"].get<std::int64_t>() > 0)
        out.push_back({with(key, (*f)["minimum"].get<std::int64_t>() - 1), named(key)});
      if (f->contains("maximum"))
        out.push_back({with(key, (*f)["maximum"].get<std::uint64_t>() + 1), named(key)});
      if (takes("uint")) out.push_back({with(key, -1), named(key)});
    }
    // The number 1 is the fault here, so the list's elements must be of a type that does not take
    // integers. Standing first, it is named with "[0]".
    if (takes("array")) out.push_back({with(key, Value::array({1})), named(key + "[0]")});
    // Descends only into required records, because those are the ones valid_value put into base;
    // the nested faults are set inside them.
    if (required && f->contains("properties")) faults_of(root, *f, base, named(key), out);
  }
}

// Every tool, from its published schema: what the schema does not allow is an error result of
// the promised shape naming the key, and the service is never asked; what it allows passes the
// check. Each bound is in the key's description as the agent reads it.
TEST(EveryTool, RefusesWhatItsSchemaDoesNotAllowBeforeTheService) {
  auto svc = std::make_shared<testing::FakeService>();
  McpServer server("p1", svc->connector());
  std::size_t checked = 0;
  for (const auto& [name, route] : tool_router()) {
    SCOPED_TRACE(std::string(name));
    const Value& schema = *route.input_schema;
    const Value base = valid_value(schema, schema, "", route.ids);
    // Checked before any fault is derived: if base itself were refused, each copy might be refused
    // for the wrong reason and the test would prove little.
    ASSERT_FALSE(check_arguments(schema, base, route.ids)) << json::dump(base);
    std::vector<Fault> faults;
    faults_of(schema, schema, base, "", faults);
    for (const Fault& f : faults) {
      Value params = Value::object();
      params["name"] = std::string(name);
      params["arguments"] = f.args;
      // Goes through the server's own request handling and not straight to check_arguments, so it
      // also shows that the tool call applies the check.
      auto reply = server.handle_request("tools/call", params);
      // A refused tool call is still a reply, marked by isError, so the handler must return a
      // value here and not a protocol error.
      ASSERT_TRUE(reply) << json::dump(f.args);
      EXPECT_EQ((*reply)["isError"], true) << json::dump(f.args);
      const Value& content = (*reply)["structuredContent"];
      EXPECT_EQ(content["code"], "E_INVALID_ARGUMENT") << json::dump(f.args);
      EXPECT_EQ(content["details"]["field"], f.field) << json::dump(f.args);
      EXPECT_NE(content["message"].get<std::string>().find("'" + f.field + "'"), std::string::npos)
          << content["message"];
      ++checked;
    }
    // The bounds the schema states are the ones its description names.
    for (const auto& [key, field] : schema["properties"].items()) {
      // A property with a maximum must state a minimum too, since both are read. Bounds 1 and 50
      // must appear in the description as "1-50".
      if (!field.contains("maximum")) continue;
      const std::string range = core::text::format("{}-{}", field["minimum"].get<std::uint64_t>(),
                                                   field["maximum"].get<std::uint64_t>());
      EXPECT_NE(field.value("description", std::string()).find(range), std::string::npos)
          << key << " " << range;
    }
  }
  // Keeps the test from passing on nothing if the router or the schemas ever yielded hardly any
  // cases.
  EXPECT_GT(checked, 300U);
  // seen() counts hello as well, so not even the greeting may have reached the service.
  EXPECT_TRUE(svc->seen().empty());
}

}  // namespace
}  // namespace kesp::mcp::tools
