// What a user meets in kesp-ui in this process against a real kesp-service on the memory backend,
// on the system's clock: each click-twice control falls back to its first label by itself, with
// the window's own status polls arriving, and acts on a second click within its window; the bell
// asks before dropping waiting decisions; the banner alone tells of a stopped service and its
// error goes once it is back; Page Up and Page Down; the network tables in a small window; a
// rule's firewall name broken between words and its program's path after a separator. Items are
// found by objectName.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
namespace api = core::api;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using e2e::pause_for;
using e2e::wait_until;

class UiConfirm : public e2e::RulesListTest {
 protected:
  static constexpr const char* kPipe = "kc";

  void SetUp() override {
    AppTest::start_service({.pipe = kPipe, .on_disk = false, .programs = {"Tools/app.exe"}});
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
    ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  }
  // On the system's clock: the labels fall back on the event loop's own timers.
  void start(Page page) {
    launch(kPipe, page, {.test_clock = false});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded(); }, 10s));
    frame();
  }
  [[nodiscard]] const api::StatusResult* status() const {
    return std::get_if<api::StatusResult>(&app_->status());
  }
  // NaN for an item not shown: no comparison holds, where a read through null would crash.
  [[nodiscard]] double opacity(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr ? i->opacity() : std::numeric_limits<double>::quiet_NaN();
  }
  bool text_becomes(const std::string& name, const std::string& want,
                    std::chrono::milliseconds limit = 10s) {
    return wait_until(
        [&] {
          frame();
          return text(name) == want;
        },
        limit);
  }
};

struct Control {
  const char* name;
  Page page;
  std::function<void()> prepare;
  std::string id;
  std::string first;
  std::string confirm;
  std::function<bool()> acted;
};

TEST_F(UiConfirm, EachClickTwiceControlFallsBackOnTimeAndActsOnASecondClick) {
  ASSERT_EQ(
      service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name", "mine"}),
      0);
  ASSERT_EQ(service_->kesp({"wildcards", "add", "C:\\Tools\\*.exe", "--name", "tools",
                            "--direction", "out", "--action", "allow", "--confirm-broad"}),
            0);
  ASSERT_EQ(service_->kesp({"lists", "add", "--name", "Mine", "https://lists.example.org/x.txt"}),
            0);
  for (int i = 1; i <= 5; ++i)
    ASSERT_EQ(service_->kesp(
                  {"dev", "inject", QString("C:\\Games\\g%1.exe").arg(i), "203.0.113.5", "443"}),
              0);
  const QString rule = service_->rule_id("mine");
  start(Page::Overview);
  ASSERT_TRUE(wait_until(
      [&] {
        pause_for(100ms);
        return status() != nullptr && status()->open_notifications == 5;
      },
      10s));

  const std::vector<Control> controls = {
      {"rule delete", Page::Rules,
       [&] {
         reload_rules();
         app_->select_row(app::RowKey::rule(rule.toStdString()));
       },
       "rule-delete", "Delete", "Confirm delete",
       [this] { return message() == "Rule 'mine' deleted."; }},
      {"wildcard delete",
       Page::Wildcards,
       {},
       "wildcard-delete-0",
       "Delete",
       "Confirm delete",
       [this] { return message().starts_with("Wildcard 'tools' deleted"); }},
      {"history clear",
       Page::Network,
       {},
       "net-clear",
       "Clear history…",
       "Confirm clear",
       [this] { return message() == "Network monitor history deleted."; }},
      {"list removal",
       Page::Lists,
       {},
       "",
       "Remove",
       "Confirm remove",
       [this] { return message() == "List removed."; }},
      {"bell",
       Page::Overview,
       {},
       "notifications-toggle",
       "",
       "Turn off and drop 5 waiting decisions?",
       [this] { return status() != nullptr && !status()->notifications_enabled; }},
      {"blocked Allow",
       Page::Blocked,
       {},
       "blocked-allow-0",
       "Allow",
       "Confirm allow",
       [this] { return message().starts_with("Allowed C:\\Games\\g"); }},
      {"profile Off",
       Page::Overview,
       {},
       "profile-off",
       "Off",
       "Confirm off",
       [this] { return status() != nullptr && status()->profile == core::model::Profile::Off; }},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.name);
    app_->show_page(c.page);
    if (c.prepare) c.prepare();
    std::string id = c.id;
    if (id.empty()) {
      // The user's list, among the built-in ones.
      ASSERT_TRUE(wait_until([&] { return app_->lists_page().lists().has_value(); }, 10s));
      const auto& items = app_->lists_page().lists()->items;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].name == "Mine") id = "list-remove-" + std::to_string(i);
      ASSERT_FALSE(id.empty());
    }
    ASSERT_TRUE(wait_until(
        [&] {
          frame();
          return shown(id) && enabled(id);
        },
        10s));
    ASSERT_EQ(text(id), c.first);

    ASSERT_TRUE(click(id));
    const auto clicked = Clock::now();
    frame();
    EXPECT_EQ(text(id), c.confirm);
    // Only the window's own polls (every 3 s) draw meanwhile: the label goes back 4 s after the
    // click, in the frame that follows, without waiting for the next poll.
    ASSERT_TRUE(wait_until([&] { return text(id) == c.first; },
                           std::chrono::duration_cast<std::chrono::milliseconds>(
                               4s + 500ms - (Clock::now() - clicked))))
        << text(id);
    EXPECT_GE(Clock::now() - clicked, 3900ms);
    EXPECT_FALSE(c.acted());

    // Twice within the window: it acts.
    ASSERT_TRUE(click(id));
    frame();
    ASSERT_EQ(text(id), c.confirm);
    ASSERT_TRUE(click(id));
    ASSERT_TRUE(wait_until([&] { return c.acted(); }, 10s)) << message();
  }
}

