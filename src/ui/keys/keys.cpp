/*
 * Turns Qt key events into calls on the main window through a table of bindings. Binding texts are
 * parsed into keystrokes of the same normal form that events are reduced to, so a lookup is a
 * plain comparison of key and modifiers. The bind functions fill the keymap and must run before
 * handle can find anything; handle then normalizes the event, routes it through the contexts and
 * performs the action found. The process-wide keymap is shared and has no lock.
 */
#include "ui/keys/keys.hpp"

#include <algorithm>
#include <utility>

#include "core/text/decimal.hpp"
#include "core/text/format.hpp"

namespace kesp::ui::keys {

namespace {

// Has to stay in the order of both the Action enum and kActions: action_name indexes it by enum
// value, while build_action uses a position found here as an index into kActions.
constexpr std::array<std::string_view, kActions.size()> kActionNames = {
    "kesp_rows::OpenRowMenu",     "kesp_rows::SelectPreviousRow", "kesp_rows::SelectNextRow",
    "kesp_rows::SelectFirstRow",  "kesp_rows::SelectLastRow",     "kesp_rows::SelectPreviousPage",
    "kesp_rows::SelectNextPage",  "kesp_editor::CancelEditor",    "kesp_editor::NextField",
    "kesp_editor::PreviousField",
};

constexpr std::array<std::string_view, 2> kContextNames = {"KespMain", "KespEditor"};

constexpr std::uint32_t bit(Qt::KeyboardModifier m) { return static_cast<std::uint32_t>(m); }

constexpr std::uint32_t kShift = bit(Qt::ShiftModifier);
// Keystrokes compare for exact equality, so any modifier bit outside this mask must be dropped
// from an event, or a key pressed with it would match no binding.
constexpr std::uint32_t kModifierMask =
    kShift | bit(Qt::ControlModifier) | bit(Qt::AltModifier) | bit(Qt::MetaModifier);

struct NamedKey {
  std::string_view name;
  int key;
};

constexpr std::array<NamedKey, 16> kNamedKeys = {{
    {"up", Qt::Key_Up},
    {"down", Qt::Key_Down},
    {"left", Qt::Key_Left},
    {"right", Qt::Key_Right},
    {"home", Qt::Key_Home},
    {"end", Qt::Key_End},
    {"pageup", Qt::Key_PageUp},
    {"pagedown", Qt::Key_PageDown},
    {"escape", Qt::Key_Escape},
    {"tab", Qt::Key_Tab},
    {"enter", Qt::Key_Return},
    {"space", Qt::Key_Space},
    {"backspace", Qt::Key_Backspace},
    {"delete", Qt::Key_Delete},
    {"insert", Qt::Key_Insert},
    {"menu", Qt::Key_Menu},
}};

struct NamedModifier {
  std::string_view name;
  std::uint32_t modifier;
};

// The last three names share one bit, so they are interchangeable in a binding, and
// parse_keystroke rejects two of them together as a repeat.
constexpr std::array<NamedModifier, 6> kNamedModifiers = {{
    {"ctrl", bit(Qt::ControlModifier)},
    {"alt", bit(Qt::AltModifier)},
    {"shift", kShift},
    {"cmd", bit(Qt::MetaModifier)},
    {"super", bit(Qt::MetaModifier)},
    {"win", bit(Qt::MetaModifier)},
}};

// Tries the table, then single characters, then function keys. A bare "f" is therefore the letter,
// and only longer names reach the function key branch: "f12" gives n = 12 and Qt::Key_F1 + 11,
// which is F12. Matching is case-sensitive, so "F12" is no key.
std::optional<int> key_named(std::string_view name) {
  for (const auto& k : kNamedKeys)
    if (k.name == name) return k.key;
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') return Qt::Key_A + (c - 'a');
    if (c >= '0' && c <= '9') return Qt::Key_0 + (c - '0');
  }
  if (name.size() >= 2 && name[0] == 'f') {
    const auto n = core::text::parse_unsigned(name.substr(1), 24);
    // Plain digits: neither "f+1" nor "f01" is a key.
    if (n && *n >= 1 && name[1] != '+' && name[1] != '0')
      return Qt::Key_F1 + static_cast<int>(*n - 1);
  }
  return std::nullopt;
}

}  // namespace

