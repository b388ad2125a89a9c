#include "mcp/tools/params.hpp"

#include "core/api/rule_params.hpp"
#include "core/audit/audit_log.hpp"
#include "core/json/codec.hpp"
#include "core/text/format.hpp"
#include "core/time/time_arg.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

// The limit's description names the service's default.
static_assert(core::audit::kDefaultLimit == 200);

namespace {

// The writer of an argument record: fields in declaration order, unset optional fields left out.
// Kept for the records without a service counterpart here and for those whose counterpart reads
// otherwise: the agent's texts go to the service unread (it refuses them with its own messages)
// and `wildcard_id` comes before `origin`.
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
  json::detail::visit_fields<T>(std::identity{}, put);
  return out;
}

// Rewrites the text in place; the refusal names the argument.
std::optional<ArgError> resolve_time(Text& value, std::string_view field, bool end_of_day,
                                     core::time::Timestamp now) {
  if (!value) return std::nullopt;
  // The forms of the command line's time options.
  const auto at = core::time::read_time_arg(*value, end_of_day, now);
  if (!at && at.error() == core::time::TimeArgFault::BeforeYearZero) {
    return ArgError{
        std::string(field),
        core::text::format("{}: '{}' reaches back before the year 0000", field, *value)};
  }
  if (!at) {
    return ArgError{std::string(field), core::text::format("{}: '{}' is not a time; give {}", field,
                                                           *value, core::time::kTimeArgForms)};
  }
  *value = at->at.to_string();
  return std::nullopt;
}

std::optional<ArgError> check_id(const Text& id, std::string_view field, std::string_view what,
                                 std::string_view listed_by) {
  if (!id || core::uuid::Uuid::parse(*id)) return std::nullopt;
  return ArgError{std::string(field), core::uuid::not_an_id_text(*id, what, listed_by)};
}

}  // namespace

std::optional<ArgError> check_ids(const ListRulesParams& p) {
  return check_id(p.wildcard_id, "wildcard_id", "a wildcard id", "list_wildcards");
}

std::optional<ArgError> check_ids(const AckParams& p) {
  return check_id(p.id, "id", "an alert id", "list_alerts");
}

std::optional<ArgError> check_ids(const DecideParams& p) {
  return check_id(p.id, "id", "a notification id", "list_notifications");
}

std::optional<ArgError> resolve_times(BlockedParams& p, core::time::Timestamp now) {
  return resolve_time(p.since, "since", false, now);
}

std::optional<ArgError> resolve_times(ConnectionsParams& p, core::time::Timestamp now) {
  return resolve_time(p.since, "since", false, now);
}

std::optional<ArgError> resolve_times(AuditParams& p, core::time::Timestamp now) {
  // Both or neither: a refused `until` leaves `since` as it came.
  Text since = p.since;
  if (auto e = resolve_time(since, "since", false, now)) return e;
  if (auto e = resolve_time(p.until, "until", true, now)) return e;
  p.since = std::move(since);
  return std::nullopt;
}

json::Value to_value(const ListRulesParams& p) { return write_record(p); }
json::Value to_value(const IdParams& p) { return json::to_value(core::api::IdParams{p.id}); }
json::Value to_value(const PreviewParams& p) {
  core::api::WildcardPreviewParams params{p.pattern, std::nullopt};
  if (p.limit) params.limit = p.limit->value;
  return json::to_value(params);
}
json::Value to_value(const ListCheckParams& p) { return write_record(p); }
json::Value to_value(const BlockedParams& p) { return write_record(p); }
json::Value to_value(const BlockedStatsParams& p) { return write_record(p); }
json::Value to_value(const ConnectionsParams& p) { return write_record(p); }
json::Value to_value(const AuditParams& p) { return write_record(p); }
json::Value to_value(const AlertsParams& p) { return write_record(p); }
json::Value to_value(const RuleSpecArg& p) { return write_record(p); }
json::Value to_value(const RulePatchArg& p) { return write_record(p); }
json::Value to_value(const WildcardSpecArg& p) { return write_record(p); }
json::Value to_value(const WildcardPatchArg& p) { return write_record(p); }

}  // namespace kesp::mcp::tools
