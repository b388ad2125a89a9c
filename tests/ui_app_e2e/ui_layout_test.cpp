// How the pages of kesp-ui lay out long names in narrow and wide windows, in this process against
// a real kesp-service on the memory backend: the columns of each table stay apart, a page whose
// content does not fit scrolls, each bar of the overview's charts has its label under it, and a
// status line takes its place without moving what lies under it. Every page is also kept as a
// screenshot at 760×520, 1024×700 and 1600×1000 in BIN/../ui-shots.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
using namespace std::chrono_literals;

using e2e::wait_until;

const std::vector<QSize> kSizes = {QSize(760, 520), QSize(1024, 700), QSize(1600, 1000)};

const char* const kLongProgram =
    "C:\\Program Files\\Contoso Build Orchestrator\\contoso-build-orchestrator-agent-service.exe";

class UiLayout : public e2e::AppTest {
 protected:
  static constexpr const char* kPipe = "kl";

  void SetUp() override {
    start_service({.pipe = kPipe, .programs = {"Tools/app.exe"}});
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
    ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  }
  void TearDown() override {
    AppTest::TearDown();
    qunsetenv("KESP_DRIVES");
  }
  void kesp(const QStringList& args) {
    ASSERT_EQ(service_->kesp(args), 0) << args.join(' ').toStdString();
  }
  void start(Page page) {
    launch(kPipe, page, {});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded(); }, 10s));
    frame();
  }
  bool resize(QSize size) {
    main_window()->resize(size);
    return wait_until(
        [&] {
          frame();
          return main_window()->width() == size.width() && main_window()->height() == size.height();
        },
        10s);
  }
  void shot(const std::string& name, QSize size) {
    keep_shot(name + "-" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
  }
  // The list shows its first row at its top (rows that came above move its origin).
  [[nodiscard]] static bool at_top(const QQuickItem* list) {
    return list->property("contentY").toDouble() <= list->property("originY").toDouble() + 0.5;
  }
  // The item's box in window coordinates.
  [[nodiscard]] QRectF box(const std::string& name) const {
    QQuickItem* i = item(name);
    if (i == nullptr) return {};
    return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
  }
};

TEST_F(UiLayout, BlockedPageShots) {
  kesp({"dev", "inject", kLongProgram, "203.0.113.5", "443"});
  kesp({"dev", "inject", "C:\\Tools\\app.exe", "203.0.113.6", "443", "--ago", "1h"});
  start(Page::Blocked);
  ASSERT_TRUE(reload_until([&] {
    return app_->blocked_page().blocked() && app_->blocked_page().blocked()->items.size() == 2;
  }));
  for (const QSize size : kSizes) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("blocked", size);
    for (int i = 0; i < 2; ++i) {
      const std::string at = std::to_string(i);
      // The name ends before what stands right of it.
      EXPECT_LE(box("blocked-name-" + at).right(), box("blocked-age-" + at).left()) << i;
      EXPECT_LE(box("note-name-" + at).right(), box("note-signature-" + at).left()) << i;
      EXPECT_GT(box("blocked-name-" + at).width(), 40) << i;
      EXPECT_GT(box("note-name-" + at).width(), 40) << i;
    }
    // The long name is cut; the short one is whole.
    const QRectF whole = box("blocked-name-1");
    EXPECT_GE(whole.width() + 0.5, item("blocked-name-1")->implicitWidth());
  }
  // With more programs waiting, a short window still shows some blocked connections whole.
  for (int i = 0; i < 4; ++i)
    kesp({"dev", "inject", QString("C:\\Tools\\waiting-%1.exe").arg(i), "203.0.113.9", "443"});
  ASSERT_TRUE(resize(kSizes[2]));
  ASSERT_TRUE(reload_until([&] {
    return app_->blocked_page().blocked() && app_->blocked_page().blocked()->items.size() == 6;
  }));
  for (const QSize size : kSizes) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("blocked-many", size);
    EXPECT_GE(item("blocked-list")->height(), 3 * item("blocked-row-0")->height()) << "blocked";
    EXPECT_GE(item("notification-list")->height(), item("note-row-0")->height()) << "waiting";
    // A short name that came with a later reply is whole, as the first ones are.
    for (const char* name : {"blocked-name-0", "note-name-1"})
      EXPECT_FALSE(item(name)->property("truncated").toBool()) << text(name);
  }
  // The More-actions menu by the right edge opens whole inside the window, its tip hidden.
  ASSERT_TRUE(resize(kSizes[0]));
  ASSERT_TRUE(click("note-more-0"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return shown("note-menu-0-0");
  }));
  e2e::pause_for(200ms);
  shot("blocked-menu", kSizes[0]);
  for (int i = 0; item("note-menu-0-" + std::to_string(i)) != nullptr; ++i) {
    const std::string entry = "note-menu-0-" + std::to_string(i);
    const QRectF r = box(entry);
    EXPECT_GE(r.left(), 0) << entry;
    EXPECT_LE(r.right(), main_window()->width()) << entry;
    EXPECT_GE(r.width() + 0.5, item(entry)->implicitWidth()) << entry;
  }
  QQuickItem* more = item("note-more-0");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(more->property("menuOpen").toBool());
}

