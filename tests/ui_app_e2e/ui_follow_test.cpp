// How the pages of kesp-ui follow the service by themselves, in this process against a real
// kesp-service on the memory backend, without a reload asked for by the test: the blocked page
// takes in a blocked connection that raises no notification and a rule another program adds; the
// overview keeps every card, dimmed and marked with the time of its figures, while the service
// does not answer, and says so when it never did. Each leaves a screenshot in BIN/../ui-shots.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQuickItem>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ui/app/kesp_app.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

using namespace std::chrono_literals;
using e2e::wait_until;

// One status interval, the time the service takes a fed event in (its one-second tick) and room
// for a loaded machine.
constexpr auto kInterval = app::KespApp::kStatusInterval;
constexpr std::chrono::milliseconds kFollowLimit = kInterval + 1s + 2s;

class UiFollow : public e2e::AppTest {
 protected:
  static constexpr const char* kPipe = "kf";

  void SetUp() override { start_service({.pipe = kPipe, .on_disk = false}); }
  void TearDown() override {
    // A stopped service would hold the window's last call, and with it the bridge's end.
    if (service_) service_->resume();
    AppTest::TearDown();
  }
  void kesp(const QStringList& args) {
    ASSERT_EQ(service_->kesp(args), 0) << args.join(' ').toStdString();
  }
  void start(Page page) {
    launch(kPipe, page, {.test_clock = false});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded(); }, 10s));
    frame();
  }
  // Draws until `done` holds, asking the service for nothing itself.
  bool follows(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          frame();
          return done();
        },
        limit);
  }
  [[nodiscard]] std::size_t blocked_rows() const {
    const auto& held = app_->blocked_page().blocked();
    return held ? held->items.size() : 0;
  }
  [[nodiscard]] std::uint64_t open_notifications() const {
    const auto* s = app_->last_status();
    return s != nullptr ? s->open_notifications : std::numeric_limits<std::uint64_t>::max();
  }
  [[nodiscard]] bool checked(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr && i->property("checked").toBool();
  }
  // When the last answer to `status` came; none before the first.
  [[nodiscard]] std::optional<core::time::Timestamp> answered_at() const {
    const auto& a = app_->last_answer();
    return a ? std::optional(a->at) : std::nullopt;
  }
  [[nodiscard]] double opacity(const std::string& name) const {
    QQuickItem* i = item(name);
    return i != nullptr ? i->opacity() : std::numeric_limits<double>::quiet_NaN();
  }
};

