// What the start-up hooks KESP_UI_OPEN_EDITOR and KESP_UI_OPEN_MENU ask a new main window to
// open by itself. Only their reading lives here; the tasks that act on them run with the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kesp::ui::hooks {

inline constexpr std::string_view kEditorHookVariable = "KESP_UI_OPEN_EDITOR";
inline constexpr std::string_view kMenuHookVariable = "KESP_UI_OPEN_MENU";

// The editor to open, by the word of the variable: "rule", "wildcard", "edit-rule",
// "edit-wildcard", "note-rule", "note-wildcard".
enum class EditorHook : std::uint8_t {
  Rule,
  Wildcard,
  EditRule,
  EditWildcard,
  NoteRule,
  NoteWildcard,
};

[[nodiscard]] std::string_view editor_hook_word(EditorHook hook);

// The text trimmed of white space, its ASCII letters in lower case, equal to one of the six
// words; none otherwise.
[[nodiscard]] std::optional<EditorHook> parse_editor_hook(std::string_view text);

// The row position of the menu hook: the trimmed text as an unsigned decimal number (digits
// only, one leading '+' allowed, within 64 bits); none otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_menu_hook(std::string_view text);

// The hooks this process was started with: none when the variable is unset, not valid Unicode
// or does not read. Read anew at each call (a window opened later sees a changed variable).
[[nodiscard]] std::optional<EditorHook> editor_hook_from_env();
[[nodiscard]] std::optional<std::uint64_t> menu_hook_from_env();

}  // namespace kesp::ui::hooks