// A newly blocked program, its waiting box and its new top row, leave the row under a resting
// pointer where it is: the pointer stays on the program it rested on. Shots before and after.
TEST_F(UiLayout, ANewBlockedProgramLeavesTheRowUnderThePointerInPlace) {
  // Earlier programs without a question, so that the waiting box opens with the new one.
  kesp({"notifications", "off"});
  for (int i = 0; i < 8; ++i)
    kesp({"dev", "inject", QString("C:\\Tools\\earlier-%1.exe").arg(i), "203.0.113.9", "443",
          "--ago", QString("%1m").arg(10 + i)});
  start(Page::Blocked);
  const QSize size = kSizes[1];
  ASSERT_TRUE(resize(size));
  const auto records = [&] {
    const auto& held = app_->blocked_page().blocked();
    return held ? held->items.size() : std::size_t{0};
  };
  ASSERT_TRUE(reload_until([&] { return records() == 8 && shown("blocked-row-3"); }));
  kesp({"notifications", "on"});  // once the service took every earlier one in
  ASSERT_FALSE(shown("notification-box"));
  frame();
  // The pointer rests on the time column of the fourth row (clear of its hover card).
  e2e::hover(item("blocked-age-3"), true);
  frame();
  const std::string name = text("blocked-name-3");
  const QRectF before = box("blocked-row-3");
  shot("blocked-before-new", size);

  kesp({"dev", "inject", "C:\\Tools\\newcomer.exe", "203.0.113.5", "443"});
  ASSERT_TRUE(reload_until([&] { return records() == 9 && shown("notification-box"); }));
  frame();
  frame();
  shot("blocked-after-new", size);
  // The same program's row, now one further down the list, where the pointer left it.
  EXPECT_EQ(text("blocked-name-4"), name);
  const QRectF after = box("blocked-row-4");
  EXPECT_NEAR(after.top(), before.top(), 0.5) << "moved by " << after.top() - before.top();
  // The newcomer is announced, and there to be seen once the pointer leaves the list.
  EXPECT_TRUE(shown("blocked-newer"));
  e2e::hover(item("blocked-list"), false);
  ASSERT_TRUE(wait_until([&] {
    frame();
    return at_top(item("blocked-list"));
  }));
  EXPECT_EQ(text("blocked-name-0"), "newcomer.exe");
  EXPECT_FALSE(shown("blocked-newer"));

  // Each row shows the decision in force before the connection, clear of the time column.
  kesp({"rules", "add", "--name", "block earlier-1.exe", "--direction", "out", "--action", "block",
        "--program", "C:\\Tools\\earlier-1.exe"});
  kesp({"rules", "add", "--name", "earlier-2.exe for an hour", "--direction", "out", "--action",
        "allow", "--program", "C:\\Tools\\earlier-2.exe", "--for", "1h"});
  kesp({"dev", "foreign-rule", "Contoso policy for earlier-3", "--program",
        "C:\\Tools\\earlier-3.exe", "--outbound", "--block"});
  ASSERT_TRUE(reload_until([&] {
    return shown("blocked-decision-2") && shown("blocked-decision-3") &&
           shown("blocked-decision-4");
  }));
  for (const QSize s : {kSizes[0], kSizes[1]}) {
    ASSERT_TRUE(resize(s));
    shot("blocked-decisions", s);
    for (int i = 2; i <= 4; ++i) {
      const std::string at = std::to_string(i);
      EXPECT_LE(box("blocked-decision-" + at).right(), box("blocked-age-" + at).left()) << i;
      EXPECT_LE(box("blocked-decision-" + at).right(), box("blocked-detail-" + at).left()) << i;
      EXPECT_GT(box("blocked-decision-" + at).width(), 100) << i;
    }
  }
  EXPECT_EQ(text("blocked-allow-2"), "Replace rule");
  EXPECT_EQ(text("blocked-allow-3"), "Allow for good");
  EXPECT_FALSE(enabled("blocked-allow-4"));
}

