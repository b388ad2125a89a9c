// The row menus of kesp-ui in this process against a real kesp-service on the memory backend:
// opened on the rules page by a right click and by the keys, placed by the pointer or beside the
// row, closed by Escape or a press outside, and their entries sending the writes, filling the
// clipboard and opening the editor. A QML warning fails the test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

using namespace std::chrono_literals;
using e2e::pause_for;
using e2e::wait_until;

class UiRowMenu : public e2e::RulesListTest {
 protected:
  static constexpr const char* kPipe = "km";

  void SetUp() override {
    start_service({.pipe = kPipe, .programs = {"Tools/app.exe"}});
    for (const char* name : {"first", "second"})
      ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                                name, "--program", "C:\\Tools\\app.exe"}),
                0);
  }

  void start() {
    launch(kPipe, Page::Rules, {});
    ASSERT_NE(app_, nullptr);
    app_->use_path_actions([this](std::string_view p) { shown_.emplace_back(p); },
                           [this](std::string_view t) { copied_.emplace_back(t); });
    ASSERT_TRUE(wait_until([&] { return loaded() && !app_->rules_loading(); }, 10s));
    frame();
  }

  // A press and release of the right button at `offset` from the item's top-left corner; where
  // that lies in the window.
  QPointF right_click(const std::string& name, QPointF offset) {
    QQuickItem* target = item(name);
    EXPECT_NE(target, nullptr) << name;
    if (target == nullptr) return {};
    const QPointF at = target->mapToScene(offset);
    QQuickWindow* window = main_window();
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QGuiApplication::sendEvent(window, &release);
    frame();
    return at;
  }

  // The shown entries as "label" with "(off)" for a disabled one, "-" a separator, and a
  // submenu's items in brackets.
  [[nodiscard]] std::string menu_text() {
    std::string out;
    for (int i = 0;; ++i) {
      QQuickItem* line = item("row-menu-entry-" + std::to_string(i));
      if (line == nullptr) break;
      if (!out.empty()) out += " | ";
      if (line->property("separator").toBool()) {
        out += "-";
        continue;
      }
      out += line->property("text").toString().toStdString();
      if (!line->property("enabled_").toBool()) out += "(off)";
    }
    return out;
  }

  [[nodiscard]] std::string submenu_text(int entry) {
    std::string out;
    for (int i = 0;; ++i) {
      QQuickItem* line = item("row-menu-sub-" + std::to_string(entry) + "-" + std::to_string(i));
      if (line == nullptr) break;
      if (!out.empty()) out += " | ";
      out += line->property("text").toString().toStdString();
      if (!line->property("enabled_").toBool()) out += "(off)";
    }
    return out;
  }

  // The position of the entry labelled `label`; -1 when none is shown.
  [[nodiscard]] int entry_at(const std::string& label) {
    for (int i = 0;; ++i) {
      QQuickItem* line = item("row-menu-entry-" + std::to_string(i));
      if (line == nullptr) return -1;
      if (line->property("text").toString().toStdString() == label) return i;
    }
  }

  bool choose(const std::string& label) {
    const int at = entry_at(label);
    if (at < 0) return false;
    const bool done = click("row-menu-entry-" + std::to_string(at));
    frame();
    return done;
  }

  [[nodiscard]] bool menu_shown() { return shown("row-menu-layer"); }

  std::vector<std::string> shown_;
  std::vector<std::string> copied_;
};

