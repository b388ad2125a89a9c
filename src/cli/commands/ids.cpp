/*
 * Decides whether a typed id has the form of its kind, and turns a short id into the full one.
 * Review ids have no short form, so an empty short_form_kind sends them to their own parser and
 * returns them as typed, while the other kinds go on to the core id functions. resolve_id runs
 * check_id first, so a malformed id ends there and costs no service call.
 */
#include "cli/commands/ids.hpp"

#include "core/api/review_id.hpp"
#include "core/api/short_id.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::cli::commands {

namespace {

std::optional<core::api::IdKind> short_form_kind(IdKind kind) {
  switch (kind) {
    case IdKind::Alert:
      return core::api::IdKind::Alert;
    case IdKind::Notification:
      return core::api::IdKind::Notification;
    case IdKind::Rule:
      return core::api::IdKind::Rule;
    case IdKind::Wildcard:
      return core::api::IdKind::Wildcard;
    case IdKind::Review:
      break;
  }
  return std::nullopt;
}

// Rule leaves the switch for the last return, so the function has an answer on every path.
std::string_view lister(IdKind kind) {
  switch (kind) {
    case IdKind::Alert:
      return "kesp alerts";
    case IdKind::Notification:
      return "kesp notifications";
    case IdKind::Review:
      return "kesp guard";
    case IdKind::Wildcard:
      return "kesp wildcards";
    case IdKind::Rule:
      break;
  }
  return "kesp rules list";
}

}  // namespace

CliStatus check_id(IdKind kind, std::string_view id) {
  if (kind == IdKind::Wildcard) return {};
  const auto api_kind = short_form_kind(kind);
  if (api_kind ? core::api::takes_id(*api_kind, id) : core::api::parse_review_id(id).has_value())
    return {};
  const std::string_view what = api_kind ? core::api::id_what(*api_kind) : "a review id";
  const std::string_view forms =
      api_kind ? core::api::id_forms(*api_kind) : "review:<16 hex digits> ids";
  return std::unexpected(
      CliError::usage(core::uuid::not_an_id_text(id, what, lister(kind), forms)));
}

CliResult<std::string> resolve_id(IdKind kind, std::string_view id, const lists::Caller& call) {
  if (auto st = check_id(kind, id); !st) return std::unexpected(std::move(st.error()));
  const auto api_kind = short_form_kind(kind);
  // A review id goes out exactly as typed: "0123456789abcdef" passes the check and is not given
  // its "review:" prefix here.
  if (!api_kind) return std::string(id);
  return core::api::resolve_id(*api_kind, id, lister(kind), call, [](core::api::KespError e) {
    return CliError::service(std::move(e));
  });
}

}  // namespace kesp::cli::commands