// A program blocked with several others at once, the waiting box they open and the hint that goes
// as notifications come on: the row under a resting pointer stays where it was, the pointer
// still on the list; once the pointer leaves, the list shows the newest rows and every waiting
// program.
TEST_F(UiLayout, SeveralArrivalsAtOnceLeaveTheRowUnderThePointerInPlace) {
  struct Case {
    std::string name;
    int rested;       // the row the pointer rests on
    bool off_before;  // notifications off while the pointer comes to rest
    int arrivals;     // programs blocked at once, each asking
  };
  const std::vector<Case> cases = {
      {"three at once", 3, false, 3},
      {"six at once, the pointer high in the list", 1, false, 6},
      {"notifications come on, two arrive", 2, true, 2},
  };
  const QSize size = kSizes[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_service({.pipe = kPipe, .programs = {"Tools/app.exe"}});
    kesp({"profile", "set", "medium"});
    kesp({"notifications", "off"});
    for (int i = 0; i < 8; ++i)
      kesp({"dev", "inject", QString("C:\\Tools\\earlier-%1.exe").arg(i), "203.0.113.9", "443",
            "--ago", QString("%1m").arg(10 + i)});
    start(Page::Blocked);
    ASSERT_TRUE(resize(size));
    const auto records = [&] {
      const auto& held = app_->blocked_page().blocked();
      return held ? held->items.size() : std::size_t{0};
    };
    const std::string at = std::to_string(c.rested);
    ASSERT_TRUE(reload_until([&] { return records() == 8 && shown("blocked-row-" + at); }));
    if (!c.off_before) kesp({"notifications", "on"});
    ASSERT_TRUE(reload_until([&] { return shown("notifications-off") == c.off_before; }));
    e2e::hover(item("blocked-age-" + at), true);
    frame();
    const std::string name = text("blocked-name-" + at);
    const QRectF before = box("blocked-row-" + at);
    const QPointF pointer = before.center();
    shot("blocked-before-" + std::to_string(c.arrivals), size);

    if (c.off_before) kesp({"notifications", "on"});
    for (int i = 0; i < c.arrivals; ++i)
      kesp({"dev", "inject", QString("C:\\Tools\\newcomer-%1.exe").arg(i), "203.0.113.5", "443"});
    const std::size_t all = 8 + static_cast<std::size_t>(c.arrivals);
    ASSERT_TRUE(reload_until([&] {
      return records() == all &&
             app_->waiting_decisions() == static_cast<std::uint64_t>(c.arrivals);
    }));
    for (int i = 0; i < 3; ++i) frame();
    shot("blocked-after-" + std::to_string(c.arrivals), size);
    // The same program's row, where the pointer left it.
    const std::string now = "blocked-row-" + std::to_string(c.rested + c.arrivals);
    EXPECT_EQ(text("blocked-name-" + std::to_string(c.rested + c.arrivals)), name);
    EXPECT_NEAR(box(now).top(), before.top(), 0.5) << "moved by " << box(now).top() - before.top();
    EXPECT_TRUE(box("blocked-list").contains(pointer));
    EXPECT_TRUE(shown("blocked-newer"));

    // Away from the list: the newest rows, and the box with every program that waits.
    e2e::hover(item("blocked-list"), false);
    ASSERT_TRUE(wait_until([&] {
      frame();
      return at_top(item("blocked-list"));
    }));
    EXPECT_EQ(text("blocked-name-0"), "newcomer-" + std::to_string(c.arrivals - 1) + ".exe");
    EXPECT_TRUE(wait_until([&] {
      frame();
      return shown("notification-list") &&
             item("notification-list")->height() == std::min(c.arrivals, 4) * 56;
    }));
  }
}

// What goes above the list under a resting pointer leaves the row where it was too: the hint
// that notifications are off, a waiting program decided elsewhere. The list makes room above its
// first row while the pointer rests, and closes it once the pointer leaves.
TEST_F(UiLayout, WhatGoesAboveTheListLeavesTheRowUnderThePointerInPlace) {
  struct Case {
    std::string name;
    bool off_before;  // notifications off while the pointer comes to rest, on then
    int waiting;      // programs asking before the pointer rests, one decided then
  };
  const std::vector<Case> cases = {
      {"notifications come on", true, 0},
      {"a waiting program decided elsewhere", false, 2},
  };
  const QSize size = kSizes[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_service({.pipe = kPipe, .programs = {"Tools/app.exe"}});
    kesp({"profile", "set", "medium"});
    kesp({"notifications", "off"});
    for (int i = 0; i < 8; ++i)
      kesp({"dev", "inject", QString("C:\\Tools\\earlier-%1.exe").arg(i), "203.0.113.9", "443",
            "--ago", QString("%1m").arg(10 + i)});
    start(Page::Blocked);
    ASSERT_TRUE(resize(size));
    const auto records = [&] {
      const auto& held = app_->blocked_page().blocked();
      return held ? held->items.size() : std::size_t{0};
    };
    ASSERT_TRUE(reload_until([&] { return records() == 8 && shown("blocked-row-2"); }));
    if (!c.off_before) kesp({"notifications", "on"});
    for (int i = 0; i < c.waiting; ++i)
      kesp({"dev", "inject", QString("C:\\Tools\\waiting-%1.exe").arg(i), "203.0.113.5", "443",
            "--ago", QString("%1m").arg(i + 1)});
    const std::size_t all = 8 + static_cast<std::size_t>(c.waiting);
    ASSERT_TRUE(reload_until([&] {
      return records() == all && shown("notifications-off") == c.off_before &&
             app_->waiting_decisions() == static_cast<std::uint64_t>(c.waiting);
    }));
    // The pointer rests on the fourth program that was blocked before, the list at its top.
    const std::string at = std::to_string(2 + c.waiting);
    ASSERT_TRUE(at_top(item("blocked-list")));
    e2e::hover(item("blocked-age-" + at), true);
    frame();
    const std::string name = text("blocked-name-" + at);
    const QRectF before = box("blocked-row-" + at);
    shot("blocked-before-going-" + std::to_string(c.waiting), size);

    if (c.off_before) {
      kesp({"notifications", "on"});
    } else {
      const QJsonDocument listed = service_->json({"notifications"});
      const QString id = listed["items"][0]["id"].toString();
      ASSERT_FALSE(id.isEmpty());
      kesp({"notifications", "block", id});
    }
    ASSERT_TRUE(reload_until([&] {
      return !shown("notifications-off") &&
             app_->waiting_decisions() == static_cast<std::uint64_t>(std::max(c.waiting - 1, 0));
    }));
    for (int i = 0; i < 3; ++i) frame();
    shot("blocked-after-going-" + std::to_string(c.waiting), size);
    EXPECT_EQ(text("blocked-name-" + at), name);
    EXPECT_NEAR(box("blocked-row-" + at).top(), before.top(), 0.5)
        << "moved by " << box("blocked-row-" + at).top() - before.top();

    // Away from the list: its first row at its top again.
    e2e::hover(item("blocked-list"), false);
    ASSERT_TRUE(wait_until([&] {
      frame();
      return at_top(item("blocked-list")) &&
             box("blocked-row-0").top() <= box("blocked-list").top() + 1.5;
    }));
  }
}

