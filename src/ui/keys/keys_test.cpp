// The keystroke notation, the bindings and their routing, and the actions as they reach the window.
#include "ui/keys/keys.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ui/keys/key_actions.hpp"

namespace kesp::ui::keys {
namespace {

// Context paths are written innermost first: KespEditor stands before KespMain in kEditorInMain,
// and the routing tests depend on that order. The arrays live for the whole program, so the spans
// in the case tables can point at them.
constexpr Context kMainOnly[] = {Context::KespMain};
constexpr Context kEditorInMain[] = {Context::KespEditor, Context::KespMain};
constexpr Context kEditorOnly[] = {Context::KespEditor};

// Builds a fresh keymap on each call, main bindings first and then the editor's, which is the
// order the table of eleven expects. The checks are EXPECT because an ASSERT returns without a
// value and does not compile in a function that returns one.
Keymap bound_keymap() {
  Keymap map;
  EXPECT_TRUE(bind_main(map));
  EXPECT_TRUE(bind_editor(map));
  return map;
}

// Turns a missing route into the word "unbound", so that hits and misses can stand in one table of
// strings. The Qt key goes through Keystroke::from_qt first, so the variants a platform may report
// are covered too.
std::string routed_action(const Keymap& map, int key, Qt::KeyboardModifiers mods,
                          std::span<const Context> contexts) {
  const auto action = map.route(Keystroke::from_qt(key, mods), contexts);
  return action ? std::string(action_name(*action)) : std::string("unbound");
}

// The names stand in the order of kActions, and the loop pairs the two by index: an action moved
// or inserted there has to move here as well.
TEST(Keys, EveryActionIsBuiltByItsFullNameAndIgnoresData) {
  const std::vector<std::string> names = {
      "kesp_rows::OpenRowMenu",     "kesp_rows::SelectPreviousRow", "kesp_rows::SelectNextRow",
      "kesp_rows::SelectFirstRow",  "kesp_rows::SelectLastRow",     "kesp_rows::SelectPreviousPage",
      "kesp_rows::SelectNextPage",  "kesp_editor::CancelEditor",    "kesp_editor::NextField",
      "kesp_editor::PreviousField",
  };
  // Asserted before the loop, which indexes kActions by the length of names and would read past
  // its end if that were shorter.
  ASSERT_EQ(names.size(), kActions.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(action_name(kActions[i]), names[i]);
    EXPECT_EQ(build_action(names[i]), kActions[i]);
    EXPECT_EQ(build_action(names[i], core::json::Value{{"row", 3}}), kActions[i]);
  }
  // Each wrong name breaks the match in one way: no namespace, the other namespace, lower case, a
  // trailing space, nothing at all. Lookup is therefore by exact text.
  for (const char* wrong : {"OpenRowMenu", "kesp_editor::OpenRowMenu", "kesp_rows::openrowmenu",
                            "kesp_rows::OpenRowMenu ", ""})
    EXPECT_FALSE(build_action(wrong)) << wrong;

  EXPECT_EQ(context_name(Context::KespMain), "KespMain");
  EXPECT_EQ(context_name(Context::KespEditor), "KespEditor");
  EXPECT_EQ(context_named("KespEditor"), Context::KespEditor);
  // Context names are matched by case as well.
  EXPECT_FALSE(context_named("kespmain"));
}

TEST(Keys, TheNotationReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    int key;
    Qt::KeyboardModifiers mods;
  };
  // "f" is the letter while "f1" and "f24" are the two ends of the function keys, so an f alone
  // must not be taken for an unfinished function key. "cmd" maps to Qt's MetaModifier.
  const std::vector<Case> good = {
      {"shift-f10", Qt::Key_F10, Qt::ShiftModifier},
      {"menu", Qt::Key_Menu, Qt::NoModifier},
      {"up", Qt::Key_Up, Qt::NoModifier},
      {"escape", Qt::Key_Escape, Qt::NoModifier},
      {"shift-tab", Qt::Key_Tab, Qt::ShiftModifier},
      {"ctrl-alt-delete", Qt::Key_Delete, Qt::ControlModifier | Qt::AltModifier},
      {"cmd-k", Qt::Key_K, Qt::MetaModifier},
      {"f1", Qt::Key_F1, Qt::NoModifier},
      {"f24", Qt::Key_F24, Qt::NoModifier},
      {"7", Qt::Key_7, Qt::NoModifier},
      {"f", Qt::Key_F, Qt::NoModifier},
  };
  for (const auto& c : good) {
    const auto stroke = parse_keystroke(c.text);
    // Stops the test before the dereference below, which needs a parsed value.
    ASSERT_TRUE(stroke) << c.text;
    EXPECT_EQ(*stroke, Keystroke::from_qt(c.key, c.mods)) << c.text;
  }
  // The near misses: f0 and f25 lie just outside 1 to 24, "f01" and "f+1" are numbers in a form
  // not accepted, "shift" and "shift-" have no key, and a modifier may neither repeat nor be
  // capitalised.
  for (const char* bad : {"", "shift-", "-", "shift", "Shift-F10", "hyper-a", "shift-shift-a", "f0",
                          "f25", "f+1", "f01x", "f01", "upp", "shift--"}) {
    const auto stroke = parse_keystroke(bad);
    ASSERT_FALSE(stroke) << bad;
    // The error quotes the whole input, not the part that failed: "shift-shift-a" gives "invalid
    // keystroke 'shift-shift-a'".
    EXPECT_EQ(stroke.error(), std::string("invalid keystroke '") + bad + "'");
  }
}

// Compares the bindings in the order they were registered, so a reordering fails here as well as a
// missing or changed entry.
TEST(Keys, TheElevenBindingsOfTheTable) {
  const Keymap map = bound_keymap();
  struct Row {
    std::string keystroke;
    std::string action;
    Context context;
  };
  std::vector<Row> rows;
  for (const auto& b : map.bindings())
    rows.push_back({b.keystroke_text, std::string(action_name(b.action)), b.context});
  // Nine bindings of the main window, then two of the editor. Escape is among the nine although
  // its action belongs to kesp_editor.
  const std::vector<std::tuple<std::string, std::string, Context>> expected = {
      {"shift-f10", "kesp_rows::OpenRowMenu", Context::KespMain},
      {"menu", "kesp_rows::OpenRowMenu", Context::KespMain},
      {"up", "kesp_rows::SelectPreviousRow", Context::KespMain},
      {"down", "kesp_rows::SelectNextRow", Context::KespMain},
      {"home", "kesp_rows::SelectFirstRow", Context::KespMain},
      {"end", "kesp_rows::SelectLastRow", Context::KespMain},
      {"pageup", "kesp_rows::SelectPreviousPage", Context::KespMain},
      {"pagedown", "kesp_rows::SelectNextPage", Context::KespMain},
      {"escape", "kesp_editor::CancelEditor", Context::KespMain},
      {"tab", "kesp_editor::NextField", Context::KespEditor},
      {"shift-tab", "kesp_editor::PreviousField", Context::KespEditor},
  };
  // The loop reads both lists by the same index, so unequal lengths must end the test here.
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].keystroke, std::get<0>(expected[i]));
    EXPECT_EQ(rows[i].action, std::get<1>(expected[i]));
    EXPECT_EQ(rows[i].context, std::get<2>(expected[i]));
  }
  // One binding can also be had by its keystroke text, without a keymap; "menu" gives the same
  // action and context as its row above.
  const auto made = bind_main_key("menu");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->action, Action::OpenRowMenu);
  EXPECT_EQ(made->context, Context::KespMain);

  // Registered again, the keymap stays as it was.
  Keymap twice = bound_keymap();
  ASSERT_TRUE(bind_main(twice));
  ASSERT_TRUE(bind_editor(twice));
  // The whole lists are compared, so a second registration that appended would show up as 22
  // entries against 11.
  EXPECT_EQ(twice.bindings(), map.bindings());
}

