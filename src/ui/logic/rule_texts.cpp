/*
 * Turns rule data, counts and viewport sizes into the short texts and the dialog size the rules UI
 * shows. The functions keep no state and don't call one another, so they can be used in any order.
 */
#include "ui/logic/rule_texts.hpp"

#include <algorithm>
#include <array>

#include "core/text/unicode.hpp"

namespace kesp::ui::logic {

std::optional<std::string> count_badge_text(std::uint64_t count) {
  if (count == 0) return std::nullopt;
  if (count > 99) return std::string("99+");
  return std::to_string(count);
}

std::string origin_text(const core::api::RuleView& rule, const RuleLock& lock) {
  using core::model::Origin;
  // The lock is asked before the origin, so a wildcard-locked rule shows its wildcard's name even
  // if an origin is stored too.
  if (lock.kind == RuleLock::Kind::Wildcard) return "wildcard '" + lock.wildcard + "'";
  if (!rule.origin) return "–";
  switch (*rule.origin) {
    case Origin::Manual:
      return "manual";
    case Origin::Wildcard:
      return "wildcard";
    case Origin::Notification:
      return "notification";
    case Origin::FilterList:
      return "filter list";
    case Origin::Hash:
      return "malware hash";
    case Origin::Profile:
      return "profile";
    case Origin::Learning:
      return "learned (signed program)";
  }
  // Reached when the stored value is none of the enumerators listed above.
  return "–";
}

std::string any_text(std::string_view text) {
  const std::string_view t = core::text::trim(text);
  if (t.empty() || t == "*") return "any";
  return std::string(text);
}

std::string_view direction_label(core::model::Direction direction) {
  return direction == core::model::Direction::In ? "In" : "Out";
}

std::string_view action_label(core::model::Action action) {
  return action == core::model::Action::Allow ? "Allow" : "Block";
}

DialogSize editor_dialog_size(std::int32_t vw, std::int32_t vh, std::int32_t preferred) {
  vw = std::max(vw, 0);
  vh = std::max(vh, 0);
  // Width keeps 32 off the viewport but doesn't shrink below 360 unless the viewport itself is
  // narrower. With 720 preferred, a viewport of 500 gives 468, 380 gives 360 instead of 348, and
  // 300 gives 300.
  return {std::max(std::min(preferred, vw - 32), std::min(vw, 360)),
          std::max(vh - 32, std::min(vh, 200))};
}

bool rule_form_field(std::string_view field) {
  static constexpr std::array<std::string_view, 8> kFields = {
      "name",        "program",      "service",          "protocol",
      "local_ports", "remote_ports", "remote_addresses", "description"};
  return std::find(kFields.begin(), kFields.end(), field) != kFields.end();
}

}  // namespace kesp::ui::logic