// A click lands where the user aimed: while a blocked row's Allow asks for its second click and
// once the program is allowed, the path buttons and the wildcard button beside it stay in place.
TEST_F(UiLayout, AnAllowLeavesTheButtonsBesideItInPlace) {
  kesp({"notifications", "off"});
  kesp({"dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443"});
  start(Page::Blocked);
  ASSERT_TRUE(reload_until([&] { return shown("blocked-allow-0"); }));
  const std::vector<std::string> watched = {"blocked-path-0-explorer", "blocked-path-0-copy",
                                            "blocked-wildcard-0"};
  for (const QSize size : {kSizes[0], kSizes[1]}) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    std::vector<QRectF> before;
    for (const auto& b : watched) before.push_back(box(b));
    const QRectF allow = box("blocked-allow-0");
    ASSERT_TRUE(click("blocked-allow-0"));
    frame();
    ASSERT_EQ(text("blocked-allow-0"), "Confirm allow");
    shot("blocked-allow-armed", size);
    // The wider label keeps the spot the first click hit.
    EXPECT_TRUE(box("blocked-allow-0").contains(allow.center()));
    for (std::size_t i = 0; i < watched.size(); ++i)
      EXPECT_EQ(box(watched[i]), before[i]) << watched[i] << " while armed";
    if (size != kSizes[1]) {
      app_->show_page(Page::Blocked);
      ASSERT_TRUE(wait_until([&] {
        frame();
        return text("blocked-allow-0") == "Allow";
      }));
      continue;
    }
    ASSERT_TRUE(click("blocked-allow-0"));
    ASSERT_TRUE(reload_until([&] { return !shown("blocked-allow-0"); }));
    frame();
    shot("blocked-allowed", size);
    for (std::size_t i = 0; i < watched.size(); ++i)
      EXPECT_EQ(box(watched[i]), before[i]) << watched[i] << " once allowed";
  }
}

// The header's buttons keep their boxes while "Off" and the bell ask for their second click; the
// bell's question stands clear of them.
TEST_F(UiLayout, TheHeadersButtonsKeepTheirBoxesWhileTheyAsk) {
  kesp({"dev", "inject", "C:\\Tools\\app.exe", "203.0.113.5", "443"});
  start(Page::Overview);
  ASSERT_TRUE(reload_until([&] { return app_->waiting_decisions() == 1; }));
  const std::vector<std::string> buttons = {"profile-high", "profile-medium",       "profile-low",
                                            "profile-off",  "notifications-toggle", "refresh"};
  struct Ask {
    std::string button;
    std::string asks;
  };
  const std::vector<Ask> asks = {{"profile-off", "Confirm off"},
                                 {"notifications-toggle", "Turn off and drop 1 waiting decision?"}};
  for (const QSize size : {kSizes[0], kSizes[1], QSize(1280, 800)}) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    frame();
    std::vector<QRectF> before;
    for (const auto& b : buttons) before.push_back(box(b));
    for (const Ask& ask : asks) {
      SCOPED_TRACE(ask.button);
      ASSERT_TRUE(click(ask.button));
      frame();
      ASSERT_EQ(text(ask.button), ask.asks);
      shot("header-" + ask.button, size);
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(box(buttons[i]), before[i]) << buttons[i];
        if (shown("notifications-question")) {
          EXPECT_FALSE(box("notifications-question").intersects(before[i])) << buttons[i];
        }
      }
      // Its question in words where it can be read.
      if (ask.button == "notifications-toggle") {
        ASSERT_TRUE(shown("notifications-question"));
        EXPECT_EQ(text("notifications-question"), ask.asks);
        EXPECT_FALSE(item("notifications-question")->property("truncated").toBool());
      }
      app_->show_page(Page::Overview);  // the confirmation goes
      ASSERT_TRUE(wait_until([&] {
        frame();
        return text(ask.button) != ask.asks;
      }));
    }
  }
}

