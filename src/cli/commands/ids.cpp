#include "cli/commands/ids.hpp"

#include "core/api/review_id.hpp"
#include "core/api/short_id.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::cli::commands {

namespace json = core::json;
namespace text = core::text;

namespace {

struct IdText {
  std::string_view what;
  std::string_view forms;
  std::string_view lister;
};

IdText id_text(IdKind kind) {
  switch (kind) {
    case IdKind::Alert:
      return {"an alert", "UUIDs", "kesp alerts"};
    case IdKind::Notification:
      return {"a notification", "UUIDs", "kesp notifications"};
    case IdKind::Review:
      return {"a review", "review:<16 hex digits> ids", "kesp guard"};
    case IdKind::Rule:
      break;
  }
  return {"a rule", "UUIDs, or foreign: and unmanaged: ids", "kesp rules list"};
}

bool is_id(IdKind kind, std::string_view id) {
  if (kind == IdKind::Review) return core::api::parse_review_id(id).has_value();
  if (kind == IdKind::Rule && (id.starts_with("foreign:") || id.starts_with("unmanaged:")))
    return true;
  return core::uuid::Uuid::parse(id).has_value();
}

}  // namespace

CliStatus check_id(IdKind kind, std::string_view id) {
  if (is_id(kind, id)) return {};
  const IdText t = id_text(kind);
  return std::unexpected(CliError::usage(
      core::uuid::not_an_id_text(id, text::format("{} id", t.what), t.lister, t.forms)));
}

CliResult<std::string> resolve_rule_id(std::string_view id, const lists::Caller& call) {
  if (!core::api::is_short_id(id)) {
    if (auto st = check_id(IdKind::Rule, id); !st) return std::unexpected(std::move(st.error()));
    return std::string(id);
  }
  const std::string prefix = text::ascii_lower(id);
  auto found = core::api::kesp_ids_beginning(
      prefix, [&call](const json::Value& p) { return call("rules.list", p); });
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->size() == 1) return std::move(found->front());
  return std::unexpected(CliError::usage(
      core::api::short_id_refusal(prefix, found->size(), "kesp rules list",
                                  text::format("'kesp rules list --text {}'", prefix))));
}

}  // namespace kesp::cli::commands
