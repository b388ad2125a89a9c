// The keys as the window's key filter hands them over, performed on a main window's shell.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/keys/keys.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::keys {
namespace {

using app::KespApp;
using app::RowKey;
using runtime::testing::StateFixture;

// Context lists passed to handle. In the tests below Key_Escape is left alone under kMain but
// closes an open editor under kEditor.
constexpr Context kMain[] = {Context::KespMain};
// The main context stays in the list while the editor is open, and the row keys are still taken
// there, as the Tab test checks with Key_Down.
constexpr Context kEditor[] = {Context::KespEditor, Context::KespMain};

class KeyHandlingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bindings must exist before the first press; a failed assertion here keeps the test body
    // from running.
    ASSERT_TRUE(bind_all());
    core::api::RulesListResult list;
    for (const char* id : {"a", "b", "c"}) {
      core::api::RuleView r;
      r.id = id;
      r.name = id;
      list.items.push_back(r);
    }
    list.total = list.items.size();
    // The reply is scripted before the window is built, so the rules page's first load already
    // finds the three rows.
    f.service.set("rules.list", core::json::to_text(list));
    window = std::make_unique<KespApp>(f.services, f.bridge, Page::Rules);
    f.settle();
    ASSERT_EQ(window->keyboard().visible_row_keys().size(), 3u);
  }
  bool press(int key, Qt::KeyboardModifiers mods, std::span<const Context> contexts) {
    return handle(window->keyboard(), key, mods, contexts);
  }

  // Declared before the window and so destroyed after it: the window is built on this fixture's
  // services and bridge.
  StateFixture f;
  std::unique_ptr<KespApp> window;
};

TEST_F(KeyHandlingTest, TheRowKeysMoveTheSelectionAndOpenItsMenu) {
  EXPECT_TRUE(press(Qt::Key_Menu, {}, kMain));  // taken, though no row is selected
  EXPECT_FALSE(window->row_menus().request());
  EXPECT_TRUE(press(Qt::Key_Down, {}, kMain));
  EXPECT_EQ(window->selected_rule(), "a");
  // End jumps from a to c, Up steps back to b, and Home returns to a.
  EXPECT_TRUE(press(Qt::Key_End, {}, kMain));
  EXPECT_EQ(window->selected_rule(), "c");
  EXPECT_TRUE(press(Qt::Key_Up, {}, kMain));
  EXPECT_EQ(window->selected_rule(), "b");
  EXPECT_TRUE(press(Qt::Key_Home, {}, kMain));
  EXPECT_EQ(window->selected_rule(), "a");
  // Shift+F10 asks for the same menu as Key_Menu. With "a" selected there is now a row to open it
  // for.
  EXPECT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier, kMain));
  ASSERT_TRUE(window->row_menus().request());
  EXPECT_EQ(window->row_menus().request()->key, RowKey::rule("a"));
}

TEST_F(KeyHandlingTest, EscapeWithoutAnEditorIsPassedOn) {
  EXPECT_FALSE(press(Qt::Key_Escape, {}, kMain));
  window->open_editor(app::NewRule{});
  // Closing the editor hands the focus back to the main view, so the next Escape finds nothing to
  // close and is passed on.
  EXPECT_TRUE(press(Qt::Key_Escape, {}, kEditor));
  EXPECT_FALSE(window->editor_open());
  EXPECT_EQ(window->keyboard().focus(), KespApp::Focus::main_view());
  EXPECT_FALSE(press(Qt::Key_Escape, {}, kMain));
}

TEST_F(KeyHandlingTest, TabMovesBetweenTheEditorsFieldsAndIsNotOursOutsideIt) {
  using Input = KespApp::Input;
  EXPECT_FALSE(press(Qt::Key_Tab, {}, kMain));
  // Qt reports Shift+Tab as Key_Backtab with the Shift modifier still set.
  EXPECT_FALSE(press(Qt::Key_Backtab, Qt::ShiftModifier, kMain));
  EXPECT_EQ(window->keyboard().focus(), KespApp::Focus{});

  window->open_editor(app::NewRule{});
  // The fields form a ring: Backtab goes to the cancel control, and Tab from there comes round to
  // the rule's name.
  EXPECT_TRUE(press(Qt::Key_Backtab, Qt::ShiftModifier, kEditor));
  EXPECT_EQ(window->keyboard().focus(), KespApp::Focus::on_control("r-cancel"));
  EXPECT_TRUE(press(Qt::Key_Tab, {}, kEditor));
  EXPECT_EQ(window->keyboard().focus(), KespApp::Focus::on(Input::RuleName));
  // The row keys do nothing while the editor is open, but they are still taken.
  EXPECT_TRUE(press(Qt::Key_Down, {}, kEditor));
  EXPECT_FALSE(window->selected_rule());
}

TEST_F(KeyHandlingTest, UnboundKeysAreLeftToTheFocusedItem) {
  EXPECT_FALSE(press(Qt::Key_A, {}, kMain));
  // Modifiers are part of a binding: Down alone moves the selection, Ctrl+Down does not.
  EXPECT_FALSE(press(Qt::Key_Down, Qt::ControlModifier, kMain));
  EXPECT_FALSE(window->selected_rule());
}

}  // namespace
}  // namespace kesp::ui::keys