// A click lands where the user aimed: the wildcard editor's preview that grows while the pattern
// is typed, and an error line under a lookup of the settings, leave Save and its neighbours in
// place.
TEST_F(UiLayout, AGrowingPreviewOrAnErrorLineLeavesSaveInPlace) {
  std::vector<QString> programs = {"Tools/app.exe", "Dev/one/only.exe"};
  for (int i = 0; i < 60; ++i)
    programs.push_back(QString("Dev/many/f%1.exe").arg(i, 2, 10, QChar('0')));
  start_service({.pipe = kPipe, .programs = std::move(programs)});
  struct Step {
    std::string field;  // filled, unless empty
    QString value;
    std::string click;  // then clicked, unless empty
    std::string until;  // shown once the step took effect
  };
  struct Case {
    std::string name;
    Page page;
    std::string open;
    std::vector<Step> steps;
    std::vector<std::string> watched;
  };
  const std::vector<Case> cases = {
      {"wildcard-preview",
       Page::Wildcards,
       "wildcard-new",
       {{"wc-pattern", "C:\\Dev\\one\\*.exe", "", "wc-preview-line-0"},
        {"wc-pattern", "C:\\Dev\\many\\*.exe", "", "wc-preview-line-9"},
        {"wc-pattern", "C:\\Dev\\many\\", "", "wc-error-pattern"},
        {"wc-pattern", "C:\\Dev\\**\\*.exe", "", "wc-preview-broad"}},
       {"wc-save", "wc-cancel"}},
      {"settings-lookup",
       Page::Settings,
       "",
       {{"lookup-input-0", "ftp://lookup.example.org/{0}", "settings-save", "lookup-error-0"},
        {"lookup-input-2", "https://example.org/", "settings-save", "lookup-error-2"}},
       {"settings-save", "settings-reset", "lookup-input-1", "lookup-input-3", "exception-input",
        "exception-add"}},
  };
  start(Page::Overview);
  for (const QSize size : {kSizes[0], kSizes[1]}) {
    ASSERT_TRUE(resize(size));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " at " + std::to_string(size.width()));
      app_->show_page(c.page);
      ASSERT_TRUE(wait_until([&] {
        frame();
        return shown(c.open.empty() ? c.watched.front() : c.open);
      }));
      if (!c.open.empty()) {
        ASSERT_TRUE(click(c.open));
      }
      ASSERT_TRUE(wait_until([&] {
        frame();
        return shown(c.watched.front());
      }));
      frame();
      std::vector<QRectF> before;
      for (const auto& w : c.watched) before.push_back(box(w));
      int n = 0;
      for (const Step& step : c.steps) {
        SCOPED_TRACE(step.until);
        if (!step.field.empty()) fill(step.field, step.value);
        if (!step.click.empty()) {
          ASSERT_TRUE(click(step.click));
        }
        ASSERT_TRUE(wait_until(
            [&] {
              frame();
              return shown(step.until);
            },
            5s));
        frame();
        frame();
        shot(c.name + "-" + std::to_string(n++), size);
        for (std::size_t i = 0; i < c.watched.size(); ++i)
          EXPECT_EQ(box(c.watched[i]), before[i]) << c.watched[i];
      }
      if (!c.open.empty()) press(Qt::Key_Escape);
      frame();
    }
  }
}

TEST_F(UiLayout, WildcardsPageShots) {
  kesp({"wildcards", "add", "C:\\Tools\\build\\**\\*.exe", "--name",
        "Build outputs of the nightly integration pipeline", "--direction", "out", "--action",
        "block"});
  kesp({"wildcards", "add", "C:\\Tools\\**\\*.exe", "--name", "All tools in the developer folder",
        "--direction", "out", "--action", "allow", "--confirm-broad"});
  kesp({"wildcards", "add", "C:\\Tools\\t\\*.exe", "--name", "T", "--direction", "in", "--action",
        "block"});
  kesp({"wildcards", "disable", "Build outputs of the nightly integration pipeline"});
  start(Page::Wildcards);
  ASSERT_TRUE(
      reload_until([&] { return shown("wildcard-row-2") && shown("wildcard-disabled-0"); }));
  for (const QSize size : kSizes) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("wildcards", size);
    for (int i = 0; i < 3; ++i) {
      const std::string at = std::to_string(i);
      // Each name whole (on two lines where one is short); the badges beside or below it,
      // before Edit.
      QQuickItem* name = item("wildcard-name-" + at);
      ASSERT_NE(name, nullptr);
      EXPECT_FALSE(name->property("truncated").toBool()) << i;
      EXPECT_GT(name->width(), 0) << i;
      const QRectF edit = box("wildcard-edit-" + at);
      std::vector<QRectF> taken = {box("wildcard-name-" + at)};
      for (const char* badge : {"wildcard-words-", "wildcard-priority-", "wildcard-derived-",
                                "wildcard-broad-", "wildcard-disabled-"}) {
        if (!shown(badge + at)) continue;
        const QRectF b = box(badge + at);
        EXPECT_LE(b.right() + 4, edit.left()) << badge << i;
        EXPECT_LE(b.bottom(), box("wildcard-row-" + at).bottom()) << badge << i;
        for (const QRectF& other : taken) EXPECT_FALSE(b.intersects(other)) << badge << i;
        taken.push_back(b);
      }
    }
  }
}

