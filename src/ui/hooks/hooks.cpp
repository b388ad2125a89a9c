#include "ui/hooks/hooks.hpp"

#include <array>

#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "core/text/unicode.hpp"

namespace kesp::ui::hooks {

namespace {

constexpr std::array<std::string_view, 6> kWords = {
    "rule", "wildcard", "edit-rule", "edit-wildcard", "note-rule", "note-wildcard",
};

}  // namespace

std::string_view editor_hook_word(EditorHook hook) {
  return kWords[static_cast<std::size_t>(hook)];
}

std::optional<EditorHook> parse_editor_hook(std::string_view text) {
  const std::string folded = core::text::ascii_lower(core::text::trim(text));
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == folded) return static_cast<EditorHook>(i);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_menu_hook(std::string_view text) {
  return core::text::parse_unsigned(core::text::trim(text));
}

}  // namespace kesp::ui::hooks