std::string_view action_name(Action action) {
  return kActionNames[static_cast<std::size_t>(action)];
}

std::optional<Action> build_action(std::string_view full_name, const core::json::Value&) {
  for (std::size_t i = 0; i < kActionNames.size(); ++i)
    if (kActionNames[i] == full_name) return kActions[i];
  return std::nullopt;
}

std::string_view context_name(Context context) {
  return kContextNames[static_cast<std::size_t>(context)];
}

std::optional<Context> context_named(std::string_view name) {
  if (name == kContextNames[0]) return Context::KespMain;
  if (name == kContextNames[1]) return Context::KespEditor;
  return std::nullopt;
}

// Brings an event to the form parse_keystroke produces. "shift-tab" parses to Key_Tab with the
// shift bit, so an event that arrives as Key_Backtab has to become exactly that pair, or the
// binding would never match.
Keystroke Keystroke::from_qt(int key, Qt::KeyboardModifiers modifiers) {
  auto mods = static_cast<std::uint32_t>(modifiers.toInt()) & kModifierMask;
  if (key == Qt::Key_Backtab) {
    key = Qt::Key_Tab;
    mods |= kShift;
  }
  // The keypad's Enter is the same key to the bindings.
  if (key == Qt::Key_Enter) key = Qt::Key_Return;
  return {key, mods};
}

std::expected<Keystroke, std::string> parse_keystroke(std::string_view text) {
  const auto fail = [&] {
    return std::unexpected(core::text::format("invalid keystroke '{}'", text));
  };
  std::uint32_t mods = 0;
  std::string_view rest = text;
  // Strips one modifier per round. "shift-f10" first yields the part "shift" and sets its bit; the
  // rest, "f10", has no dash and ends the loop as the key name. The order of modifiers makes no
  // difference to the result.
  for (;;) {
    const std::size_t dash = rest.find('-');
    // A lone "-" at the end is the key itself.
    if (dash == std::string_view::npos || dash + 1 == rest.size()) break;
    const std::string_view part = rest.substr(0, dash);
    const auto found = std::find_if(kNamedModifiers.begin(), kNamedModifiers.end(),
                                    [&](const NamedModifier& m) { return m.name == part; });
    // An unknown modifier, an empty one (as in "-a") and one whose bit is already set all fail the
    // whole text.
    if (found == kNamedModifiers.end() || (mods & found->modifier) != 0) return fail();
    mods |= found->modifier;
    rest = rest.substr(dash + 1);
  }
  const auto key = key_named(rest);
  if (!key) return fail();
  return Keystroke{*key, mods};
}

std::expected<Binding, std::string> Binding::make(std::string_view keystroke, Action action,
                                                  Context context) {
  auto stroke = parse_keystroke(keystroke);
  if (!stroke) return std::unexpected(stroke.error());
  // The text is kept as written beside the parsed stroke. Keymap compares only the stroke, so
  // "cmd-a" and "win-a" count as the same key there, although the two Bindings are not equal.
  return Binding{std::string(keystroke), *stroke, action, context};
}

// Keeps at most one binding per keystroke and context, so the order of the vector never decides
// which action route finds.
void Keymap::add(Binding binding) {
  for (auto& b : bindings_) {
    if (b.keystroke == binding.keystroke && b.context == binding.context) {
      b = std::move(binding);
      return;
    }
  }
  bindings_.push_back(std::move(binding));
}

