#include "ui/keys/keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::keys {
namespace {

constexpr Context kMain[] = {Context::KespMain};
constexpr Context kEditor[] = {Context::KespEditor, Context::KespMain};
constexpr Context kEditorOnly[] = {Context::KespEditor};

Keymap bound() {
  Keymap map;
  EXPECT_TRUE(bind_main(map));
  EXPECT_TRUE(bind_editor(map));
  return map;
}

std::string routed(const Keymap& map, int key, Qt::KeyboardModifiers mods,
                   std::span<const Context> contexts) {
  const auto action = map.route(Keystroke::from_qt(key, mods), contexts);
  return action ? std::string(action_name(*action)) : std::string("unbound");
}

TEST(Keys, EveryActionIsBuiltByItsFullNameAndIgnoresData) {
  const std::vector<std::string> names = {
      "kesp_rows::OpenRowMenu",     "kesp_rows::SelectPreviousRow", "kesp_rows::SelectNextRow",
      "kesp_rows::SelectFirstRow",  "kesp_rows::SelectLastRow",     "kesp_rows::SelectPreviousPage",
      "kesp_rows::SelectNextPage",  "kesp_editor::CancelEditor",    "kesp_editor::NextField",
      "kesp_editor::PreviousField",
  };
  ASSERT_EQ(names.size(), kActions.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(action_name(kActions[i]), names[i]);
    EXPECT_EQ(build_action(names[i]), kActions[i]);
    EXPECT_EQ(build_action(names[i], core::json::Value{{"row", 3}}), kActions[i]);
  }
  for (const char* wrong : {"OpenRowMenu", "kesp_editor::OpenRowMenu", "kesp_rows::openrowmenu",
                            "kesp_rows::OpenRowMenu ", ""})
    EXPECT_FALSE(build_action(wrong)) << wrong;

  EXPECT_EQ(context_name(Context::KespMain), "KespMain");
  EXPECT_EQ(context_name(Context::KespEditor), "KespEditor");
  EXPECT_EQ(context_named("KespEditor"), Context::KespEditor);
  EXPECT_FALSE(context_named("kespmain"));
}

TEST(Keys, TheNotationReadsModifiersAndKeys) {
  struct Case {
    const char* text;
    int key;
    Qt::KeyboardModifiers mods;
  };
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
    ASSERT_TRUE(stroke) << c.text;
    EXPECT_EQ(*stroke, Keystroke::from_qt(c.key, c.mods)) << c.text;
  }
  for (const char* bad : {"", "shift-", "-", "shift", "Shift-F10", "hyper-a", "shift-shift-a", "f0",
                          "f25", "f+1", "f01x", "f01", "upp", "shift--"}) {
    const auto stroke = parse_keystroke(bad);
    ASSERT_FALSE(stroke) << bad;
    EXPECT_EQ(stroke.error(), std::string("invalid keystroke '") + bad + "'");
  }
}

TEST(Keys, TheElevenBindingsOfTheTable) {
  const Keymap map = bound();
  struct Row {
    std::string keystroke;
    std::string action;
    Context context;
  };
  std::vector<Row> rows;
  for (const auto& b : map.bindings())
    rows.push_back({b.keystroke_text, std::string(action_name(b.action)), b.context});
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
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].keystroke, std::get<0>(expected[i]));
    EXPECT_EQ(rows[i].action, std::get<1>(expected[i]));
    EXPECT_EQ(rows[i].context, std::get<2>(expected[i]));
  }
  const auto made = bind_main_key("menu");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->action, Action::OpenRowMenu);
  EXPECT_EQ(made->context, Context::KespMain);

  // Registered again, the keymap stays as it was.
  Keymap twice = bound();
  ASSERT_TRUE(bind_main(twice));
  ASSERT_TRUE(bind_editor(twice));
  EXPECT_EQ(twice.bindings(), map.bindings());
}

