// The keyboard, the focus ring and the editor dialog in kesp-ui, in this process against a real
// kesp-service on the memory backend: Enter and Space press what holds the focus, Enter opens the
// selected row, both editors' Tab cycles reach every control in reading order, the focus ring
// shows on a filled button (kept as BIN/../ui-shots/focus-ring-filled.png), a search that hides
// the selected rule empties its details, the header's profile buttons stay where they are when
// the return label comes, and an editor's error marks every bad field without moving Save (kept
// as editor-errors-*.png).

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

using namespace std::chrono_literals;

using e2e::kBin;
using e2e::wait_until;
using Input = app::KespApp::Input;

class UiKeyboard : public e2e::AppTest {
 protected:
  static constexpr const char* kPipe = "kk";

  void SetUp() override {
    start_service({.pipe = kPipe});
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
  }
  void add_rule(const QString& name) {
    ASSERT_EQ(
        service_->kesp({"rules", "add", "--name", name, "--direction", "out", "--action", "allow"}),
        0)
        << name.toStdString();
  }
  void start(Page page) {
    launch(kPipe, page, {});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded() && !app_->rules_page().rules_loading(); }, 10s));
    frame();
  }
  // The item as Tab would leave it: focused, with its ring.
  void tab_focus(const std::string& name) {
    QQuickItem* i = item(name);
    ASSERT_NE(i, nullptr) << name;
    i->forceActiveFocus(Qt::TabFocusReason);
    frame();
  }
  [[nodiscard]] std::string focused() const {
    const QQuickItem* i = main_window()->activeFocusItem();
    return i != nullptr ? i->objectName().toStdString() : std::string("<nothing>");
  }
  // The item's box in window coordinates.
  [[nodiscard]] QRectF box(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
  }
  // Tab (or Shift+Tab) `n` times; the element ids the focus went to.
  std::vector<std::string> tabs(int n, bool backward = false) {
    std::vector<std::string> seen;
    for (int i = 0; i < n; ++i) {
      press(backward ? Qt::Key_Backtab : Qt::Key_Tab,
            backward ? Qt::ShiftModifier : Qt::NoModifier);
      frame();
      seen.push_back(focused());
    }
    return seen;
  }
};

TEST_F(UiKeyboard, EnterAndSpacePressTheFocusedButtonChipOrSwitch) {
  start(Page::Rules);
  using Filter = logic::RuleFilter;
  struct Case {
    Page page;
    std::string id;
    int key;
    std::function<bool()> done;
  };
  const std::vector<Case> cases = {
      {Page::Rules, "dir-in", Qt::Key_Return,
       [&] { return app_->rules_page().rule_filter().direction == Filter::Direction::In; }},
      {Page::Rules, "dir-out", Qt::Key_Enter,
       [&] { return app_->rules_page().rule_filter().direction == Filter::Direction::Out; }},
      {Page::Rules, "dir-any", Qt::Key_Space,
       [&] { return app_->rules_page().rule_filter().direction == Filter::Direction::Any; }},
      {Page::Rules, "rule-new", Qt::Key_Return,
       [&] { return app_->editors().rule_editor().has_value(); }},
      {Page::Alerts, "alerts-all", Qt::Key_Return,
       [&] { return app_->alerts_page().show_acknowledged(); }},
      {Page::Alerts, "alerts-all", Qt::Key_Space,
       [&] { return !app_->alerts_page().show_acknowledged(); }},
  };
  for (const Case& c : cases) {
    if (app_->page() != c.page) {
      app_->show_page(c.page);
      frame();
    }
    tab_focus(c.id);
    ASSERT_EQ(focused(), c.id);
    press(c.key);
    EXPECT_TRUE(wait_until(c.done, 3s)) << c.id << " key " << c.key;
    if (app_->editor_open()) press(Qt::Key_Escape);
    frame();
  }
}

TEST_F(UiKeyboard, EnterOnTheSelectedRowOpensIt) {
  add_rule("alpha");
  start(Page::Rules);
  const auto row = app_->rules_page().position(service_->rule_id("alpha").toStdString());
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(scroll_to("rule-row-" + std::to_string(*row)));
  ASSERT_TRUE(click("rule-row-" + std::to_string(*row)));
  frame();
  ASSERT_TRUE(app_->selected_rule().has_value());
  tab_focus("main-view");
  press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return app_->editors().rule_editor().has_value(); }));
  EXPECT_EQ(app_->editors().rule_editor()->target->id, *app_->selected_rule());
  frame();
  EXPECT_EQ(focused(), "r-name");
}

