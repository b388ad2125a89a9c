#include "cli/commands/ids.hpp"

#include <algorithm>
#include <vector>

#include "cli/commands/rules_params.hpp"
#include "cli/commands/shared.hpp"
#include "cli/output.hpp"
#include "core/api/rule_params.hpp"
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
    case IdKind::Rule:
      break;
  }
  return {"a rule", "UUIDs, or foreign: and unmanaged: ids", "kesp rules list"};
}

// The digits of the bracket "[85c02b81]" that ends a kesp rule's firewall name.
constexpr std::size_t kShortIdDigits = 8;

bool is_short_id(std::string_view id) {
  return id.size() == kShortIdDigits && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// The ids of kesp's rules that begin with `prefix`, page by page.
CliResult<std::vector<std::string>> kesp_ids_beginning(std::string_view prefix,
                                                       const lists::Caller& call) {
  std::vector<std::string> found;
  std::uint64_t offset = 0;
  for (;;) {
    params::Params p = params::empty();
    params::put_text(p, "owner", "kesp");
    params::put_u64(p, "limit", core::api::kRulesListMaxLimit);
    params::put_u64(p, "offset", offset);
    auto reply = call("rules.list", p);
    if (!reply) return std::unexpected(std::move(reply.error()));
    const std::vector<json::Value> items = output::reply_items(*reply);
    for (const json::Value& rule : items) {
      const std::string* id = text_member(rule, "id");
      if (id != nullptr && text::ascii_lower(*id).starts_with(prefix)) found.push_back(*id);
    }
    offset += items.size();
    if (items.empty() || offset >= u64_field(*reply, "total")) return found;
  }
}

}  // namespace

CliStatus check_id(IdKind kind, std::string_view id) {
  if (core::uuid::Uuid::parse(id)) return {};
  if (kind == IdKind::Rule && (id.starts_with("foreign:") || id.starts_with("unmanaged:")))
    return {};
  const IdText t = id_text(kind);
  return std::unexpected(CliError::usage(
      core::uuid::not_an_id_text(id, text::format("{} id", t.what), t.lister, t.forms)));
}

CliResult<std::string> resolve_rule_id(std::string_view id, const lists::Caller& call) {
  if (!is_short_id(id)) {
    if (auto st = check_id(IdKind::Rule, id); !st) return std::unexpected(std::move(st.error()));
    return std::string(id);
  }
  const std::string prefix = text::ascii_lower(id);
  auto found = kesp_ids_beginning(prefix, call);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->size() == 1) return std::move(found->front());
  if (found->empty()) {
    return std::unexpected(CliError::usage(text::format(
        "no kesp rule has an id beginning with '{}' (the full ids are in 'kesp rules list')",
        prefix)));
  }
  return std::unexpected(CliError::usage(
      text::format("{} kesp rules have ids beginning with '{}'; give the full id ('kesp rules "
                   "list --text {}' shows them)",
                   found->size(), prefix, prefix)));
}

}  // namespace kesp::cli::commands
