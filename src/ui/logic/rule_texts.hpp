// The texts of the rules page's rows and details pane, the navigation badges and the editor
// dialog's size. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/rule_results.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {

// "1" ... "99", "99+" above; none for 0.
[[nodiscard]] std::optional<std::string> count_badge_text(std::uint64_t count);

// The details pane's Origin: "wildcard '{}'" for a derived rule, else the origin's words, "–"
// without one.
[[nodiscard]] std::string origin_text(const core::api::RuleView& rule, const RuleLock& lock);
// Ports and addresses: "any" when blank or "*", else as stored.
[[nodiscard]] std::string any_text(std::string_view text);
// "In"/"Out", "Allow"/"Block".
[[nodiscard]] std::string_view direction_label(core::model::Direction direction);
[[nodiscard]] std::string_view action_label(core::model::Action action);

// The editor dialog's width and greatest height for the viewport and the editor's own width.
struct DialogSize {
  std::int32_t width = 0;
  std::int32_t max_height = 0;
  friend bool operator==(const DialogSize&, const DialogSize&) = default;
};
inline constexpr std::int32_t kRuleEditorWidth = 720;
inline constexpr std::int32_t kWildcardEditorWidth = 760;
[[nodiscard]] DialogSize editor_dialog_size(std::int32_t viewport_width,
                                            std::int32_t viewport_height, std::int32_t preferred);

// The field names whose errors the rule editor shows under that field.
[[nodiscard]] bool rule_form_field(std::string_view field);

}  // namespace kesp::ui::logic
