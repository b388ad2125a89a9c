#include "mcp/tools/params.hpp"

#include "core/api/rule_params.hpp"
#include "core/audit/audit_log.hpp"
#include "core/json/codec.hpp"
#include "core/text/format.hpp"
#include "core/time/time_arg.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

// The limits' descriptions name the service's defaults.
static_assert(core::audit::kDefaultLimit == 200);
static_assert(core::api::kBlockedListDefaultLimit == 100);
static_assert(core::api::kConnectionsDefaultLimit == 500);
static_assert(core::api::kPreviewDefaultLimit == 200);
static_assert(core::api::kBlockedStatsDefaultHours == 168 &&
              core::api::kBlockedStatsDefaultTop == 10);
static_assert(core::api::kTrafficStatsDefaultHours == 24 &&
              core::api::kTrafficStatsDefaultTop == 50);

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

// The instant a time argument names, if given; the refusal names the argument.
std::expected<std::optional<core::time::Timestamp>, ArgError> read_time(const Text& value,
                                                                        std::string_view field,
                                                                        bool end_of_day,
                                                                        core::time::Timestamp now) {
  if (!value) return std::nullopt;
  // The forms of the command line's time options.
  const auto at = core::time::read_time_arg(*value, end_of_day, now);
  if (!at && at.error() == core::time::TimeArgFault::BeforeYearZero) {
    return std::unexpected(
        ArgError{std::string(field),
                 core::text::format("{}: '{}' reaches back before the year 0000", field, *value)});
  }
  if (!at) {
    return std::unexpected(
        ArgError{std::string(field), core::text::format("{}: '{}' is not a time; give {}", field,
                                                        *value, core::time::kTimeArgForms)});
  }
  return at->at;
}

// Rewrites the text in place.
std::optional<ArgError> resolve_time(Text& value, std::string_view field,
                                     core::time::Timestamp now) {
  auto at = read_time(value, field, false, now);
  if (!at) return std::move(at.error());
  if (*at) *value = (*at)->to_string();
  return std::nullopt;
}

}  // namespace

std::optional<ArgError> resolve_times(BlockedParams& p, core::time::Timestamp now) {
  return resolve_time(p.since, "since", now);
}

std::optional<ArgError> resolve_times(ConnectionsParams& p, core::time::Timestamp now) {
  return resolve_time(p.since, "since", now);
}

std::optional<ArgError> resolve_times(AuditParams& p, core::time::Timestamp now) {
  // Both or neither: a refused `until` leaves `since` as it came.
  auto since = read_time(p.since, "since", false, now);
  if (!since) return std::move(since.error());
  auto until = read_time(p.until, "until", true, now);
  if (!until) return std::move(until.error());
  if (*since && *until) {
    if (auto fault = core::time::since_after_until({"since", *p.since, **since},
                                                   {"until", *p.until, **until}))
      return ArgError{"since", std::move(*fault)};
  }
  if (*since) p.since = (*since)->to_string();
  if (*until) p.until = (*until)->to_string();
  return std::nullopt;
}

json::Value to_value(const ListRulesParams& p) {
  ListRulesParams paged = p;
  if (!paged.limit) paged.limit = Usize{kListRulesDefaultLimit};
  return write_record(paged);
}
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
