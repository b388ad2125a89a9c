// The row menus of kesp-ui in this process against a real kesp-service on the memory backend:
// opened on the rules page by a right click and by the keys, placed by the pointer or beside the
// row, closed by Escape or a press outside, and their entries sending the writes, filling the
// clipboard and opening the editor. A QML warning fails the test.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

using namespace std::chrono_literals;
using e2e::pause_for;
using e2e::wait_until;

class UiRowMenu : public e2e::RulesListTest {
 protected:
  static constexpr const char* kPipe = "km";

  void SetUp() override { start_service({}); }
  void start_service(QByteArray state) {
    AppTest::start_service(
        {.pipe = kPipe, .programs = {"Tools/app.exe", "Apps/tool.exe"}, .state = std::move(state)});
    for (const char* name : {"first", "second"})
      ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                                name, "--program", "C:\\Tools\\app.exe"}),
                0);
  }

  void start() {
    launch(kPipe, Page::Rules, {.bridge = e2e::recording_bridge(sent_)});
    ASSERT_NE(app_, nullptr);
    app_->use_path_actions([this](std::string_view p) { shown_.emplace_back(p); },
                           [this](std::string_view t) { copied_.emplace_back(t); });
    ASSERT_TRUE(wait_until([&] { return loaded() && !app_->rules_page().rules_loading(); }, 10s));
    frame();
  }

  [[nodiscard]] static bool menu_shown() { return open_menu() != nullptr; }
  // The open menu's top-left corner in the main window.
  [[nodiscard]] QPointF menu_corner() const {
    QMenu* menu = open_menu();
    if (menu == nullptr) return {-1, -1};
    return main_window()->mapFromGlobal(menu->geometry().topLeft().toPointF());
  }
  // Escape to the open menu, as the user presses it there.
  static void escape_menu() {
    QMenu* menu = open_menu();
    if (menu == nullptr) return;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &press);
    QCoreApplication::processEvents();
  }

  std::shared_ptr<e2e::Sent> sent_ = std::make_shared<e2e::Sent>();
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
  EXPECT_EQ(menu_corner(), at);
  EXPECT_EQ(menu_text(),
            "Allow(off) | Block | Enable(off) | Disable | - | Properties | Edit\u2026 | Create "
            "duplicate\u2026 | Delete | - | Open file location | Check this file | - | Copy "
            "\u25B8 [Name | Program path | Whole rule]");
  // Icons by what an entry does; the submenu "Copy" has its own.
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  std::string with_icons;
  for (QAction* a : menu->actions())
    if (!a->icon().isNull()) with_icons += a->text().toStdString() + ";";
  EXPECT_EQ(with_icons, "Allow;Block;Properties;Open file location;Check this file;Copy;");

  // A disabled entry cannot be chosen; a second menu replaces the first; a press outside closes
  // the menu and sends nothing.
  EXPECT_FALSE(choose({"Allow"}));
  EXPECT_TRUE(menu_shown());
  right_click("rule-row-0", {5, 5});
  EXPECT_NE(app_->selected_rule(), row_id.toStdString());
  ASSERT_TRUE(menu_shown());
  EXPECT_NE(open_menu(), menu);
  right_click("rule-row-1", {30, 10});
  {
    QMenu* shown = open_menu();
    ASSERT_NE(shown, nullptr);
    const QPoint outside(-20, -20);
    QMouseEvent press(QEvent::MouseButtonPress, outside, shown->mapToGlobal(outside),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(shown, &press);
  }
  ASSERT_TRUE(wait_until([&] { return !menu_shown(); }));
  EXPECT_FALSE(app_->row_menus().shown());

  // Block sends the one-field change and says so.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose({"Block"}));
  EXPECT_FALSE(menu_shown());
  ASSERT_TRUE(wait_until([&] {
    return text("notice") == "Rule '" + second_name + "' now blocks.";
  })) << text("notice");
  EXPECT_EQ(service_->json({"rules", "show", row_id}).object()["action"].toString(), "block");
  // At the revision the menu was opened on: the rule's first.
  {
    EXPECT_EQ(sent_->last_params_text("rules.update"),
              "{\"id\":\"" + row_id.toStdString() +
                  "\",\"patch\":{\"action\":\"block\"},\"expected_revision\":1,"
                  "\"reason\":\"via kesp-ui\"}");
  }

  // Copy ▸ Whole rule: the twelve fields, tab-separated.
  ASSERT_TRUE(wait_until([&] {
    frame();
    return text("rule-row-1") == second_name;
  }));
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose({"Copy", "Whole rule"}));
  ASSERT_EQ(copied_.size(), 1u);
  EXPECT_EQ(std::count(copied_[0].begin(), copied_[0].end(), '\t'), 11) << copied_[0];
  EXPECT_TRUE(copied_[0].starts_with(second_name + "\tOut\tBlock\tenabled\t")) << copied_[0];
  EXPECT_EQ(text("notice"), "Copied to the clipboard.");

  // Open file location goes to Explorer with the program.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose({"Open file location"}));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0], "C:\\Tools\\app.exe");

  // Create duplicate… opens a new rule named after it, and the editor takes the keys.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose({"Create duplicate\u2026"}));
  ASSERT_TRUE(app_->editors().rule_editor().has_value());
  EXPECT_EQ(app_->editors().rule_editor()->title, "New rule");
  EXPECT_EQ(app_->input_text(app_->input(app::KespApp::Input::RuleName)), second_name + " (copy)");
  EXPECT_EQ(app_->keyboard().focus(), app::KespApp::Focus::on(app::KespApp::Input::RuleName));
  frame();
  EXPECT_EQ(text("r-save"), "Create rule");
  app_->editors().close_editor();
  frame();

  // Delete: the first choice arms and hints, a second within 4 s deletes.
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose({"Delete"}));
  EXPECT_EQ(text("notice"),
            "Choose \"Delete\" again within 4 seconds to confirm (" + second_name + ").");
  frame();
  EXPECT_EQ(text("rule-delete"), "Confirm delete");
  pause_for(200ms);
  EXPECT_FALSE(service_->rule_id(QString::fromStdString(second_name)).isEmpty());
  clock_.advance(1s);
  right_click("rule-row-1", {30, 10});
  ASSERT_TRUE(choose({"Delete"}));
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
  ASSERT_NE(row, nullptr);
  const QPointF corner = row->mapToScene({0, 0});
  EXPECT_EQ(menu_corner(), QPointF(corner.x() + 24, corner.y() + row->height() - 4));
  EXPECT_EQ(menu_text().substr(0, 17), "Allow(off) | Bloc");

  // Escape closes it and gives the keys back to the tables; the menu key opens it again.
  escape_menu();
  ASSERT_TRUE(wait_until([&] { return !menu_shown(); }));
  EXPECT_TRUE(wait_until([&] { return item("main-view")->hasActiveFocus(); }));
  ASSERT_TRUE(press(Qt::Key_Menu));
  frame();
  EXPECT_TRUE(menu_shown());
  ASSERT_TRUE(choose({"Disable"}));
  ASSERT_TRUE(wait_until([&] { return text("notice").ends_with("' disabled."); }))
      << text("notice");

  // Not while an editor is open.
  ASSERT_TRUE(click("rule-new"));
  frame();
  press(Qt::Key_F10, Qt::ShiftModifier);
  frame();
  EXPECT_FALSE(menu_shown());
}