// Neither notifications turned off nor a program that never asks moves a count of the status:
// the page reads its list at every status all the same.
TEST_F(UiFollow, ABlockedConnectionThatRaisesNoNotificationShowsWithinTheStatusInterval) {
  struct Case {
    const char* name;
    QStringList setup;
    const char* shot;
  };
  const std::vector<Case> cases = {
      {"notifications off", {"notifications", "off"}, "follow-blocked-notifications-off"},
      {"a program that never asks",
       {"notifications", "exceptions", "add", "C:\\Quiet\\**"},
       "follow-blocked-never-asks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_service({.pipe = kPipe, .on_disk = false});
    kesp({"profile", "set", "medium"});
    kesp({"notifications", "on"});
    kesp(c.setup);
    start(Page::Blocked);
    ASSERT_TRUE(follows([&] { return app_->blocked_page().blocked().has_value(); }, 10s));
    ASSERT_EQ(blocked_rows(), 0u);
    const std::uint64_t asked = open_notifications();
    kesp({"dev", "inject", "C:\\Quiet\\one.exe", "203.0.113.5", "443"});
    kesp({"dev", "inject", "C:\\Quiet\\two.exe", "203.0.113.6", "443"});
    QElapsedTimer since;
    since.start();
    // Held and drawn: the list makes its second row in a frame after the page takes it in.
    ASSERT_TRUE(
        follows([&] { return blocked_rows() == 2 && shown("blocked-row-1"); }, kFollowLimit))
        << blocked_rows() << " rows after " << since.elapsed() << " ms";
    EXPECT_EQ(open_notifications(), asked) << "no count moved";
    keep_shot(c.shot);
  }
}

// Another program's block rule is no count of kesp's: the row's decision follows it all the same,
// and its Allow, which would not work, goes.
TEST_F(UiFollow, ARowsDecisionFollowsABlockRuleAnotherProgramAdds) {
  kesp({"profile", "set", "medium"});
  kesp({"notifications", "off"});
  kesp({"dev", "inject", "C:\\Apps\\t.exe", "203.0.113.5", "443"});
  kesp({"dev", "inject", "C:\\Apps\\v.exe", "203.0.113.6", "443"});
  // Taken in before the page's first load, which shows them whatever follows.
  ASSERT_TRUE(wait_until([&] {
    const std::string listed = service_->output({"blocked"});
    return listed.find("t.exe") != std::string::npos && listed.find("v.exe") != std::string::npos;
  }));
  start(Page::Blocked);
  ASSERT_TRUE(follows([&] { return blocked_rows() == 2 && shown("blocked-allow-1"); }, 10s));
  for (const char* row : {"blocked-allow-0", "blocked-allow-1"}) {
    EXPECT_EQ(text(row), "Allow");
    EXPECT_TRUE(enabled(row));
  }
  for (const char* program : {"t.exe", "v.exe"})
    kesp({"dev", "foreign-rule", QString("Contoso blocks ") + program, "--program",
          QString("C:\\Apps\\") + program, "--outbound", "--block"});
  QElapsedTimer since;
  since.start();
  ASSERT_TRUE(follows([&] { return !enabled("blocked-allow-0") && !enabled("blocked-allow-1"); },
                      kFollowLimit))
      << "after " << since.elapsed() << " ms: " << text("blocked-decision-0") << ", "
      << text("blocked-decision-1");
  for (int i = 0; i < 2; ++i) {
    const std::string at = std::to_string(i);
    const std::string name = text("blocked-name-" + at);
    EXPECT_EQ(text("blocked-decision-" + at), "blocked by rule \"Contoso blocks " + name + "\"");
  }
  keep_shot("follow-blocked-foreign-rule");
}

// Stopped where it stands the service holds the window's status call; ended, it refuses it. Either
// way the window says so within one status interval of the call that goes unanswered, and every
// card stays with its figures, dimmed under the time they are from.
TEST_F(UiFollow, TheOverviewKeepsEveryCardWhileTheServiceDoesNotAnswer) {
  struct Case {
    const char* name;
    std::function<void(e2e::Service&)> silence;
    std::function<void(e2e::Service&)> wake;
    const char* badge;
    const char* shot;
  };
  const std::vector<Case> cases = {
      {"stopped (SIGSTOP)", [](e2e::Service& s) { s.pause(); }, [](e2e::Service& s) { s.resume(); },
       "Service not answering", "follow-overview-stopped"},
      {"ended", [](e2e::Service& s) { s.stop(); }, [](e2e::Service& s) { s.start(); },
       "Service not reachable", "follow-overview-ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_service({.pipe = kPipe, .on_disk = false});
    kesp({"profile", "set", "medium"});
    kesp({"notifications", "on"});
    kesp({"dev", "inject", "C:\\Apps\\one.exe", "203.0.113.9", "443"});
    start(Page::Overview);
    ASSERT_TRUE(
        follows([&] { return text("tile-value-1") == "1" && shown("top-program-row-0"); }, 15s));
    ASSERT_TRUE(shown("tile-4"));
    EXPECT_FALSE(shown("overview-stale"));
    ASSERT_TRUE(shown("profile-medium") && enabled("profile-medium"));
    // Just after an answer: the next call leaves one interval later, the mark comes one more
    // interval after that at the latest.
    ASSERT_TRUE(follows([&] { return answered_at().has_value(); }, 5s));
    const auto answered = answered_at();
    ASSERT_TRUE(follows([&] { return answered_at() != answered; }, 2 * kInterval + 2s));
    // The figures of the last answer, which a slow machine may have brought after the first load.
    std::vector<std::string> figures;
    for (int i = 0; i < 5; ++i) figures.push_back(text("tile-value-" + std::to_string(i)));
    QElapsedTimer since;
    since.start();
    c.silence(*service_);
    ASSERT_TRUE(follows([&] { return shown("overview-stale"); }, 2 * kInterval + 1s))
        << "no mark after " << since.elapsed() << " ms";
    const auto marked = since.elapsed();
    EXPECT_LE(marked, std::chrono::milliseconds(2 * kInterval + 1s).count());
    const std::string stale = text("overview-stale-text");
    EXPECT_TRUE(stale.starts_with("The service does not answer: these figures are from ")) << stale;
    for (int i = 0; i < 5; ++i) {
      const std::string at = std::to_string(i);
      EXPECT_TRUE(shown("tile-" + at));
      EXPECT_EQ(text("tile-value-" + at), figures[static_cast<std::size_t>(i)]);
    }
    EXPECT_TRUE(shown("top-program-row-0"));
    for (const char* part : {"overview-tiles", "overview-charts", "overview-lists"})
      EXPECT_LT(opacity(part), 1.0) << part;
    EXPECT_EQ(text("status"), c.badge);
    // The profile buttons stay where they were, showing the last profile, and do nothing.
    EXPECT_TRUE(shown("profile-medium"));
    EXPECT_FALSE(enabled("profile-medium"));
    EXPECT_TRUE(checked("profile-medium"));
    keep_shot(c.shot);
    RecordProperty(std::string("marked_ms_") + c.shot, static_cast<int>(marked));
    std::cout << c.name << ": marked " << marked << " ms after the service went silent\n";

    c.wake(*service_);
    ASSERT_TRUE(follows([&] { return !shown("overview-stale"); }, 30s));
    EXPECT_EQ(opacity("overview-lists"), 1.0);
    EXPECT_TRUE(enabled("profile-medium"));
  }
}

// A window that never reached the service says so in place of the figures.
TEST_F(UiFollow, TheOverviewWithoutAServiceSaysSo) {
  service_->stop();
  launch(kPipe, Page::Overview, {.test_clock = false});
  ASSERT_NE(app_, nullptr);
  ASSERT_TRUE(follows([&] { return shown("overview-silent"); }, 10s));
  EXPECT_EQ(text("overview-silent"),
            "The service does not answer, so there are no figures to show.");
  EXPECT_FALSE(shown("overview-loading"));
  EXPECT_FALSE(shown("overview-tiles"));
  keep_shot("follow-overview-no-service");

  // It comes: the figures take the text's place.
  service_->start();
  ASSERT_TRUE(service_->ready());
  ASSERT_TRUE(follows([&] { return shown("overview-tiles"); }, 20s));
  EXPECT_FALSE(shown("overview-silent"));
}

}  // namespace
}  // namespace kesp::ui