TEST_F(UiConfirm, TheBellTurnsNotificationsOffAtOnceWithNothingWaiting) {
  start(Page::Overview);
  ASSERT_TRUE(wait_until([&] { return shown("notifications-toggle"); }));
  ASSERT_TRUE(click("notifications-toggle"));
  ASSERT_TRUE(wait_until(
      [&] {
        pause_for(50ms);
        return status() != nullptr && !status()->notifications_enabled;
      },
      10s));
  EXPECT_EQ(text("notifications-toggle"), "");
  ASSERT_TRUE(click("notifications-toggle"));
  ASSERT_TRUE(wait_until(
      [&] {
        pause_for(50ms);
        return status() != nullptr && status()->notifications_enabled;
      },
      10s));
}

TEST_F(UiConfirm, TheBannerAloneTellsOfAStoppedServiceAndItsErrorGoesWhenItIsBack) {
  start(Page::Rules);
  service_->stop();
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return std::holds_alternative<logic::StatusFailed>(app_->status());
      },
      10s));
  // The pages ask and fail meanwhile.
  app_->show_page(Page::Alerts);
  app_->show_page(Page::Rules);
  pause_for(500ms);
  frame();
  EXPECT_TRUE(shown("hint-fix-0") || shown("hint-admin-0") || item("service-hints") != nullptr);
  EXPECT_FALSE(shown("notice")) << message();
  // An error of that time (a write refused while the service was away, say) stays visible...
  app_->set_status_message("Service not reachable: stale", true);
  frame();
  EXPECT_TRUE(shown("notice"));

  // ...until the first good poll.
  service_->start();
  ASSERT_TRUE(service_->ready());
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return loaded();
      },
      10s));
  frame();
  EXPECT_FALSE(shown("notice")) << message();
  EXPECT_FALSE(app_->status_message());
}

// While the service is away the figures stay, dimmed and marked as of their time; an answer
// again takes the mark away.
TEST_F(UiConfirm, TheOverviewMarksItsFiguresAsOldWhileTheServiceIsAway) {
  ASSERT_EQ(service_->kesp({"dev", "inject", "C:\\Apps\\one.exe", "203.0.113.9", "443"}), 0);
  start(Page::Overview);
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return text("tile-value-1") == "1";
      },
      15s));
  EXPECT_FALSE(shown("overview-stale"));
  EXPECT_EQ(opacity("overview-charts"), 1.0);

  service_->stop();
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return shown("overview-stale");
      },
      10s));
  EXPECT_TRUE(std::holds_alternative<logic::StatusFailed>(app_->status()));
  const std::string stale = text("overview-stale-text");
  EXPECT_TRUE(stale.starts_with("The service does not answer: these figures are from ")) << stale;
  EXPECT_TRUE(stale.ends_with(" and may be out of date.")) << stale;
  EXPECT_EQ(text("tile-value-1"), "1") << "the figures stay";
  EXPECT_LT(opacity("overview-charts"), 1.0);
  EXPECT_LT(opacity("overview-tiles"), 1.0);

  service_->start();
  ASSERT_TRUE(service_->ready());
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return !shown("overview-stale");
      },
      10s));
  EXPECT_EQ(opacity("overview-charts"), 1.0);
}