// The row of the rule with that name as the rules page draws it; empty when not drawn.
std::string row_of(const app::KespApp& app, const std::string& name) {
  const auto& rows = app.rules_page().rule_rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (app.rules_page().rules()[rows[i]].name == name) return "rule-row-" + std::to_string(i);
  return {};
}

// The guard reports at its next pass (within 30 s): one test for the reviewed, foreign and
// derived rules' menus.
TEST_F(UiRowMenu, ReviewsForeignAndDerivedRulesGetTheirOwnEntries) {
  start_service(e2e::kGuardEverySecond);
  ASSERT_EQ(service_->kesp({"guard", "on"}), 0);
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Other App"}), 0);
  // Its own folder: a program with rules of its own gets no derived rule.
  ASSERT_EQ(service_->kesp({"wildcards", "add", "C:\\Apps\\*.exe", "--name", "apps", "--direction",
                            "out", "--action", "allow", "--confirm-broad"}),
            0);
  start();
  ASSERT_TRUE(wait_until(
      [&] {
        reload_rules();
        app_->wildcards_page().load();
        pause_for(200ms);
        bool reviewed = false;
        bool derived = false;
        for (const auto& r : app_->rules_page().rules()) {
          reviewed |= r.name == "Other App" && r.review.has_value();
          derived |= r.origin == core::model::Origin::Wildcard;
        }
        return reviewed && derived && !app_->wildcards().empty();
      },
      45s))
      << [&] {
           std::string all;
           for (const auto& r : app_->rules_page().rules())
             all += r.name + (r.review ? "(review) " : " ") +
                    std::to_string(r.origin ? static_cast<int>(*r.origin) : -1) + " ";
           return all + " wildcards " + std::to_string(app_->wildcards().size());
         }();
  frame();

  // A pending review comes first; the foreign rule's changes are off, Properties and a copy of
  // it are not.
  std::string row = row_of(*app_, "Other App");
  ASSERT_FALSE(row.empty());
  right_click(row);
  const std::string foreign = menu_text();
  EXPECT_TRUE(
      foreign.starts_with("Accept (rule guard) | Disable (rule guard) | - | Allow(off) | "
                          "Block(off) | Enable(off) | Disable(off) | - | Properties | "
                          "Edit\u2026(off) | Create duplicate\u2026 | Delete(off)"))
      << foreign;
  ASSERT_TRUE(choose({"Accept (rule guard)"}));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "1 rule accepted."; }, 10s))
      << text("notice");

  // A derived rule leads to its wildcard, selected on the wildcards page.
  std::string derived_name;
  for (const auto& r : app_->rules_page().rules())
    if (r.origin == core::model::Origin::Wildcard) derived_name = r.name;
  row = row_of(*app_, derived_name);
  ASSERT_FALSE(row.empty());
  right_click(row);
  const std::string derived = menu_text();
  EXPECT_NE(derived.find("Properties | Edit\u2026(off)"), std::string::npos) << derived;
  EXPECT_NE(derived.find("Show wildcard"), std::string::npos) << derived;
  ASSERT_TRUE(choose({"Show wildcard"}));
  EXPECT_EQ(app_->page(), Page::Wildcards);
  ASSERT_TRUE(app_->selected_row().has_value());
  EXPECT_EQ(app_->selected_row()->kind(), app::RowKind::Wildcard);
  EXPECT_EQ(*app_->selected_row()->uuid(), app_->wildcards().front().id);
}