TEST_F(UiRowMenu, RightClickSelectsTheRuleAndItsEntriesRun) {
  start();
  const QString first = service_->rule_id("first");
  const QString second = service_->rule_id("second");
  ASSERT_FALSE(second.isEmpty());
  ASSERT_NE(item("rule-row-1"), nullptr);
  const std::string second_name = item("rule-row-1")->property("text").toString().toStdString();
  const std::string other_name = second_name == "first" ? "second" : "first";
  const QString row_id = second_name == "first" ? first : second;

  const QPointF at = right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(menu_shown());
  EXPECT_EQ(app_->selected_rule(), row_id.toStdString());
  QQuickItem* box = item("row-menu");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->mapToScene({0, 0}), at);
  EXPECT_EQ(menu_text(),
            "Allow(off) | Block | Enable(off) | Disable | - | Properties | Edit\u2026 | Create "
            "duplicate\u2026 | Delete | - | Open file location | Check this file | - | Copy");
  const int copy = entry_at("Copy");
  ASSERT_TRUE(click("row-menu-entry-" + std::to_string(copy)));
  frame();
  EXPECT_EQ(submenu_text(copy), "Name | Program path | Whole rule");

  // A disabled entry cannot be chosen; a press outside closes the menu and sends nothing.
  ASSERT_TRUE(choose("Allow"));
  EXPECT_TRUE(menu_shown());
  right_click("rule-row-0", {5, 5});
  EXPECT_NE(app_->selected_rule(), row_id.toStdString());
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(click("header"));
  frame();
  EXPECT_FALSE(menu_shown());

  // Block sends the one-field change and says so.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose("Block"));
  EXPECT_FALSE(menu_shown());
  ASSERT_TRUE(wait_until([&] {
    return text("notice") == "Rule '" + second_name + "' now blocks.";
  })) << text("notice");
  EXPECT_EQ(service_->json({"rules", "show", row_id}).object()["action"].toString(), "block");

  // Copy ▸ Whole rule: the twelve fields, tab-separated.
  ASSERT_TRUE(wait_until([&] {
    frame();
    return text("rule-row-1") == second_name;
  }));
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(click("row-menu-entry-" + std::to_string(entry_at("Copy"))));
  frame();
  ASSERT_TRUE(click("row-menu-sub-" + std::to_string(entry_at("Copy")) + "-2"));
  frame();
  ASSERT_EQ(copied_.size(), 1u);
  EXPECT_EQ(std::count(copied_[0].begin(), copied_[0].end(), '\t'), 11) << copied_[0];
  EXPECT_TRUE(copied_[0].starts_with(second_name + "\tOut\tBlock\tenabled\t")) << copied_[0];
  EXPECT_EQ(text("notice"), "Copied to the clipboard.");

  // Open file location goes to Explorer with the program.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose("Open file location"));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "C:\\Tools\\app.exe");

  // Create duplicate… opens a new rule named after it.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose("Create duplicate\u2026"));
  ASSERT_TRUE(app_->rule_editor().has_value());
  EXPECT_EQ(app_->rule_editor()->title, "New rule");
  EXPECT_EQ(app_->input_text(app_->input(app::KespApp::Input::RuleName)), second_name + " (copy)");
  app_->close_editor();
  frame();

  // Delete: the first choice arms and hints, a second within 4 s deletes.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose("Delete"));
  EXPECT_EQ(text("notice"),
            "Choose \"Delete\" again within 4 seconds to confirm (" + second_name + ").");
  EXPECT_EQ(text("rule-delete"), "Confirm delete");
  pause_for(200ms);
  EXPECT_FALSE(service_->rule_id(QString::fromStdString(second_name)).isEmpty());
  clock_.advance(1s);
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose("Delete"));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "Rule '" + second_name + "' deleted."; }))
      << text("notice");
  EXPECT_TRUE(service_->rule_id(QString::fromStdString(second_name)).isEmpty());
  EXPECT_FALSE(service_->rule_id(QString::fromStdString(other_name)).isEmpty());
}

TEST_F(UiRowMenu, KeysOpenTheMenuBesideTheSelectedRow) {
  start();
  // Nothing without a selection.
  EXPECT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier));
  frame();
  EXPECT_FALSE(menu_shown());

  ASSERT_TRUE(click("rule-row-0"));
  frame();
  ASSERT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier));
  frame();
  ASSERT_TRUE(menu_shown());
  // A row in the upper half: the menu's top-left corner just above the row's bottom edge.
  QQuickItem* row = item("rule-row-0");
  QQuickItem* box = item("row-menu");
  ASSERT_NE(row, nullptr);
  ASSERT_NE(box, nullptr);
  const QPointF corner = row->mapToScene({0, 0});
  EXPECT_EQ(box->mapToScene({0, 0}), QPointF(corner.x() + 24, corner.y() + row->height() - 4));
  EXPECT_EQ(menu_text().substr(0, 17), "Allow(off) | Bloc");

  // Escape closes it and gives the keys back to the tables; the menu key opens it again.
  press(Qt::Key_Escape);
  frame();
  EXPECT_FALSE(menu_shown());
  EXPECT_TRUE(item("main-view")->hasActiveFocus());
  ASSERT_TRUE(press(Qt::Key_Menu));
  frame();
  EXPECT_TRUE(menu_shown());
  ASSERT_TRUE(choose("Disable"));
  ASSERT_TRUE(wait_until([&] { return text("notice").ends_with("' disabled."); }))
      << text("notice");

  // Not while an editor is open.
  ASSERT_TRUE(click("rule-new"));
  frame();
  press(Qt::Key_F10, Qt::ShiftModifier);
  frame();
  EXPECT_FALSE(menu_shown());
}

}  // namespace
}  // namespace kesp::ui
