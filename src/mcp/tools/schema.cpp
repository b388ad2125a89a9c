/*
 * Supplies the non-template pieces from which the header's templates assemble input schemas. Each
 * helper returns a fresh Value that the caller may extend, for example with a description or a
 * range; only the schema for tools without arguments is a single shared constant.
 */
#include "mcp/tools/schema.hpp"

namespace kesp::mcp::tools {

namespace schema_detail {

Value integer(std::string_view format, bool unsigned_type) {
  Value v = Value::object();
  v["type"] = "integer";
  v["format"] = std::string(format);
  if (unsigned_type) v["minimum"] = 0;
  return v;
}

Value protocol_schema() {
  Value text = Value::object();
  text["type"] = "string";
  Value number = Value::object();
  number["type"] = "integer";
  number["minimum"] = 0;
  number["maximum"] = 255;
  Value any_of = Value::array();
  any_of.push_back(std::move(text));
  any_of.push_back(std::move(number));
  Value v = Value::object();
  v["anyOf"] = std::move(any_of);
  return v;
}

Value nullable(Value inner) {
  // The size check limits this case to a bare anyOf, which gains a null branch instead of being
  // nested in a second anyOf.
  if (inner.size() == 1 && inner.contains("anyOf")) {
    Value branches = std::move(inner["anyOf"]);
    Value null_type = Value::object();
    null_type["type"] = "null";
    branches.push_back(std::move(null_type));
    Value out = Value::object();
    out["anyOf"] = std::move(branches);
    return out;
  }
  // For example, {"type": "integer", "format": "int32"} becomes {"type": ["integer", "null"],
  // "format": "int32"}. A `type` that is already an array is not a string and falls through to the
  // wrapper below.
  if (auto it = inner.find("type"); it != inner.end() && it->is_string()) {
    // Rebuilt key by key so that `type` keeps its place.
    Value out = Value::object();
    for (auto& [key, value] : inner.items()) {
      if (key == "type") {
        Value pair = Value::array();
        pair.push_back(value);
        pair.push_back("null");
        out[key] = std::move(pair);
      } else {
        out[key] = value;
      }
    }
    return out;
  }
  // A reference has no `type` to widen, so it becomes one branch beside {"type": "null"}.
  Value null_type = Value::object();
  null_type["type"] = "null";
  Value any_of = Value::array();
  any_of.push_back(std::move(inner));
  any_of.push_back(std::move(null_type));
  Value out = Value::object();
  out["anyOf"] = std::move(any_of);
  return out;
}

// The name must equal the key that define() enters under $defs, and it is inserted without JSON
// Pointer escaping.
Value reference(std::string_view name) {
  Value v = Value::object();
  v["$ref"] = "#/$defs/" + std::string(name);
  return v;
}

}  // namespace schema_detail

SharedSchema empty_input_schema() {
  // Built once on the first call, with thread-safe initialization; later calls return a pointer to
  // the same immutable value.
  static const SharedSchema schema = [] {
    core::json::Value v = core::json::Value::object();
    v["type"] = "object";
    v["properties"] = core::json::Value::object();
    v["additionalProperties"] = false;
    return std::make_shared<const core::json::Value>(std::move(v));
  }();
  return schema;
}

}  // namespace kesp::mcp::tools
