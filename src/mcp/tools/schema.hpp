#pragma once

// Input schemas (JSON Schema 2020-12) generated from the parameter records' field tables. Key
// order is part of the published form: type, properties, required, additionalProperties, $defs,
// $schema. Every object refuses keys it does not name (check_arguments holds the calls to them).

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "mcp/tools/enums.hpp"
#include "mcp/tools/params.hpp"

namespace kesp::mcp::tools {

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

using SharedSchema = std::shared_ptr<const core::json::Value>;

namespace schema_detail {

using core::json::Value;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

Value integer(std::string_view format, bool unsigned_type);
// A text, or an integer 0-255.
Value protocol_schema();
// Lets a type schema accept null: ["t", "null"] in place of a text `type`, one more branch of an
// anyOf, an anyOf around a reference.
Value nullable(Value inner);
Value reference(std::string_view name);

template <class M>
Value type_schema(Value& defs);

template <class T>
Value object_schema(Value& defs) {
  Value schema = Value::object();
  schema["type"] = "object";
  Value properties = Value::object();
  Value required = Value::array();
  const T defaults{};
  std::size_t idx = 0;
  auto visit = [&](const auto& f, auto get) {
    using M = std::remove_cvref_t<decltype(get(defaults).*(f.member))>;
    Value field = type_schema<M>(defs);
    const std::string_view doc = idx < FieldDocs<T>::texts.size() ? FieldDocs<T>::texts[idx] : "";
    ++idx;
    for (const FieldRange& r : FieldRanges<T>::ranges) {
      if (r.key != f.key) continue;
      field["minimum"] = r.min;
      field["maximum"] = r.max;
    }
    if (!doc.empty()) field["description"] = std::string(doc);
    if constexpr (!is_optional<M>::value) {
      if (f.need == core::json::Need::Default)
        field["default"] = core::json::to_value(get(defaults).*(f.member));
    }
    properties[std::string(f.key)] = std::move(field);
    if (f.need == core::json::Need::Required) required.push_back(std::string(f.key));
  };
  core::json::detail::visit_fields<T>(std::identity{}, visit);
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

// A definition is entered at its first reference with a placeholder, so the table keeps the
// order of first reference and a nested record stands before the types only it refers to.
template <class D, class Build>
Value define(Value& defs, Build build) {
  const std::string name(SchemaName<D>::name);
  if (!defs.contains(name)) {
    defs[name] = nullptr;
    Value body = build();
    defs[name] = std::move(body);
  }
  return reference(name);
}

template <class M>
Value type_schema(Value& defs) {
  if constexpr (is_optional<M>::value) {
    return nullable(type_schema<typename M::value_type>(defs));
  } else if constexpr (std::is_same_v<M, std::string>) {
    Value v = Value::object();
    v["type"] = "string";
    return v;
  } else if constexpr (std::is_same_v<M, bool>) {
    Value v = Value::object();
    v["type"] = "boolean";
    return v;
  } else if constexpr (std::is_same_v<M, ProtocolArg>) {
    return protocol_schema();
  } else if constexpr (std::is_same_v<M, Usize>) {
    return integer("uint", true);
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return integer("uint64", true);
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return integer("uint32", true);
  } else if constexpr (std::is_same_v<M, std::int32_t>) {
    return integer("int32", false);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    Value v = Value::object();
    v["type"] = "array";
    Value items = Value::object();
    items["type"] = "string";
    v["items"] = std::move(items);
    return v;
  } else if constexpr (std::is_enum_v<M>) {
    return define<M>(defs, [] { return enum_json_schema<M>(); });
  } else {
    static_assert(core::json::Record<M>, "no schema for this field type");
    return define<M>(defs, [&defs] { return object_schema<M>(defs); });
  }
}

}  // namespace schema_detail

// The published input schema of a record, generated on first use and shared afterwards.
template <class T>
core::json::Value generate_input_schema() {
  using core::json::Value;
  Value defs = Value::object();
  Value root = schema_detail::object_schema<T>(defs);
  if (!defs.empty()) root["$defs"] = std::move(defs);
  root["$schema"] = std::string(kSchemaDialect);
  return root;
}

template <class T>
SharedSchema input_schema_for() {
  static const SharedSchema schema = [] {
    auto s = std::make_shared<const core::json::Value>(generate_input_schema<T>());
    // An MCP tool's input schema must describe an object; anything else is our defect.
    if (!s->contains("type") || (*s)["type"] != "object") std::abort();
    return s;
  }();
  return schema;
}

// {"type": "object", "properties": {}, "additionalProperties": false}: the tools that take no
// arguments.
[[nodiscard]] SharedSchema empty_input_schema();

}  // namespace kesp::mcp::tools