TEST_F(UiConfirm, PageUpAndPageDownMoveTheSelectionByTheRowsInView) {
  add_rules(kPipe, 80, 60s);
  start(Page::Rules);
  main_window()->resize(1024, 700);
  ASSERT_TRUE(wait_until(
      [&] {
        reload_rules();
        return app_->rules_page().rules().size() >= 80;
      },
      20s));
  frame();
  const std::size_t last = app_->keyboard().visible_row_keys().size() - 1;
  press(Qt::Key_Down);
  frame();
  frame();
  ASSERT_EQ(selected_row(), 0);
  QQuickItem* list = item("rules");
  QQuickItem* row = item("rule-row-0");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(row, nullptr);
  const int page = static_cast<int>(list->height() / row->height());
  ASSERT_GT(page, 3);
  struct Step {
    int key;
    int row;
  };
  const std::vector<Step> steps = {
      {Qt::Key_PageDown, page},
      {Qt::Key_PageDown, 2 * page},
      {Qt::Key_PageUp, page},
      {Qt::Key_End, static_cast<int>(last)},
      {Qt::Key_PageDown, static_cast<int>(last)},
      {Qt::Key_PageUp, static_cast<int>(last) - page},
      {Qt::Key_Home, 0},
      {Qt::Key_PageUp, 0},
  };
  for (const Step& s : steps) {
    press(s.key);
    frame();
    frame();
    EXPECT_EQ(selected_row(), s.row) << s.key;
    EXPECT_TRUE(selected_in_view()) << s.key;
  }
}

// Every column of both network tables lies within reach: inside the table, or reached by its
// sideways scroll.
TEST_F(UiConfirm, TheNetworkTablesKeepEveryColumnWithinReachInASmallWindow) {
  ASSERT_EQ(service_->kesp({"dev", "traffic", "C:\\Apps\\web.exe", "203.0.113.5", "443", "--sent",
                            "1000", "--received", "1500000", "--host", "example.org"}),
            0);
  start(Page::Network);
  for (const QSize size : {QSize(1024, 700), QSize(760, 520), QSize(1600, 1000)}) {
    SCOPED_TRACE(size.width());
    main_window()->resize(size);
    ASSERT_TRUE(wait_until(
        [&] {
          frame();
          return main_window()->width() == size.width() && shown("net-program-row-0") &&
                 shown("net-log-row-0");
        },
        15s));
    struct Table {
      const char* scroll;
      bool sideways;  // narrower than its columns at this size
      std::vector<std::string> columns;
    };
    const std::vector<Table> tables = {
        // Below 1240 px the tables stand one above the other, so the programs keep their columns
        // at every size.
        {"net-programs-scroll",
         false,
         {"net-program-label-0", "net-program-down-0", "net-program-up-0", "net-program-rate-0"}},
        {"net-log-scroll",
         size.width() < 1024,
         {"net-log-last-0", "net-log-program-0", "net-log-dir-0", "net-log-host-0",
          "net-log-port-0", "net-log-down-0", "net-log-up-0", "net-log-conn-0"}},
    };
    for (const Table& t : tables) {
      QQuickItem* scroll = item(t.scroll);
      ASSERT_NE(scroll, nullptr) << t.scroll;
      const qreal width = scroll->width();
      const qreal content = scroll->property("contentWidth").toReal();
      EXPECT_GE(content, width);
      // Each column can be scrolled into view whole.
      QQuickItem* inside = scroll->property("contentItem").value<QQuickItem*>();
      ASSERT_NE(inside, nullptr);
      for (const std::string& column : t.columns) {
        QQuickItem* cell = item(column);
        ASSERT_NE(cell, nullptr) << column;
        const QPointF in_content = cell->mapToItem(inside, QPointF(0, 0));
        EXPECT_GE(in_content.x(), 0) << column;
        EXPECT_LE(in_content.x() + cell->width(), content + 0.5) << column;
        EXPECT_LE(cell->width(), width) << column;
        EXPECT_GT(cell->width(), 8) << column;
        scroll->setProperty("contentX", std::clamp(in_content.x() - 4, 0.0, content - width));
        frame();
        const QPointF left = cell->mapToItem(scroll, QPointF(0, 0));
        EXPECT_TRUE(left.x() >= -0.5 && left.x() + cell->width() <= width + 0.5)
            << column << " in " << t.scroll << " of " << width << " (content " << content << ") at "
            << left.x();
      }
      scroll->setProperty("contentX", 0.0);
      // The programs keep their columns whole beside the log down to 1240 px and above it
      // below that; the log scrolls below 1024 px.
      EXPECT_EQ(content > width + 0.5, t.sideways) << t.scroll;
    }
    EXPECT_TRUE(shown("net-log-box"));
    EXPECT_GT(item("net-log-box")->width(), 200);
  }
}

