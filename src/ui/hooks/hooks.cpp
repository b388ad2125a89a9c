/*
 * Reads the two start-up variables: the environment functions fetch a text through variable and
 * give it to the matching parser.
 */
#include "ui/hooks/hooks.hpp"

#include <array>

#include "core/path/environment.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::ui::hooks {

namespace {

// An empty value is passed on as it is; the parsers refuse it.
std::optional<std::string> variable(std::string_view name) {
  auto value = core::path::process_environment().lookup(name);
  if (value && !core::text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// The order must be that of EditorHook, because the index is converted to the enum and back. A
// word out of place would open the wrong editor.
constexpr std::array<std::string_view, 6> kWords = {
    "rule", "wildcard", "edit-rule", "edit-wildcard", "note-rule", "note-wildcard",
};

}  // namespace

std::string_view editor_hook_word(EditorHook hook) {
  return kWords[static_cast<std::size_t>(hook)];
}

std::optional<EditorHook> parse_editor_hook(std::string_view text) {
  // The whole trimmed text must match: "  Edit-RULE " becomes "edit-rule" and is found at index 2.
  const std::string folded = core::text::ascii_lower(core::text::trim(text));
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == folded) return static_cast<EditorHook>(i);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_menu_hook(std::string_view text) {
  return core::text::parse_unsigned(core::text::trim(text));
}

std::optional<EditorHook> editor_hook_from_env() {
  auto text = variable(kEditorHookVariable);
  return text ? parse_editor_hook(*text) : std::nullopt;
}

std::optional<std::uint64_t> menu_hook_from_env() {
  auto text = variable(kMenuHookVariable);
  return text ? parse_menu_hook(*text) : std::nullopt;
}

}  // namespace kesp::ui::hooks