TEST_F(UiLayout, ListsPageShots) {
  kesp({"lists", "add", "--name", "Threat intelligence feed of the regional security office",
        "https://lists.example.org/regional-threat-intelligence-feed.txt"});
  start(Page::Lists);
  ASSERT_TRUE(reload_until([&] { return shown("list-row-5"); }));
  for (const QSize size : kSizes) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("lists", size);
    std::vector<std::string> names;
    for (int i = 0; shown("list-row-" + std::to_string(i)); ++i) {
      const std::string at = std::to_string(i);
      // Each name whole, so that the two Spamhaus lists read apart; the badges before the
      // buttons and clear of the name.
      EXPECT_FALSE(item("list-name-" + at)->property("truncated").toBool())
          << text("list-name-" + at);
      names.push_back(text("list-name-" + at));
      const QRectF update = box("list-update-" + at);
      const QRectF name = box("list-name-" + at);
      EXPECT_LE(name.right(), update.left()) << i;
      for (const char* badge : {"list-kind-", "list-state-"}) {
        const QRectF b = box(badge + at);
        EXPECT_LE(b.right() + 4, update.left()) << badge << i;
        EXPECT_FALSE(b.intersects(name)) << badge << i;
      }
    }
    EXPECT_GE(names.size(), 6U);
  }
}

TEST_F(UiLayout, NetworkPageShots) {
  for (int i = 0; i < 6; ++i)
    kesp({"dev", "traffic",
          QString("C:\\Program Files\\Contoso Suite\\contoso-long-running-helper-%1.exe").arg(i),
          QString("203.0.113.%1").arg(i + 1), "443", "--sent", "1000", "--received", "1500000",
          "--host", QString("telemetry-%1.eu-west.service.contoso-cloud.example.org").arg(i)});
  start(Page::Network);
  ASSERT_TRUE(resize(kSizes[2]));
  ASSERT_TRUE(reload_until([&] { return shown("net-log-row-5") && shown("net-program-row-5"); }));
  const std::vector<std::string> program_heads = {"program", "download", "upload"};
  const std::vector<std::string> log_heads = {"last", "program",  "direction", "remote",
                                              "port", "download", "upload",    "connections"};
  // 1240×800 is the window's size at its first start.
  for (const QSize size : {kSizes[0], kSizes[1], QSize(1240, 800), kSizes[2]}) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("network", size);
    // Each table shows some rows whole, and the page scrolls where they do not fit under the
    // live panel.
    for (const auto& [list, row] :
         {std::pair{"net-programs", "net-program-row-0"}, std::pair{"net-log", "net-log-row-0"}}) {
      QQuickItem* l = item(list);
      ASSERT_NE(l, nullptr) << list;
      EXPECT_GE(l->height(), 4 * item(row)->height() - 0.5) << list;
    }
    // From 1240 px the tables stand side by side, below it one above the other.
    const bool stacked = box("net-log-box").top() >= box("net-programs-box").bottom();
    EXPECT_EQ(stacked, size.width() < 1240);
    QQuickItem* page = item("network-page");
    ASSERT_NE(page, nullptr);
    const qreal content = page->property("contentHeight").toReal();
    const bool scrolls = content > page->height() + 0.5;
    EXPECT_EQ(scrolls, stacked || size.height() < 700) << content << " in " << page->height();
    // From 1024 px every column of both tables lies inside its table, none to scroll to.
    if (size.width() >= 1024) {
      std::vector<std::pair<std::string, std::string>> heads;
      for (const std::string& key : program_heads)
        heads.emplace_back("net-programs-scroll", "sort-network_programs-" + key);
      if (shown("net-programs-now")) heads.emplace_back("net-programs-scroll", "net-programs-now");
      for (const std::string& key : log_heads)
        heads.emplace_back("net-log-scroll", "sort-network_connections-" + key);
      for (const auto& [table, head] : heads) {
        EXPECT_FALSE(item(table)->property("sideways").toBool()) << table;
        const QRectF view = box(table);
        const QRectF h = box(head);
        EXPECT_GT(h.width(), 20) << head;
        EXPECT_GE(h.left(), view.left() - 0.5) << head;
        EXPECT_LE(h.right(), view.right() + 0.5) << head;
      }
      for (const char* cell : {"net-log-conn-0", "net-program-down-0"}) {
        const QRectF c = box(cell);
        EXPECT_LE(c.right(), box(std::string(cell).starts_with("net-log") ? "net-log-scroll"
                                                                          : "net-programs-scroll")
                                     .right() +
                                 0.5)
            << cell;
      }
      // Without the rate's column the rate goes under the name, clear of the amounts.
      if (!shown("net-programs-now") && shown("net-program-rate-0")) {
        EXPECT_LE(box("net-program-rate-0").right(), box("net-program-down-0").left());
        EXPECT_GE(box("net-program-rate-0").top(), box("net-program-label-0").bottom() - 1);
      }
    }
    if (scrolls) {
      page->setProperty("contentY", content - page->height());
      frame();
      shot("network-scrolled", size);
      const QRectF view = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
      EXPECT_LE(box("net-log-box").bottom(), view.bottom() + 0.5);
      page->setProperty("contentY", 0.0);
      frame();
    }
  }
}