TEST_F(UiKeyboard, EnterOnABlockedOrChangeLogRowOpensWhatItIsAbout) {
  add_rule("alpha");
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443"}), 0);
  start(Page::Blocked);
  struct Case {
    Page page;
    std::string row;
    std::function<bool()> opened;
  };
  const std::vector<Case> cases = {
      // A blocked program: the editor of a new rule for it, as the menu's "Customize and create…".
      {Page::Blocked, "blocked-row-0",
       [&] {
         return app_->editors().rule_editor().has_value() &&
                app_->input_text(app_->input(Input::RuleProgram)) == "C:\\Tools\\app.exe";
       }},
      // A change-log entry about a rule: that rule in the rules page's details.
      {Page::Audit, "audit-row-0",
       [&] {
         return app_->page() == Page::Rules &&
                app_->selected_rule() == service_->rule_id("alpha").toStdString();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    app_->show_page(c.page);
    ASSERT_TRUE(reload_until([&] { return shown(c.row); }));
    ASSERT_TRUE(click(c.row));
    frame();
    ASSERT_TRUE(app_->selected_row().has_value());
    tab_focus("main-view");
    press(Qt::Key_Return);
    EXPECT_TRUE(wait_until(c.opened));
    if (app_->editor_open()) press(Qt::Key_Escape);
    frame();
  }
}

TEST_F(UiKeyboard, BothEditorsTabCyclesReachEveryControlInReadingOrder) {
  start(Page::Rules);
  ASSERT_TRUE(click("rule-new"));
  frame();
  ASSERT_EQ(focused(), "r-name");
  const std::vector<std::string> rule_cycle = {
      "r-dir-out",          "r-dir-in",   "r-act-allow",   "r-act-block",
      "r-program",          "r-protocol", "r-local-ports", "r-remote-ports",
      "r-remote-addresses", "r-service",  "r-description", "r-save",
      "r-cancel",           "r-name"};
  EXPECT_EQ(tabs(14), rule_cycle);
  EXPECT_EQ(tabs(2, true), (std::vector<std::string>{"r-cancel", "r-save"}));

  // The choices change from the keys: Space on Inbound, Enter on Block. The ring shows on each.
  tabs(1);  // r-cancel
  tabs(1);  // r-name
  tabs(2);  // r-dir-in
  ASSERT_EQ(focused(), "r-dir-in");
  EXPECT_TRUE(item("r-dir-in")->property("visualFocus").toBool());
  press(Qt::Key_Space);
  tabs(2);  // r-act-block
  ASSERT_EQ(focused(), "r-act-block");
  press(Qt::Key_Return);
  frame();
  EXPECT_EQ(app_->editors().rule_editor()->direction, core::model::Direction::In);
  EXPECT_EQ(app_->editors().rule_editor()->action, core::model::Action::Block);
  // Enter on Cancel closes the editor.
  for (int i = 0; i < 20 && focused() != "r-cancel"; ++i) tabs(1);
  ASSERT_EQ(focused(), "r-cancel");
  press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return !app_->editor_open(); }));

  app_->show_page(Page::Wildcards);
  frame();
  ASSERT_TRUE(click("wildcard-new"));
  frame();
  ASSERT_EQ(focused(), "wc-name");
  const std::vector<std::string> wildcard_cycle = {
      "wc-dir-out",     "wc-dir-in",  "wc-act-allow", "wc-act-block", "wc-priority", "wc-pattern",
      "wc-description", "wc-enabled", "wc-save",      "wc-cancel",    "wc-name"};
  EXPECT_EQ(tabs(11), wildcard_cycle);
  // The enabled box answers Space and Enter, and shows the ring.
  tabs(3, true);  // back by wc-cancel and wc-save to wc-enabled
  ASSERT_EQ(focused(), "wc-enabled");
  press(Qt::Key_Space);
  frame();
  EXPECT_FALSE(app_->editors().wildcard_editor()->enabled);
  press(Qt::Key_Enter);
  frame();
  EXPECT_TRUE(app_->editors().wildcard_editor()->enabled);
  bool ring = false;
  for (QQuickItem* child : item("wc-enabled")->childItems())
    if (child->objectName() == "focus-mark") ring = child->isVisible();
  EXPECT_TRUE(ring);
}