TEST(Keys, EachKeystrokeReachesItsActionWhereItIsBound) {
  const Keymap map = bound_keymap();
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    std::span<const Context> contexts;
    std::string action;
  };
  // A keystroke not bound in the inner context falls through to the outer one: PageDown inside the
  // editor still reaches KespMain's binding. With an empty path even Up finds nothing, so there is
  // no global fallback.
  const std::vector<Case> cases = {
      {Qt::Key_F10, Qt::ShiftModifier, kMainOnly, "kesp_rows::OpenRowMenu"},
      {Qt::Key_Menu, Qt::NoModifier, kMainOnly, "kesp_rows::OpenRowMenu"},
      {Qt::Key_Up, Qt::NoModifier, kMainOnly, "kesp_rows::SelectPreviousRow"},
      {Qt::Key_Down, Qt::NoModifier, kMainOnly, "kesp_rows::SelectNextRow"},
      {Qt::Key_Home, Qt::NoModifier, kMainOnly, "kesp_rows::SelectFirstRow"},
      {Qt::Key_End, Qt::NoModifier, kMainOnly, "kesp_rows::SelectLastRow"},
      {Qt::Key_PageUp, Qt::NoModifier, kMainOnly, "kesp_rows::SelectPreviousPage"},
      {Qt::Key_PageDown, Qt::NoModifier, kMainOnly, "kesp_rows::SelectNextPage"},
      {Qt::Key_PageDown, Qt::NoModifier, kEditorInMain, "kesp_rows::SelectNextPage"},
      {Qt::Key_PageDown, Qt::ControlModifier, kMainOnly, "unbound"},
      {Qt::Key_Escape, Qt::NoModifier, kMainOnly, "kesp_editor::CancelEditor"},
      {Qt::Key_Tab, Qt::NoModifier, kEditorInMain, "kesp_editor::NextField"},
      {Qt::Key_Backtab, Qt::ShiftModifier, kEditorInMain, "kesp_editor::PreviousField"},
      // Escape is bound in the window root, so it reaches the editor's fields from outside.
      {Qt::Key_Escape, Qt::NoModifier, kEditorInMain, "kesp_editor::CancelEditor"},
      {Qt::Key_Escape, Qt::NoModifier, kEditorOnly, "unbound"},
      // Shift+Tab as some platforms report it, and the keypad's arrows.
      {Qt::Key_Tab, Qt::ShiftModifier, kEditorInMain, "kesp_editor::PreviousField"},
      {Qt::Key_Backtab, Qt::NoModifier, kEditorInMain, "kesp_editor::PreviousField"},
      {Qt::Key_Up, Qt::KeypadModifier, kMainOnly, "kesp_rows::SelectPreviousRow"},
      // Tab outside the editor is left to the toolkit.
      {Qt::Key_Tab, Qt::NoModifier, kMainOnly, "unbound"},
      {Qt::Key_Backtab, Qt::ShiftModifier, kMainOnly, "unbound"},
      // The keys with other modifiers, or with none where one belongs, are not these bindings.
      {Qt::Key_F10, Qt::NoModifier, kMainOnly, "unbound"},
      {Qt::Key_Up, Qt::ControlModifier, kMainOnly, "unbound"},
      {Qt::Key_End, Qt::ShiftModifier, kMainOnly, "unbound"},
      {Qt::Key_Tab, Qt::ControlModifier, kEditorInMain, "unbound"},
      {Qt::Key_Up, Qt::NoModifier, {}, "unbound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routed_action(map, c.key, c.mods, c.contexts), c.action)
        << c.key << " " << c.mods.toInt() << " in " << c.contexts.size() << " contexts";
}

TEST(Keys, TheInnermostContextThatBindsAKeystrokeWins) {
  Keymap map = bound_keymap();
  // Shows that Up already routes from inside the editor, by way of KespMain; the change seen below
  // then comes from the added binding alone.
  ASSERT_TRUE(map.route(Keystroke::from_qt(Qt::Key_Up, {}), kEditorInMain));
  auto inner = Binding::make("up", Action::PreviousField, Context::KespEditor);
  ASSERT_TRUE(inner);
  // The same keystroke in another context is added beside the existing binding and does not
  // replace it, as the last check shows from KespMain alone.
  map.add(*inner);
  EXPECT_EQ(routed_action(map, Qt::Key_Up, {}, kEditorInMain), "kesp_editor::PreviousField");
  EXPECT_EQ(routed_action(map, Qt::Key_Up, {}, kMainOnly), "kesp_rows::SelectPreviousRow");
}

// What the keys did to the window, one word per call.
class RecordingWindow final : public KeyActions {
 public:
  void open_row_menu() override { calls.emplace_back("menu"); }
  void move_selection(row_menu::RowStep step) override {
    // Indexed by the numeric value of RowStep, with no bounds check: the words must keep the order
    // of the enumerators, and a new step needs a word here.
    static constexpr const char* kSteps[] = {"previous", "next",    "first",
                                             "last",     "page up", "page down"};
    calls.emplace_back(kSteps[static_cast<std::size_t>(step)]);
  }
  // The call is recorded even when no editor is open; the result says whether there was one to
  // cancel, and perform hands that result on.
  bool on_cancel_editor() override {
    calls.emplace_back("cancel");
    return editor_open;
  }
  void move_editor_focus(bool backward) override {
    calls.emplace_back(backward ? "field back" : "field on");
  }

  bool editor_open = false;
  std::vector<std::string> calls;
};

TEST(Keys, EachActionMakesItsOneCallOnTheWindow) {
  const std::vector<std::pair<Action, std::string>> cases = {
      {Action::OpenRowMenu, "menu"},         {Action::SelectPreviousRow, "previous"},
      {Action::SelectNextRow, "next"},       {Action::SelectFirstRow, "first"},
      {Action::SelectLastRow, "last"},       {Action::SelectPreviousPage, "page up"},
      {Action::SelectNextPage, "page down"}, {Action::CancelEditor, "cancel"},
      {Action::NextField, "field on"},       {Action::PreviousField, "field back"},
  };
  // Ties the table to kActions: an action added there without a row here fails the test.
  ASSERT_EQ(cases.size(), kActions.size());
  for (const auto& [action, call] : cases) {
    // A new window for each action, so that its list holds the words of this action only.
    RecordingWindow window;
    // Only Escape without an editor is passed on.
    EXPECT_EQ(perform(window, action), action != Action::CancelEditor) << call;
    // Checked before the second perform, which adds another word to the list.
    EXPECT_EQ(window.calls, std::vector<std::string>{call});
    // With an editor open, CancelEditor counts as handled too, so every action returns true.
    window.editor_open = true;
    EXPECT_TRUE(perform(window, action)) << call;
  }
}

TEST(Keys, TheKeyFilterPerformsOnlyBoundKeys) {
  // handle is given no keymap, so the bindings have to be registered for the process first.
  ASSERT_TRUE(bind_all());
  RecordingWindow window;
  EXPECT_TRUE(handle(window, Qt::Key_F10, Qt::ShiftModifier, kMainOnly));
  EXPECT_TRUE(handle(window, Qt::Key_Backtab, Qt::ShiftModifier, kEditorInMain));
  // Escape is bound, so the window is called, yet handle returns false because no editor took it.
  // Tab and A below return false without any call.
  EXPECT_FALSE(handle(window, Qt::Key_Escape, {}, kMainOnly));
  EXPECT_FALSE(handle(window, Qt::Key_Tab, {}, kMainOnly));
  EXPECT_FALSE(handle(window, Qt::Key_A, {}, kMainOnly));
  // Five keystrokes leave three words: false from handle does not by itself mean that nothing was
  // called.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"menu", "field back", "cancel"}));
}

// The process keymap is shared by the tests that run in one process, so bind_all must be
// repeatable; the result has to equal a freshly built keymap, order included.
TEST(Keys, TheProcessKeymapHoldsTheElevenBindingsOnce) {
  ASSERT_TRUE(bind_all());
  ASSERT_TRUE(bind_all());
  EXPECT_EQ(keymap().bindings(), bound_keymap().bindings());
}

}  // namespace
}  // namespace kesp::ui::keys