TEST_F(UiLayout, ProgramNamesKeepTheirFileNameAndTheirCardsNameThePath) {
  const QString helper = "C:\\Program Files\\Contoso Suite\\updater-service-helper.exe";
  kesp({"dev", "traffic", helper, "203.0.113.9", "443", "--sent", "1000", "--received", "1500000"});
  kesp({"dev", "inject", kLongProgram, "203.0.113.5", "443"});
  // The text as the card shows it: breaks allowed after its separators.
  const auto unbroken = [&](const std::string& name) {
    QString t = QString::fromStdString(text(name));
    t.remove(QChar(0x200B));
    t.remove(QChar(0x2060));
    t.replace(QChar(0x00A0), QChar(u' '));
    return t;
  };
  // The path its card names, kept as a screenshot with the card open.
  const auto card_path = [&](const std::string& target, QSize size) {
    QQuickItem* t = item(target);
    if (t == nullptr) return QString("<no %1>").arg(QString::fromStdString(target));
    e2e::hover(t, true);
    const bool open = wait_until([&] { return t->property("cardOpen").toBool(); }, 2s);
    const QString path = open ? unbroken(target + "-card-path") : QString("<closed>");
    shot("names-" + target, size);
    e2e::hover(t, false);
    wait_until([&] { return !t->property("cardOpen").toBool(); }, 2s);
    return path;
  };
  struct Cell {
    Page page;
    QSize size;
    std::string name;  // the cell's objectName
    std::string card;  // the hover card's target
    QString path;
    bool whole;  // it has the room for the whole name
  };
  const std::vector<Cell> cells = {
      {Page::Network, QSize(1240, 800), "net-program-label-0", "net-program-0", helper, false},
      {Page::Network, QSize(1240, 800), "net-log-program-0", "net-log-card-0", helper, false},
      {Page::Network, QSize(1600, 1000), "net-program-label-0", "net-program-0", helper, true},
      // The log's program column takes its share of a wide window.
      {Page::Network, QSize(1920, 1080), "net-log-program-0", "net-log-card-0", helper, true},
      {Page::Overview, kSizes[0], "top-program-name-0", "top-program-0", kLongProgram, false},
      {Page::Blocked, kSizes[0], "blocked-name-0", "blocked-hover-0", kLongProgram, false},
  };
  start(Page::Network);
  for (const Cell& c : cells) {
    SCOPED_TRACE(c.name + " at " + std::to_string(c.size.width()));
    app_->show_page(c.page);
    ASSERT_TRUE(resize(c.size));
    ASSERT_TRUE(reload_until([&] { return shown(c.name); }));
    if (c.page != Page::Network) {
      ASSERT_TRUE(scroll_to(c.name));
      frame();
    }
    QQuickItem* cell = item(c.name);
    const QString name = c.path.mid(c.path.lastIndexOf('\\') + 1);
    const QString seen = cell->property("shownText").toString();
    EXPECT_EQ(cell->property("text").toString(), name);
    EXPECT_EQ(cell->property("truncated").toBool(), !c.whole) << seen.toStdString();
    // Cut, it keeps the name's start and its extension.
    EXPECT_TRUE(seen.endsWith(".exe")) << seen.toStdString();
    EXPECT_TRUE(seen.startsWith(name.left(4))) << seen.toStdString();
    EXPECT_EQ(card_path(c.card, c.size).toStdString(), c.path.toStdString());
  }
}

TEST_F(UiLayout, ChangeLogPageShots) {
  kesp({"--reason", "the weekly refresh of the block lists asked for by the security office",
        "lists", "enable", "spamhaus-drop-v4"});
  service_->kesp({"lists", "update", "spamhaus-drop-v4"});  // refused offline, yet logged
  kesp({"rules", "add", "--name", "a rule with a long name for the change log", "--direction",
        "out", "--action", "allow", "--program", kLongProgram});
  start(Page::Audit);
  ASSERT_TRUE(resize(kSizes[2]));
  ASSERT_TRUE(reload_until([&] { return shown("audit-row-5"); }));
  for (const QSize size : kSizes) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("changelog", size);
    QQuickItem* scroll = item("audit-scroll");
    ASSERT_NE(scroll, nullptr);
    // Too narrow for the five columns, the table scrolls sideways rather than cut them short.
    EXPECT_EQ(scroll->property("sideways").toBool(), size.width() < 1024);
    for (int i = 0; shown("audit-row-" + std::to_string(i)); ++i) {
      const std::string at = std::to_string(i);
      const char* cells[] = {"audit-time-", "audit-action-", "audit-client-", "audit-object-",
                             "audit-reason-"};
      // Action and client whole, each column ending before the next begins, object and reason
      // wide enough to read.
      for (const char* whole : {"audit-time-", "audit-action-", "audit-client-"})
        EXPECT_FALSE(item(whole + at)->property("truncated").toBool()) << text(whole + at);
      for (std::size_t c = 0; c + 1 < std::size(cells); ++c)
        EXPECT_LE(box(cells[c] + at).right(), box(cells[c + 1] + at).left()) << cells[c] << i;
      EXPECT_GE(box("audit-object-" + at).width(), 140) << i;
      EXPECT_GE(box("audit-reason-" + at).width(), 140) << i;
      // With room for both, neither is cut.
      if (size.width() >= 1600) {
        for (const char* whole : {"audit-object-", "audit-reason-"})
          EXPECT_FALSE(item(whole + at)->property("truncated").toBool()) << text(whole + at);
      }
    }
  }
}

