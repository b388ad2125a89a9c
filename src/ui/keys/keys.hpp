// The main window's key bindings: ten actions that carry no data, the key contexts "KespMain"
// (the window root) and "KespEditor" (the editor dialog, inside the root), one keymap for the
// process, and the way from a key event to the action and from the action to the window state.
#pragma once

#include <QtCore/qnamespace.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "ui/keys/key_actions.hpp"

namespace kesp::ui::keys {

enum class Action : std::uint8_t {
  OpenRowMenu,
  SelectPreviousRow,
  SelectNextRow,
  SelectFirstRow,
  SelectLastRow,
  SelectPreviousPage,
  SelectNextPage,
  CancelEditor,
  NextField,
  PreviousField,
};

inline constexpr std::array<Action, 10> kActions = {
    Action::OpenRowMenu,    Action::SelectPreviousRow, Action::SelectNextRow,
    Action::SelectFirstRow, Action::SelectLastRow,     Action::SelectPreviousPage,
    Action::SelectNextPage, Action::CancelEditor,      Action::NextField,
    Action::PreviousField,
};

// "kesp_rows::OpenRowMenu", …, "kesp_editor::PreviousField".
[[nodiscard]] std::string_view action_name(Action action);
// The action of that full name. Actions carry no data: whatever a keymap description gives with
// one is ignored.
[[nodiscard]] std::optional<Action> build_action(std::string_view full_name,
                                                 const core::json::Value& data = {});

enum class Context : std::uint8_t { KespMain, KespEditor };

// "KespMain", "KespEditor".
[[nodiscard]] std::string_view context_name(Context context);
[[nodiscard]] std::optional<Context> context_named(std::string_view name);

// A key with its modifiers as Qt reports them: Shift+Tab arrives as Backtab and is kept as Tab
// with Shift; the keypad and group-switch marks take no part.
struct Keystroke {
  int key = 0;
  std::uint32_t modifiers = 0;  // Qt::ShiftModifier, ControlModifier, AltModifier, MetaModifier

  [[nodiscard]] static Keystroke from_qt(int key, Qt::KeyboardModifiers modifiers);
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// The keystroke notation: modifiers "ctrl", "alt", "shift", "cmd" (also "super", "win"), each
// followed by "-", then one key: a letter or digit, "up", "down", "left", "right", "home",
// "end", "pageup", "pagedown", "escape", "tab", "enter", "space", "backspace", "delete",
// "insert", "menu" or "f1" … "f24" (lower case). An error names the text that does not read.
[[nodiscard]] std::expected<Keystroke, std::string> parse_keystroke(std::string_view text);

struct Binding {
  std::string keystroke_text;
  Keystroke keystroke;
  Action action = Action::OpenRowMenu;
  Context context = Context::KespMain;

  [[nodiscard]] static std::expected<Binding, std::string> make(std::string_view keystroke,
                                                                Action action, Context context);
  friend bool operator==(const Binding&, const Binding&) = default;
};

class Keymap {
 public:
  // A binding of a keystroke already bound in the same context replaces it, so registering the
  // same bindings again changes nothing.
  void add(Binding binding);
  // The action bound to `stroke` in the innermost of `contexts` (innermost first) that binds it;
  // none when no context does.
  [[nodiscard]] std::optional<Action> route(const Keystroke& stroke,
                                            std::span<const Context> contexts) const;
  [[nodiscard]] const std::vector<Binding>& bindings() const { return bindings_; }

 private:
  std::vector<Binding> bindings_;
};

// The process's keymap, which every main window uses. UI thread only.
[[nodiscard]] Keymap& keymap();

// `keystroke` bound to kesp_rows::OpenRowMenu in KespMain.
[[nodiscard]] std::expected<Binding, std::string> bind_main_key(std::string_view keystroke);
// "shift-f10" and "menu" (the row menu), "up", "down", "home", "end", "pageup" and "pagedown" in
// KespMain.
[[nodiscard]] std::expected<void, std::string> bind_main(Keymap& map);
// "escape" in KespMain; "tab" and "shift-tab" in KespEditor.
[[nodiscard]] std::expected<void, std::string> bind_editor(Keymap& map);
// Both into the process's keymap, main first: the launch step of the program calls this once,
// before the Controller is built.
[[nodiscard]] std::expected<void, std::string> bind_all();

// Runs `action` on the window's state; false when the key is not taken and goes on to the next
// handler (Escape with no editor open).
bool perform(KeyActions& window, Action action);

// The window's key filter: a key event with the key contexts the focused item lies in,
// innermost first (an editor field gives {KespEditor, KespMain}, the rest of the window
// {KespMain}). True when the key was bound and taken; false lets the item handle it itself.
bool handle(KeyActions& window, int key, Qt::KeyboardModifiers modifiers,
            std::span<const Context> contexts);

}  // namespace kesp::ui::keys