std::optional<Action> Keymap::route(const Keystroke& stroke,
                                    std::span<const Context> contexts) const {
  // Contexts form the outer loop so that an inner one wins over the order of registration. With
  // {KespEditor, KespMain}, "tab" is found in the editor, while "escape", which bind_editor puts
  // in KespMain, is found in the second round.
  for (const Context context : contexts) {
    for (const auto& b : bindings_)
      if (b.context == context && b.keystroke == stroke) return b.action;
  }
  return std::nullopt;
}

Keymap& keymap() {
  static Keymap map;
  return map;
}

std::expected<Binding, std::string> bind_main_key(std::string_view keystroke) {
  return Binding::make(keystroke, Action::OpenRowMenu, Context::KespMain);
}

namespace {

// All or nothing: a text that does not read leaves the keymap as it was.
std::expected<void, std::string> add_all(Keymap& map,
                                         std::vector<std::expected<Binding, std::string>> made) {
  // Every entry is checked before the first add; merging the two loops would leave the map half
  // filled after a bad text.
  for (const auto& b : made)
    if (!b) return std::unexpected(b.error());
  for (auto& b : made) map.add(std::move(*b));
  return {};
}

}  // namespace

std::expected<void, std::string> bind_main(Keymap& map) {
  return add_all(map, {
                          bind_main_key("shift-f10"),
                          bind_main_key("menu"),
                          Binding::make("up", Action::SelectPreviousRow, Context::KespMain),
                          Binding::make("down", Action::SelectNextRow, Context::KespMain),
                          Binding::make("home", Action::SelectFirstRow, Context::KespMain),
                          Binding::make("end", Action::SelectLastRow, Context::KespMain),
                          Binding::make("pageup", Action::SelectPreviousPage, Context::KespMain),
                          Binding::make("pagedown", Action::SelectNextPage, Context::KespMain),
                      });
}

// Escape sits in the root context, so it reaches the window wherever the focus lies. Tab is bound
// for the editor alone; outside it the key stays unbound and handle leaves it to the focused item.
std::expected<void, std::string> bind_editor(Keymap& map) {
  return add_all(map, {
                          Binding::make("escape", Action::CancelEditor, Context::KespMain),
                          Binding::make("tab", Action::NextField, Context::KespEditor),
                          Binding::make("shift-tab", Action::PreviousField, Context::KespEditor),
                      });
}

// Stops at the first error. If the editor's bindings fail, those of the main window stay in the
// keymap.
std::expected<void, std::string> bind_all() {
  if (auto main = bind_main(keymap()); !main) return main;
  return bind_editor(keymap());
}

// The result means that the key was consumed, not that anything changed: moving the selection
// reports true whatever the window does with it. Only CancelEditor lets the window decide.
bool perform(KeyActions& window, Action action) {
  switch (action) {
    case Action::OpenRowMenu:
      window.open_row_menu();
      return true;
    case Action::SelectPreviousRow:
      window.move_selection(row_menu::RowStep::Previous);
      return true;
    case Action::SelectNextRow:
      window.move_selection(row_menu::RowStep::Next);
      return true;
    case Action::SelectFirstRow:
      window.move_selection(row_menu::RowStep::First);
      return true;
    case Action::SelectLastRow:
      window.move_selection(row_menu::RowStep::Last);
      return true;
    case Action::SelectPreviousPage:
      window.move_selection(row_menu::RowStep::PageUp);
      return true;
    case Action::SelectNextPage:
      window.move_selection(row_menu::RowStep::PageDown);
      return true;
    case Action::CancelEditor:
      return window.on_cancel_editor();
    case Action::NextField:
      window.move_editor_focus(false);
      return true;
    case Action::PreviousField:
      window.move_editor_focus(true);
      return true;
  }
  // Reached only by a value outside the enumerators, which then counts as a key not taken.
  return false;
}

bool handle(KeyActions& window, int key, Qt::KeyboardModifiers modifiers,
            std::span<const Context> contexts) {
  const auto action = keymap().route(Keystroke::from_qt(key, modifiers), contexts);
  // An unbound key short-circuits to false without touching the window.
  return action && perform(window, *action);
}

}  // namespace kesp::ui::keys