TEST(Keys, EachKeystrokeReachesItsActionWhereItIsBound) {
  const Keymap map = bound();
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    std::span<const Context> contexts;
    std::string action;
  };
  const std::vector<Case> cases = {
      {Qt::Key_F10, Qt::ShiftModifier, kMain, "kesp_rows::OpenRowMenu"},
      {Qt::Key_Menu, Qt::NoModifier, kMain, "kesp_rows::OpenRowMenu"},
      {Qt::Key_Up, Qt::NoModifier, kMain, "kesp_rows::SelectPreviousRow"},
      {Qt::Key_Down, Qt::NoModifier, kMain, "kesp_rows::SelectNextRow"},
      {Qt::Key_Home, Qt::NoModifier, kMain, "kesp_rows::SelectFirstRow"},
      {Qt::Key_End, Qt::NoModifier, kMain, "kesp_rows::SelectLastRow"},
      {Qt::Key_PageUp, Qt::NoModifier, kMain, "kesp_rows::SelectPreviousPage"},
      {Qt::Key_PageDown, Qt::NoModifier, kMain, "kesp_rows::SelectNextPage"},
      {Qt::Key_PageDown, Qt::NoModifier, kEditor, "kesp_rows::SelectNextPage"},
      {Qt::Key_PageDown, Qt::ControlModifier, kMain, "unbound"},
      {Qt::Key_Escape, Qt::NoModifier, kMain, "kesp_editor::CancelEditor"},
      {Qt::Key_Tab, Qt::NoModifier, kEditor, "kesp_editor::NextField"},
      {Qt::Key_Backtab, Qt::ShiftModifier, kEditor, "kesp_editor::PreviousField"},
      // Escape is bound in the window root, so it reaches the editor's fields from outside.
      {Qt::Key_Escape, Qt::NoModifier, kEditor, "kesp_editor::CancelEditor"},
      {Qt::Key_Escape, Qt::NoModifier, kEditorOnly, "unbound"},
      // Shift+Tab as some platforms report it, and the keypad's arrows.
      {Qt::Key_Tab, Qt::ShiftModifier, kEditor, "kesp_editor::PreviousField"},
      {Qt::Key_Backtab, Qt::NoModifier, kEditor, "kesp_editor::PreviousField"},
      {Qt::Key_Up, Qt::KeypadModifier, kMain, "kesp_rows::SelectPreviousRow"},
      // Tab outside the editor is left to the toolkit.
      {Qt::Key_Tab, Qt::NoModifier, kMain, "unbound"},
      {Qt::Key_Backtab, Qt::ShiftModifier, kMain, "unbound"},
      // The keys with other modifiers, or with none where one belongs, are not these bindings.
      {Qt::Key_F10, Qt::NoModifier, kMain, "unbound"},
      {Qt::Key_Up, Qt::ControlModifier, kMain, "unbound"},
      {Qt::Key_End, Qt::ShiftModifier, kMain, "unbound"},
      {Qt::Key_Tab, Qt::ControlModifier, kEditor, "unbound"},
      {Qt::Key_Up, Qt::NoModifier, {}, "unbound"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routed(map, c.key, c.mods, c.contexts), c.action)
        << c.key << " " << c.mods.toInt() << " in " << c.contexts.size() << " contexts";
}

TEST(Keys, TheInnermostContextThatBindsAKeystrokeWins) {
  Keymap map = bound();
  ASSERT_TRUE(map.route(Keystroke::from_qt(Qt::Key_Up, {}), kEditor));
  auto inner = Binding::make("up", Action::PreviousField, Context::KespEditor);
  ASSERT_TRUE(inner);
  map.add(*inner);
  EXPECT_EQ(routed(map, Qt::Key_Up, {}, kEditor), "kesp_editor::PreviousField");
  EXPECT_EQ(routed(map, Qt::Key_Up, {}, kMain), "kesp_rows::SelectPreviousRow");
}

TEST(Keys, TheProcessKeymapHoldsTheElevenBindingsOnce) {
  ASSERT_TRUE(bind_all());
  ASSERT_TRUE(bind_all());
  EXPECT_EQ(keymap().bindings(), bound().bindings());
}

}  // namespace
}  // namespace kesp::ui::keys