// Delete on one rule, then on another within 4 s: the second is armed, nothing is deleted.
TEST_F(UiRowMenu, ADeleteOfAnotherRuleArmsThatOne) {
  start();
  right_click(row_of(*app_, "first"));
  ASSERT_TRUE(choose({"Delete"}));
  right_click(row_of(*app_, "second"));
  ASSERT_TRUE(choose({"Delete"}));
  EXPECT_EQ(text("notice"), "Choose \"Delete\" again within 4 seconds to confirm (second).");
  pause_for(300ms);
  EXPECT_FALSE(service_->rule_id("first").isEmpty());
  EXPECT_FALSE(service_->rule_id("second").isEmpty());
  // After 4 s the choice arms again instead of deleting.
  clock_.advance(4100ms);
  right_click(row_of(*app_, "second"));
  ASSERT_TRUE(choose({"Delete"}));
  EXPECT_EQ(text("notice"), "Choose \"Delete\" again within 4 seconds to confirm (second).");
  pause_for(300ms);
  EXPECT_FALSE(service_->rule_id("second").isEmpty());
}

TEST_F(UiRowMenu, KeysOpenTheMenuInsideTheWindowBeforeAnyRowReportedItsPlace) {
  for (int i = 0; i < 30; ++i)
    ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "block", "--name",
                              QString("bulk %1").arg(i)}),
              0);
  start();
  // The last row lies below the view and has no delegate. Chosen there, no row ever left its
  // bounds: the menu opens at 30 % of the window each way, not in its corner.
  ASSERT_NE(item("rule-row-0"), nullptr);
  ASSERT_EQ(item("rule-row-34"), nullptr);
  const std::vector<app::RowKey> rows = app_->keyboard().visible_row_keys();
  ASSERT_EQ(rows.size(), 35u);
  app_->select_row(rows.back());
  frame();
  ASSERT_TRUE(press(Qt::Key_F10, Qt::ShiftModifier));
  frame();
  ASSERT_TRUE(menu_shown());
  const QQuickWindow* window = main_window();
  EXPECT_EQ(menu_corner(), QPointF(static_cast<int>(window->width() * 0.3),
                                   static_cast<int>(window->height() * 0.3)));
  escape_menu();
}

}  // namespace
}  // namespace kesp::ui