TEST_F(UiLayout, OverviewShots) {
  for (int h = 0; h < 168; h += 5)
    kesp({"dev", "inject", h % 2 == 0 ? kLongProgram : "C:\\Tools\\app.exe", "203.0.113.5", "443",
          "--ago", QString("%1h").arg(h + 1), "--count", QString::number(1 + h % 7)});
  // A day old and more: its age is a full date.
  kesp({"dev", "inject", "C:\\Tools\\old.exe", "203.0.113.7", "443", "--ago", "30h"});
  start(Page::Overview);
  ASSERT_TRUE(reload_until([&] { return shown("top-program-2"); }));
  for (const QSize size : kSizes) {
    SCOPED_TRACE(size.width());
    ASSERT_TRUE(resize(size));
    shot("overview", size);
    for (int i = 0; i < 3; ++i) {
      const std::string age = "top-age-" + std::to_string(i);
      EXPECT_FALSE(item(age)->property("truncated").toBool()) << text(age);
    }
    // Each tile reads whole: its title, its value and its note.
    for (int i = 0; shown("tile-" + std::to_string(i)); ++i) {
      for (const char* part : {"tile-title-", "tile-value-", "tile-note-"}) {
        const std::string name = part + std::to_string(i);
        EXPECT_FALSE(item(name)->property("truncated").toBool()) << text(name);
      }
    }
    // Every bar with its label under it, apart from the next one's.
    for (const char* name : {"chart-hours", "chart-days"}) {
      QQuickItem* chart = item(name);
      ASSERT_NE(chart, nullptr);
      const QStringList labels = chart->property("axisLabels").toStringList();
      EXPECT_EQ(labels.size(), std::string(name) == "chart-hours" ? 24 : 8) << name;
      qreal previous = -1;
      for (int i = 0; i < labels.size(); ++i) {
        EXPECT_FALSE(labels[i].isEmpty()) << name << i;
        QRectF bar;
        QRectF label;
        QMetaObject::invokeMethod(chart, "barRect", Q_RETURN_ARG(QRectF, bar), Q_ARG(int, i));
        QMetaObject::invokeMethod(chart, "labelRect", Q_RETURN_ARG(QRectF, label), Q_ARG(int, i));
        EXPECT_NEAR(label.center().x(), bar.center().x(), 0.5) << name << i;
        EXPECT_GT(label.left(), previous) << name << i;
        EXPECT_LE(label.bottom(), chart->height()) << name << i;
        previous = label.right();
      }
    }
    QQuickItem* page = item("overview-page");
    ASSERT_NE(page, nullptr);
    const qreal below = page->property("contentHeight").toReal() - page->height();
    if (below > 0) {
      page->setProperty("contentY", below);
      shot("overview-scrolled", size);
      page->setProperty("contentY", 0.0);
    }
  }
}

// A status line and the service's unreachable banner take their place below the page: the
// navigation and what the page shows at its top stay where the pointer found them.
TEST_F(UiLayout, MessagesComeAndGoWithoutMovingThePageOrTheNavigation) {
  start(Page::Settings);
  ASSERT_TRUE(resize(kSizes[0]));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return shown("exception-input") && shown("lookup-input-0");
  }));
  const std::vector<std::string> watched = {"nav-Rules", "nav-Wildcards", "lookup-input-0",
                                            "exception-input", "settings-save"};
  const auto places = [&] {
    std::vector<QRectF> out;
    for (const std::string& name : watched) out.push_back(box(name));
    return out;
  };
  const std::vector<QRectF> before = places();
  for (const QRectF& r : before) ASSERT_FALSE(r.isEmpty());
  const auto unmoved = [&](const char* when) {
    const std::vector<QRectF> now = places();
    for (std::size_t i = 0; i < watched.size(); ++i)
      EXPECT_TRUE(now[i].topLeft() == before[i].topLeft())
          << watched[i] << " " << when << ": at " << now[i].x() << "," << now[i].y() << ", was "
          << before[i].x() << "," << before[i].y();
  };

  app_->set_status_message(
      "A message long enough to wrap onto a second line in a narrow window, "
      "as an error sentence from the service may.",
      true);
  ASSERT_TRUE(wait_until([&] {
    frame();
    return shown("notice");
  }));
  shot("message", kSizes[0]);
  unmoved("with the status line");
  ASSERT_TRUE(click("notice-close"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return !shown("notice");
  }));
  unmoved("after it went");

  // The service goes away: the banner with its command shows, and nothing moves.
  service_->stop();
  ASSERT_TRUE(wait_until(
      [&] {
        frame();
        return shown("hint-text-0");
      },
      15s));
  shot("unreachable", kSizes[0]);
  unmoved("with the banner");
  EXPECT_GE(box("hint-text-0").top(), box("page-body").bottom());
}

}  // namespace
}  // namespace kesp::ui
