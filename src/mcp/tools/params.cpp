#include "mcp/tools/params.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

namespace {

// The writer of a record: fields in declaration order, unset optional fields left out.
template <class T>
json::Value write_record(const T& v) {
  json::Value out = json::Value::object();
  auto put = [&](const auto& f, auto get) {
    const auto& m = get(v).*(f.member);
    if constexpr (requires { m.has_value(); }) {
      if (!m.has_value()) return;
    }
    out[std::string(f.key)] = json::to_value(m);
  };
  json::detail::visit_fields<T>(json::detail::Identity{}, put);
  return out;
}

}  // namespace

json::Value to_value(const ListRulesParams& p) { return write_record(p); }
json::Value to_value(const IdParams& p) { return write_record(p); }
json::Value to_value(const PreviewParams& p) { return write_record(p); }
json::Value to_value(const RuleSpecArg& p) { return write_record(p); }
json::Value to_value(const RulePatchArg& p) { return write_record(p); }
json::Value to_value(const WildcardSpecArg& p) { return write_record(p); }
json::Value to_value(const WildcardPatchArg& p) { return write_record(p); }

}  // namespace kesp::mcp::tools