TEST_F(UiKeyboard, TheFocusRingShowsOnAFilledButton) {
  start(Page::Rules);
  QDir().mkpath(kBin + "/../ui-shots");
  for (const std::string& id : {std::string("profile-medium"), std::string("dir-any")}) {
    ASSERT_TRUE(wait_until([&] { return shown(id); }));
    tab_focus(id);
    frame();
    const QImage shot = main_window()->grabWindow();
    if (id == "profile-medium") shot.save(kBin + "/../ui-shots/focus-ring-filled.png");
    const QRectF b = box(id);
    const int y = static_cast<int>(b.center().y());
    const QColor fill = shot.pixelColor(static_cast<int>(b.center().x()), y + 8);
    // Beside its left edge: the ring apart from the fill, not a wider button of the same colour.
    // (A button may lie at a half pixel: the pixel left of `x` is the one below x - 0.5.)
    const auto left_of = [&](double by) {
      return shot.pixelColor(static_cast<int>(std::floor(b.left() - by - 0.5)), y);
    };
    EXPECT_NE(left_of(0).rgb(), fill.rgb()) << id;
    EXPECT_NE(left_of(2).rgb(), left_of(0).rgb()) << id;
    EXPECT_NE(left_of(2).rgb(), left_of(7).rgb()) << id;
  }
}

TEST_F(UiKeyboard, ASearchThatHidesTheSelectedRuleEmptiesTheDetails) {
  add_rule("ZZZ Adobe Updater");
  add_rule("crashreporter one");
  add_rule("crashreporter two");
  start(Page::Rules);
  const auto row =
      app_->rules_page().position(service_->rule_id("ZZZ Adobe Updater").toStdString());
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(scroll_to("rule-row-" + std::to_string(*row)));
  ASSERT_TRUE(click("rule-row-" + std::to_string(*row)));
  frame();
  ASSERT_TRUE(shown("rule-details"));
  ASSERT_TRUE(shown("rule-edit"));
  fill("rule-search", "crashreporter");
  frame();
  EXPECT_EQ(app_->rules_page().rule_rows().size(), 2u);
  EXPECT_FALSE(app_->selected_rule().has_value());
  EXPECT_TRUE(shown("rule-details-empty"));
  for (const char* button : {"rule-edit", "rule-toggle", "rule-delete"})
    EXPECT_FALSE(shown(button) && enabled(button)) << button;
}

TEST_F(UiKeyboard, TheProfileButtonsStayWhereTheyAreWhenTheReturnLabelComes) {
  start(Page::Overview);
  const std::vector<std::string> buttons = {"profile-high", "profile-medium", "profile-low",
                                            "profile-off"};
  ASSERT_TRUE(wait_until([&] { return shown("profile-medium"); }));
  ASSERT_FALSE(shown("profile-return"));
  std::vector<QRectF> before;
  for (const auto& b : buttons) before.push_back(box(b));
  ASSERT_EQ(service_->kesp({"profile", "set", "low", "--for", "15m"}), 0);
  ASSERT_TRUE(reload_until([&] { return shown("profile-return"); }));
  frame();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(box(buttons[i]), before[i]) << buttons[i];
    EXPECT_FALSE(box("profile-return").intersects(box(buttons[i]))) << buttons[i];
  }
}

TEST_F(UiKeyboard, AnEditorsErrorsMarkEveryBadFieldAndLeaveSaveWhereItWas) {
  start(Page::Rules);
  struct Case {
    std::string open;
    std::string save;
    std::vector<std::pair<std::string, QString>> fills;
    std::vector<std::string> marked;
  };
  const std::vector<Case> cases = {
      {"rule-new",
       "r-save",
       {{"r-name", ""}, {"r-protocol", "tcpx"}},
       {"field-error-name", "field-error-protocol"}},
      {"wildcard-new",
       "wc-save",
       {{"wc-name", " "}, {"wc-pattern", ""}, {"wc-priority", "99999999999"}},
       {"wc-error-name", "wc-error-pattern", "wc-error-priority"}},
  };
  for (const Case& c : cases) {
    app_->show_page(c.open == "rule-new" ? Page::Rules : Page::Wildcards);
    frame();
    ASSERT_TRUE(click(c.open));
    frame();
    for (const auto& [field, value] : c.fills) fill(field, value);
    frame();
    frame();
    const QRectF save = box(c.save);
    ASSERT_TRUE(click(c.save));
    frame();
    frame();
    for (const auto& id : c.marked) EXPECT_TRUE(shown(id)) << id;
    EXPECT_EQ(box(c.save), save) << c.save;
    QDir().mkpath(kBin + "/../ui-shots");
    main_window()->grabWindow().save(
        kBin + QString("/../ui-shots/editor-errors-%1.png").arg(QString::fromStdString(c.open)));
    press(Qt::Key_Escape);
    frame();
  }
}

}  // namespace
}  // namespace kesp::ui
