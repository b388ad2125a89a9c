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

Value nullable(Value inner) {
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
  Value null_type = Value::object();
  null_type["type"] = "null";
  Value any_of = Value::array();
  any_of.push_back(std::move(inner));
  any_of.push_back(std::move(null_type));
  Value out = Value::object();
  out["anyOf"] = std::move(any_of);
  return out;
}

Value reference(std::string_view name) {
  Value v = Value::object();
  v["$ref"] = "#/$defs/" + std::string(name);
  return v;
}

}  // namespace schema_detail

SharedSchema empty_input_schema() {
  static const SharedSchema schema = [] {
    core::json::Value v = core::json::Value::object();
    v["type"] = "object";
    v["properties"] = core::json::Value::object();
    return std::make_shared<const core::json::Value>(std::move(v));
  }();
  return schema;
}

}  // namespace kesp::mcp::tools