// The firewall name wraps between words in the details pane; the bracketed id stays on one line,
// whatever the pane's width.
TEST_F(UiConfirm, AFirewallNameBreaksBetweenWordsNeverInsideItsId) {
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "allow the nightly build uploader of the team repository mirror"}),
            0);
  start(Page::Rules);
  reload_rules();
  const QString id =
      service_->rule_id("allow the nightly build uploader of the team repository mirror");
  const auto found =
      std::find_if(app_->rules_page().rules().begin(), app_->rules_page().rules().end(),
                   [&](const auto& r) { return r.id == id.toStdString(); });
  ASSERT_NE(found, app_->rules_page().rules().end());
  const auto& r = *found;
  app_->select_row(app::RowKey::rule(r.id));
  frame();
  QQuickItem* value = item("detail-value-Firewall name");
  ASSERT_NE(value, nullptr);
  const QString name = value->property("text").toString();
  ASSERT_EQ(name.toStdString(), r.firewall_name);
  const qsizetype open = name.lastIndexOf('[');
  ASSERT_GT(open, 0);
  const auto wrap = static_cast<QTextOption::WrapMode>(value->property("wrapMode").toInt());
  const QFont font = value->property("font").value<QFont>();
  QTextOption option;
  option.setWrapMode(wrap);
  for (int width = 110; width <= 420; width += 3) {
    QTextLayout layout(name, font);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      const qsizetype start = line.textStart();
      EXPECT_FALSE(start > open && start < name.size()) << width << ": a line starts at " << start;
    }
    layout.endLayout();
  }
  EXPECT_GT(value->property("lineCount").toInt(), 1) << value->width();
}

// The program a rule applies to breaks after a separator of its path in the details pane, never
// inside a folder's or the file's name.
TEST_F(UiConfirm, APathBreaksAfterItsSeparatorsInTheDetailsPane) {
  const std::string path =
      "C:\\Program Files\\Common Files\\Adobe\\Adobe Desktop Common\\ADS\\Adobe Desktop "
      "Service.exe";
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "adobe", "--program", QString::fromStdString(path)}),
            0);
  start(Page::Rules);
  reload_rules();
  const QString id = service_->rule_id("adobe");
  ASSERT_FALSE(id.isEmpty());
  app_->select_row(app::RowKey::rule(id.toStdString()));
  frame();
  ASSERT_EQ(text("detail-Applies to"), path);
  QQuickItem* value = item("detail-value-Applies to");
  ASSERT_NE(value, nullptr);
  const QString shown = value->property("text").toString();
  const auto wrap = static_cast<QTextOption::WrapMode>(value->property("wrapMode").toInt());
  const QFont font = value->property("font").value<QFont>();
  QTextOption option;
  option.setWrapMode(wrap);
  // Every folder's name and the file's fit in 200 px.
  for (int width = 200; width <= 420; width += 3) {
    QTextLayout layout(shown, font);
    layout.setTextOption(option);
    layout.beginLayout();
    std::string lines;
    bool inside = false;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      QString part = shown.mid(line.textStart(), line.textLength());
      part.remove(QChar(0x200B)).remove(QChar(0x2060)).replace(QChar(0x00A0), u' ');
      lines += "[" + part.toStdString() + "]";
      const qsizetype start = line.textStart();
      QString before = shown.left(start);
      before.remove(QChar(0x200B)).remove(QChar(0x2060));
      if (start > 0 && !before.endsWith(u'\\')) inside = true;
    }
    layout.endLayout();
    EXPECT_FALSE(inside) << width << ": " << lines;
  }
  EXPECT_GT(value->property("lineCount").toInt(), 1) << value->width();
}

}  // namespace
}  // namespace kesp::ui
