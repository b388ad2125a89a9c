// The rules page of kesp-ui in this process against a real kesp-service on the memory backend:
// the frame's badges and message line, the page's list, filters and count, the details pane and
// its writes, the rule editor and its dialog, and the keys. Items are found by objectName through
// childItems(); a QML warning fails the test.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time/timestamp.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/ports.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
namespace api = core::api;
using namespace std::chrono_literals;
using Input = app::KespApp::Input;

using e2e::pause_for;
using e2e::wait_until;

// SetUp() starts a service before each test body, so a body can seed rules through the command
// line and open the window with start() afterwards. A test that needs other service options calls
// start_service() again before it seeds anything, so that its data goes into the service the
// window will talk to.
class UiRules : public e2e::RulesListTest {
 protected:
  // Shared by the service, the window and the bulk writer add_rules(). All three must use the same
  // name, or the window would not see the rules a test has written.
  static constexpr const char* kPipe = "kr";

  void SetUp() override { start_service({}); }
  // `on_disk` false keeps the service's state in memory: thousands of writes stay quick.
  void start_service(const QStringList& extra, bool on_disk = true) {
    // The qualified name reaches the base class's function, which the one declared here hides.
    // GuardReviewsBadgeButtonsAndAcceptAll calls the base directly, because it also has to pass a
    // prepared state.
    AppTest::start_service(
        {.pipe = kPipe, .extra = extra, .on_disk = on_disk, .programs = {"Tools/app.exe"}});
  }

  // Returns once the first load has ended and a frame has been drawn, so a test can look up items
  // and texts straight away. What is seeded before the call can be in that first load; what the
  // service produces later, such as derived rules or reviews, still needs a wait and a reload.
  void start(Page page = Page::Rules) {
    launch(kPipe, page, {.keep_bridge = true});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded() && !app_->rules_page().rules_loading(); }, 10s));
    frame();
  }
  void add_rules(std::size_t n) { RulesListTest::add_rules(kPipe, n, 600s); }
};

// Builds a status reply by hand, so the badges can be tried with any count without producing that
// many events in the service. The three counts feed the badges on Rules, Blocked and Alerts.
api::StatusResult status_with(std::uint64_t pending, std::uint64_t notifications,
                              std::uint64_t alerts) {
  api::StatusResult s;
  s.enabled = true;
  s.guard_pending = pending;
  s.open_notifications = notifications;
  s.open_alerts = alerts;
  return s;
}

TEST_F(UiRules, FrameBadgesAndTheMessageLine) {
  start();

  // The table sits on both sides of the limit: 99 is the last count shown as a number, 100 the
  // first shown as "99+", and 5000 looks the same as 100.
  struct Case {
    std::uint64_t count;
    const char* badge;
  };
  for (const Case& c : {Case{1, "1"}, Case{99, "99"}, Case{100, "99+"}, Case{5000, "99+"}}) {
    app_->set_status(bridge::CallResult<api::StatusResult>(status_with(c.count, c.count, c.count)));
    frame();
    for (const char* page : {"nav-badge-Rules", "nav-badge-Blocked", "nav-badge-Alerts"})
      EXPECT_EQ(text(page), c.badge) << page << " " << c.count;
    // The Overview entry has no badge, whatever the counts are.
    EXPECT_EQ(item("nav-badge-Overview"), nullptr);
  }
  // A failed status call has to take the badge away. Keeping the last one would leave "99+" from
  // the 5000 case standing while the service cannot be reached.
  app_->set_status(bridge::CallResult<api::StatusResult>(
      std::unexpected(bridge::CallError::unavailable_error("gone"))));
  frame();
  EXPECT_EQ(item("nav-badge-Rules"), nullptr);

  app_->set_status_message("it failed", true);
  frame();
  QQuickItem* notice = item("notice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(tree::item_text(notice), "it failed");
  // QColor::rgb() leaves out the transparency, so the hue and the alpha are checked apart. The
  // alpha gets a tolerance, because 0.18 is not stored exactly in a colour channel.
  const QColor ground = notice->property("color").value<QColor>();
  EXPECT_EQ(ground.rgb(), QColor(0xcf, 0x22, 0x2e).rgb());
  EXPECT_NEAR(ground.alphaF(), 0.18, 0.01);
  ASSERT_TRUE(click("notice-close"));
  frame();
  EXPECT_EQ(item("notice"), nullptr);
  // The second way to lose a message: the first one was closed with its button, this one goes when
  // another page is opened.
  app_->set_status_message("done", false);
  frame();
  ASSERT_NE(item("notice"), nullptr);
  ASSERT_TRUE(click("nav-Overview"));
  frame();
  EXPECT_EQ(item("notice"), nullptr);
}

// Seeds two rules of kesp, Web (out, allow, remote ports 80 and 443) and Telnet (in, block, local
// port 23), and a foreign one with port 443. The expected numbers in the table below are counted
// from these three.
TEST_F(UiRules, CountAndFilters) {
  for (QStringList args :
       {QStringList{"--name", "Web", "--direction", "out", "--action", "allow", "--protocol", "tcp",
                    "--remote-ports", "80,443"},
        QStringList{"--name", "Telnet", "--direction", "in", "--action", "block", "--protocol",
                    "tcp", "--local-ports", "23", "--description", "old Stuff"}}) {
    ASSERT_EQ(service_->kesp(QStringList{"rules", "add"} + args), 0);
  }
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Contoso Updater", "--program",
                            "C:\\Contoso\\upd.exe", "--ports", "443"}),
            0);
  start();
  // The total is read from the page instead of being written as 3, because the list can hold rules
  // this test did not add.
  const std::size_t all = app_->rules_page().rules().size();
  const std::string total = std::to_string(all);
  EXPECT_EQ(text("rule-count"), total + " of " + total + " rules");
  // The load is asynchronous: the text is read directly after the call, before a wait gives the
  // reply a chance to come in. The next steps wait for the load to end, since the cases below need
  // the full list.
  app_->rules_page().load();
  EXPECT_EQ(text("rule-count"), "loading…");
  ASSERT_TRUE(wait_until([&] { return !app_->rules_page().rules_loading(); }));
  frame();

  // kesp's firewall names end in a random hex id ("[6a631d80]"), which a query of digits can
  // match too: the rules found only through it.
  const auto by_id_only = [&](std::string_view q) {
    // Counts the rules that a query finds by their id alone, so that a random id cannot make the
    // test fail now and then. If Telnet were given the id [1a443b80], the query 443 would show
    // Web, Contoso Updater and Telnet; this returns 1 and the expected number becomes 2 + 1 = 3.
    // Rules that also match by a port are left out, as the fixed part of the sum already has them.
    std::size_t n = 0;
    for (const auto& r : app_->rules_page().rules()) {
      // The search starts from the last bracket, so a bracket earlier in the name is not taken for
      // the id. A name without a bracket gives npos and is not counted.
      const auto open = r.firewall_name.rfind('[');
      const bool in_id =
          open != std::string::npos && r.firewall_name.find(q, open) != std::string::npos;
      if (in_id && r.remote_ports.find(q) == std::string::npos &&
          r.local_ports.find(q) == std::string::npos)
        ++n;
    }
    return n;
  };
  // The expectation is a function and not a number, because some counts depend on the random ids
  // and on the total. It is called after the clicks, on the rules loaded at that moment.
  struct Case {
    const char* what;
    std::vector<std::string> clicks;
    QString query;
    std::function<bool(std::size_t)> shown;  // of the number of visible rules
  };
  // The cases that expect zero are chosen so that a wrong match would show: Web and Telnet both
  // have protocol tcp, so searching for tcp among kesp's own rules would give 2 if the protocol
  // were searched. Clicking own-kesp twice keeps it chosen, since it is one of a group, while
  // origin-learned is a switch and a second click turns it off.
  const std::vector<Case> cases = {
      {"nothing chosen", {}, "", [&](std::size_t n) { return n == all; }},
      {"only spaces", {}, "   ", [&](std::size_t n) { return n == all; }},
      {"capitals with spaces", {}, "  WEB ", [](std::size_t n) { return n == 1; }},
      {"a port finds remote ports",
       {},
       "443",
       [&](std::size_t n) { return n == 2 + by_id_only("443"); }},
      {"local ports", {}, "23", [&](std::size_t n) { return n == 1 + by_id_only("23"); }},
      {"the description", {}, "stuff", [](std::size_t n) { return n == 1; }},
      {"the protocol is not searched", {"own-kesp"}, "tcp", [](std::size_t n) { return n == 0; }},
      {"all programs is not searched", {}, "all programs", [](std::size_t n) { return n == 0; }},
      {"kesp only", {"own-kesp"}, "", [](std::size_t n) { return n == 2; }},
      {"foreign and 443", {"own-foreign"}, "443", [](std::size_t n) { return n == 1; }},
      {"in and block",
       {"own-kesp", "dir-in", "act-block"},
       "",
       [](std::size_t n) { return n == 1; }},
      {"out and block",
       {"own-kesp", "dir-out", "act-block"},
       "",
       [](std::size_t n) { return n == 0; }},
      {"the chosen one again", {"own-kesp", "own-kesp"}, "", [](std::size_t n) { return n == 2; }},
      {"learned only", {"origin-learned"}, "", [](std::size_t n) { return n == 0; }},
      {"learned twice is off",
       {"origin-learned", "origin-learned"},
       "",
       [&](std::size_t n) { return n == all; }},
  };
  for (const Case& c : cases) {
    for (const char* reset : {"own-all", "dir-any", "act-any"}) ASSERT_TRUE(click(reset));
    // The three groups above have a neutral entry that can be clicked in any state. This filter is
    // a switch without one, so it is clicked only when the previous case left it on; an
    // unconditional click would turn it on for the others.
    if (app_->rules_page().rule_filter().learned_only) {
      ASSERT_TRUE(click("origin-learned"));
    }
    // Written in each case, also when the query is empty, so that the text of the case before does
    // not stay in the box.
    fill("rule-search", c.query);
    for (const std::string& name : c.clicks) ASSERT_TRUE(click(name)) << name;
    frame();
    const std::size_t n = app_->rules_page().rule_rows().size();
    EXPECT_TRUE(c.shown(n)) << c.what << ": " << n;
    // The second number stays the unfiltered total, whatever the filters hide.
    EXPECT_EQ(text("rule-count"), std::to_string(n) + " of " + total + " rules") << c.what;
  }
}

TEST_F(UiRules, DetailsOfOwnForeignAndDerivedRules) {
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "mine", "--remote-addresses", "*", "--description", "kept"}),
            0);
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Other App"}), 0);
  ASSERT_EQ(service_->kesp({"wildcards", "add", "C:\\Tools\\*.exe", "--name", "tools",
                            "--direction", "out", "--action", "allow", "--confirm-broad"}),
            0);
  start();
  // The derived rule is made by the service from the wildcard, so it may come later than the
  // command that added the wildcard. The wildcards are waited for as well, because the texts
  // checked below quote the wildcard's name.
  ASSERT_TRUE(wait_until(
      [&] {
        app_->wildcards_page().load();
        pause_for(100ms);
        return app_->rules_page().rules().size() >= 3 && !app_->wildcards().empty();
      },
      10s));
  reload_rules();
  // Selects a rule by its name, or for "derived" the first one whose origin is a wildcard, as the
  // test does not fix that rule's name. It returns false when there is none, so a rule that was
  // never listed fails at the selection and not later at some text.
  const auto select = [&](const std::string& name) {
    for (const auto& r : app_->rules_page().rules())
      if (r.name == name || (name == "derived" && r.origin == core::model::Origin::Wildcard)) {
        app_->select_row(app::RowKey::rule(r.id));
        frame();
        return true;
      }
    return false;
  };
  // This has to be read before the first selection, while the pane still has no rule to show.
  EXPECT_EQ(text("rule-details-empty"), "Select a rule to see its details.");

  ASSERT_TRUE(select("mine"));
  EXPECT_EQ(text("rule-edit"), "Edit…");
  EXPECT_EQ(text("rule-toggle"), "Disable");
  EXPECT_EQ(text("rule-delete"), "Delete");
  // The rule was added with "*" as its address; the pane puts the word "any" in its place.
  EXPECT_EQ(text("detail-Remote addresses"), "any");
  EXPECT_EQ(text("detail-Origin"), "manual");
  EXPECT_EQ(text("detail-Description"), "kept");
  EXPECT_EQ(text("detail-Group"), "kesp");

  ASSERT_TRUE(select("Other App"));
  EXPECT_EQ(text("rule-note"),
            "Rule of another program or of Windows. kesp only reads it; the rule guard reports "
            "it when it is new or changed.");
  // A foreign rule is shown without an edit button, and its origin is a dash because the origins
  // belong to kesp's own rules.
  EXPECT_EQ(item("rule-edit"), nullptr);
  EXPECT_EQ(text("detail-Origin"), "–");

  ASSERT_TRUE(select("derived"));
  EXPECT_EQ(text("rule-note"),
            "Managed by wildcard 'tools'. Change or disable the wildcard instead.");
  EXPECT_EQ(text("detail-Origin"), "wildcard 'tools'");
  // A derived rule has no delete button either: it follows its wildcard, which is where the note
  // sends the user.
  EXPECT_EQ(item("rule-delete"), nullptr);
}

TEST_F(UiRules, WritesOfTheDetailsPane) {
  ASSERT_EQ(service_->kesp(
                {"rules", "add", "--direction", "out", "--action", "allow", "--name", "first"}),
            0);
  ASSERT_EQ(service_->kesp(
                {"rules", "add", "--direction", "out", "--action", "allow", "--name", "second"}),
            0);
  start();
  // The id comes from the service and not from a row number, so the test does not depend on how
  // the list is sorted.
  const QString id = service_->rule_id("first");
  ASSERT_FALSE(id.isEmpty());
  app_->select_row(app::RowKey::rule(id.toStdString()));
  frame();
  ASSERT_TRUE(click("rule-toggle"));
  // The click only sends the write. The message appears once the reply is there, so the service is
  // asked about the rule after this wait and not before.
  ASSERT_TRUE(wait_until([&] { return text("notice") == "Rule 'first' disabled."; }))
      << text("notice");
  // toBool(true) makes an absent field count as enabled, so the check fails if the field is not in
  // the answer, instead of passing by accident.
  EXPECT_FALSE(service_->json({"rules", "show", id}).object()["enabled"].toBool(true));
  // The button's label comes from the list's copy of the rule, which is renewed after the write,
  // so it can lag behind the message.
  ASSERT_TRUE(wait_until([&] {
    frame();
    return text("rule-toggle") == "Enable";
  }));
  const QByteArray audit = service_->json({"audit", "--client", "gui"}).toJson();
  EXPECT_TRUE(audit.contains("kesp-ui")) << audit.toStdString();
  EXPECT_TRUE(audit.contains("via kesp-ui")) << audit.toStdString();

  // Two clicks 5 s apart arm twice and send nothing; 1 s apart delete.
  ASSERT_TRUE(click("rule-delete"));
  frame();
  EXPECT_EQ(text("rule-delete"), "Confirm delete");
  // The test moves the clock itself and does not sleep. Five seconds is past the time for
  // confirming, so the next click counts as a first one and arms again.
  clock_.advance(5s);
  ASSERT_TRUE(click("rule-delete"));
  frame();
  EXPECT_EQ(text("rule-delete"), "Confirm delete");
  // Real time, unlike the clock above: a delete sent by mistake would need a moment to reach the
  // service, and checking at once could miss it.
  pause_for(300ms);
  EXPECT_FALSE(service_->rule_id("first").isEmpty());
  // Another rule's selection disarms; the same one keeps it armed.
  app_->select_row(app::RowKey::rule(id.toStdString()));
  frame();
  EXPECT_EQ(text("rule-delete"), "Confirm delete");
  // There is no frame between the two selections, so the disarming has to come from the change of
  // selection itself and not from a redraw in between.
  app_->select_row(app::RowKey::rule(service_->rule_id("second").toStdString()));
  app_->select_row(app::RowKey::rule(id.toStdString()));
  frame();
  EXPECT_EQ(text("rule-delete"), "Delete");
  ASSERT_TRUE(click("rule-delete"));
  // One second is within the time for confirming, so the second click sends the delete.
  clock_.advance(1s);
  ASSERT_TRUE(click("rule-delete"));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "Rule 'first' deleted."; }))
      << text("notice");
  EXPECT_TRUE(service_->rule_id("first").isEmpty());
  // A deleted rule must not stay selected, or the pane would go on offering buttons for a rule
  // that is gone.
  EXPECT_EQ(app_->selected_rule(), std::nullopt);
}

TEST_F(UiRules, ConfirmLabelFallsBackByItself) {
  ASSERT_EQ(service_->kesp(
                {"rules", "add", "--direction", "out", "--action", "allow", "--name", "first"}),
            0);
  start();
  app_->select_row(app::RowKey::rule(service_->rule_id("first").toStdString()));
  frame();
  ASSERT_TRUE(click("rule-delete"));
  frame();
  EXPECT_EQ(text("rule-delete"), "Confirm delete");
  // Only the test's clock jumps here. The condition below reads the label and calls no frame(), so
  // the test does not itself cause the redraw it waits for.
  clock_.advance(4s);
  // The redraw at arming time + 4 s, with nothing else happening.
  EXPECT_TRUE(wait_until([&] { return text("rule-delete") == "Delete"; }, 6s));
}

// The guard reports at its next pass (within 30 s): one test for everything that needs reviews.
TEST_F(UiRules, GuardReviewsBadgeButtonsAndAcceptAll) {
  // The guard's interval is part of the prepared state, which this class's own start_service()
  // does not take, hence the direct call to the base.
  AppTest::start_service(
      {.pipe = kPipe, .programs = {"Tools/app.exe"}, .state = e2e::kGuardEverySecond});
  // The guard is turned on before the foreign rules are added, so that both are new to it and are
  // reported.
  ASSERT_EQ(service_->kesp({"guard", "on"}), 0);
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Contoso Updater", "--ports", "8080"}), 0);
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Other App"}), 0);
  start();
  // The limit is longer than the 30 s a guard pass may take. The badge comes from the status and
  // the reviews from the rule list, so each gets its own wait.
  ASSERT_TRUE(wait_until([&] { return text("nav-badge-Rules") == "2"; }, 45s))
      << text("nav-badge-Rules");
  ASSERT_TRUE(wait_until(
      [&] {
        reload_rules();
        int pending = 0;
        for (const auto& r : app_->rules_page().rules()) pending += r.review ? 1 : 0;
        return pending == 2;
      },
      10s));
  EXPECT_EQ(text("review-only"), "To review (2)");
  const auto select = [&](const char* name) {
    for (const auto& r : app_->rules_page().rules())
      if (r.name == name) app_->select_row(app::RowKey::rule(r.id));
    frame();
  };
  select("Contoso Updater");
  ASSERT_TRUE(click("review-disable"));
  // Disabling and enabling each end with their own message, and waiting for it keeps the second
  // write from starting before the first has been answered.
  ASSERT_TRUE(wait_until([&] {
    return text("notice") == "1 firewall rule disabled; Enable again turns it back on.";
  })) << text("notice");
  ASSERT_TRUE(wait_until([&] {
    frame();
    return item("review-enable") != nullptr;
  }));
  ASSERT_TRUE(click("review-enable"));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "1 firewall rule enabled again."; }))
      << text("notice");

  // Accept all: the reviews this window shows, not one reported after it was drawn.
  ASSERT_TRUE(wait_until(
      [&] {
        // Both sources are renewed in each round, the rules and the status. The label without a
        // number means that nothing is waiting, so the loop goes on until a number is there.
        reload_rules();
        app_->refresh_status();
        pause_for(50ms);
        frame();
        return item("review-only") != nullptr && text("review-only") != "To review";
      },
      10s))
      << text("review-only");
  // The button is a switch: clicking it while the filter is already on would turn it off, and the
  // button that accepts all would not be there to click.
  if (!app_->rules_page().rule_filter().review_only) {
    ASSERT_TRUE(click("review-only"));
  }
  frame();
  ASSERT_NE(item("review-accept-all"), nullptr);
  // Counted from the list the window holds now, because the disable and enable above may already
  // have settled one review. Only pending ones are accepted, and the message follows the number: 1
  // gives "1 rule accepted." and 2 gives "2 rules accepted.".
  int shown = 0;
  for (const auto& r : app_->rules_page().rules())
    shown += r.review && r.review->state == core::model::ReviewState::Pending ? 1 : 0;
  ASSERT_GT(shown, 0);
  // Added after the count and before the click, with no reload in between, so the window cannot
  // have it in its list when everything is accepted.
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Late App"}), 0);
  ASSERT_TRUE(click("review-accept-all"));
  const std::string accepted =
      std::to_string(shown) + (shown == 1 ? " rule" : " rules") + " accepted.";
  ASSERT_TRUE(wait_until([&] { return text("notice") == accepted; })) << text("notice");
  // The late one is still reported at the guard's next pass.
  EXPECT_TRUE(wait_until(
      [&] {
        // The rule's review has to be there and not just the rule: had the click accepted more
        // than the window showed, the late one would never come up for review.
        reload_rules();
        for (const auto& r : app_->rules_page().rules())
          if (r.name == "Late App" && r.review) return true;
        return false;
      },
      45s));
}

TEST_F(UiRules, EmptyListsAndSearchesSaySo) {
  // One connection for the last part of the test, where the log must have a row before a search
  // can leave it empty.
  ASSERT_EQ(service_->kesp({"dev", "traffic", "C:\\Tools\\app.exe", "203.0.113.5", "443", "--sent",
                            "10", "--received", "20"}),
            0);
  start();
  // This test adds no rule, yet the list must hold some; otherwise the empty texts below would
  // appear without any filter.
  ASSERT_FALSE(app_->rules_page().rule_rows().empty());
  EXPECT_FALSE(shown("rules-empty"));
  struct Case {
    std::string step;  // what the user does
    std::function<void()> act;
    std::string said;
  };
  // The steps build on each other and cannot be reordered: the first turns the review filter on,
  // the second adds a search, the third turns the review filter off with the search still there,
  // and the fourth adds an action filter. Each text names just what is in force at that point.
  const std::vector<Case> cases = {
      {"To review, with nothing to review", [&] { ASSERT_TRUE(click("review-only")); },
       "No rule is waiting for review."},
      {"a search within it", [&] { fill("rule-search", "zz-nothing"); },
       "No rule waiting for review matches \"zz-nothing\"."},
      {"the search alone", [&] { ASSERT_TRUE(click("review-only")); },
       "No rule matches \"zz-nothing\"."},
      {"a search and a filter", [&] { ASSERT_TRUE(click("act-block")); },
       "No rule matches \"zz-nothing\" with these filters."},
  };
  for (const Case& c : cases) {
    // An ASSERT inside act() leaves only that lambda and not the test, so the trace is what tells
    // which step a failure belongs to.
    SCOPED_TRACE(c.step);
    c.act();
    frame();
    EXPECT_TRUE(app_->rules_page().rule_rows().empty());
    ASSERT_TRUE(shown("rules-empty"));
    EXPECT_EQ(text("rules-empty"), c.said);
  }
  // Saving a picture does not create its folder, so the folder is made first. The pictures are for
  // looking at; the test does not check them.
  QDir().mkpath(e2e::kBin + "/../ui-shots");
  main_window()->grabWindow().save(e2e::kBin + "/../ui-shots/rules-empty-search.png");
  // Found again, the text goes.
  fill("rule-search", "");
  // The review filter is already off since the third step, so only the search and the action have
  // to be taken back.
  ASSERT_TRUE(click("act-any"));
  frame();
  EXPECT_FALSE(shown("rules-empty"));

  // The connection log's search likewise.
  app_->show_page(Page::Network);
  // A row must be visible before the filter is filled in. Otherwise the log could be empty for
  // lack of traffic, which is another case than a search without a match.
  ASSERT_TRUE(reload_until([&] { return shown("net-log-row-0"); }));
  fill("net-filter", "zz-nothing");
  ASSERT_TRUE(reload_until([&] {
    return shown("net-log-empty") &&
           text("net-log-empty") == "No connection in this period matches \"zz-nothing\".";
  })) << text("net-log-empty");
  main_window()->grabWindow().save(e2e::kBin + "/../ui-shots/network-empty-search.png");
}

TEST_F(UiRules, RuleEditorChecksSavesAndReportsUnderTheField) {
  start();
  ASSERT_TRUE(click("rule-new"));
  frame();
  EXPECT_EQ(text("editor-dialog"), "New rule");
  EXPECT_EQ(text("r-save"), "Create rule");
  // The page's button is disabled while the editor is open, so a second editor cannot be started
  // behind the first.
  EXPECT_FALSE(item("rule-new")->isEnabled());

  ASSERT_TRUE(click("r-save"));
  frame();
  // One frame is enough here, as for the protocol below: these two checks are made in the window
  // before anything is sent.
  EXPECT_EQ(text("field-error-name"), "Name is required");
  fill("r-name", "web");
  fill("r-protocol", "tcpx");
  ASSERT_TRUE(click("r-save"));
  frame();
  // The error of a field that has been put right goes away at the next attempt, even though that
  // attempt fails on another field.
  EXPECT_EQ(item("field-error-name"), nullptr);
  EXPECT_EQ(text("field-error-protocol"),
            "Invalid protocol 'tcpx' (any|tcp|udp|icmpv4|icmpv6|0-255)");
  // Gives a write sent in spite of the error time to arrive, so that the check for no rule "web"
  // means something.
  pause_for(100ms);
  EXPECT_TRUE(service_->rule_id("web").isEmpty());

  fill("r-protocol", "any");
  fill("r-remote-ports", "443");
  ASSERT_TRUE(click("r-save"));
  // This error comes with the reply to the save, hence the wait. It still has to appear under its
  // own field and not only as a general error of the dialog.
  ASSERT_TRUE(wait_until([&] {
    frame();
    return item("field-error-remote_ports") != nullptr;
  })) << text("editor-error");
  EXPECT_EQ(text("field-error-remote_ports"), "Remote ports require protocol tcp or udp");
  // The ports are cleared before the next attempt, so the program path is the only thing left to
  // refuse.
  fill("r-remote-ports", "");
  fill("r-program", "tool.exe");
  ASSERT_TRUE(click("r-save"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return item("field-error-program") != nullptr;
  }));
  EXPECT_EQ(text("field-error-program"), "Program must be an absolute path");
  fill("r-program", "");
  // Both choices are clicked and then read back from the service below, which shows that they were
  // sent with the rule.
  ASSERT_TRUE(click("r-dir-in"));
  ASSERT_TRUE(click("r-act-block"));
  ASSERT_TRUE(click("r-save"));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "Rule 'web' created."; }))
      << text("notice");
  frame();
  EXPECT_EQ(item("editor-dialog"), nullptr);
  const QString id = service_->rule_id("web");
  ASSERT_FALSE(id.isEmpty());
  // A new rule becomes the selected one, so the pane shows what was just made.
  EXPECT_EQ(app_->selected_rule(), id.toStdString());
  const QJsonObject made = service_->json({"rules", "show", id}).object();
  EXPECT_EQ(made["direction"].toString(), "in");
  EXPECT_EQ(made["action"].toString(), "block");
}

TEST_F(UiRules, EditConflictKeepsTheRevisionAndNeverSendsEnabled) {
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "x", "--disabled"}),
            0);
  start();
  const QString id = service_->rule_id("x");
  app_->select_row(app::RowKey::rule(id.toStdString()));
  frame();
  ASSERT_TRUE(click("rule-edit"));
  frame();
  EXPECT_EQ(text("r-save"), "Save");
  // Changes the rule from outside while the editor is open. The service now has a newer revision
  // than the one the editor was opened with.
  ASSERT_EQ(service_->kesp({"rules", "set", id, "--name", "y"}), 0);
  // Read after the outside change but before the save, so it is the revision the editor itself has
  // kept. The later comparison shows that the reload does not replace it.
  const std::uint64_t opened = app_->editors().rule_editor()->target->revision.value_or(0);
  ASSERT_TRUE(click("r-save"));
  ASSERT_TRUE(wait_until([&] {
    frame();
    return item("editor-error") != nullptr;
  }));
  const std::string conflict = text("editor-error");
  EXPECT_NE(conflict.find("Rule was changed concurrently (revision "), std::string::npos)
      << conflict;
  EXPECT_TRUE(conflict.ends_with("The item was reloaded.")) << conflict;
  // The list takes over the new name although the editor stays open on the old data.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& r : app_->rules_page().rules())
      if (r.name == "y") return true;
    return false;
  }));
  // If the editor took the reloaded revision, the next save would go through and silently put the
  // name "x" back over "y".
  EXPECT_EQ(app_->editors().rule_editor()->target->revision, opened);
  ASSERT_TRUE(click("r-save"));  // the same revision: refused again
  // The error of the first attempt may still be on screen, so its text cannot tell when the second
  // reply has come. The end of saving does.
  ASSERT_TRUE(wait_until([&] { return !app_->editors().rule_editor()->saving; }));
  frame();
  EXPECT_NE(text("editor-error").find("changed concurrently"), std::string::npos);

  // Reopened on the reloaded rule: saved, and still disabled.
  ASSERT_TRUE(click("r-cancel"));
  frame();
  app_->select_row(app::RowKey::rule(id.toStdString()));
  ASSERT_TRUE(click("rule-edit"));
  frame();
  fill("r-name", "z");
  ASSERT_TRUE(click("r-save"));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "Rule 'z' saved."; })) << text("notice");
  // The editor sends no value for enabled, so saving a new name leaves a disabled rule disabled.
  // As above, an absent field would count as enabled and fail the check.
  EXPECT_FALSE(service_->json({"rules", "show", id}).object()["enabled"].toBool(true));
}

TEST_F(UiRules, EnterSavesOnlyWhileSaveIsEnabledAndLateRepliesAreDropped) {
  start();
  ASSERT_TRUE(click("rule-new"));
  frame();
  fill("r-name", "first");
  press(Qt::Key_Return);
  // Cancel before the reply, open again: the old reply changes nothing.
  ASSERT_TRUE(app_->editors().rule_editor().has_value());
  // These checks follow the key directly, with no wait in between, so they see the editor while
  // its save is still under way.
  EXPECT_TRUE(app_->editors().rule_editor()->saving);
  EXPECT_FALSE(item("r-save")->isEnabled());
  EXPECT_EQ(text("r-save"), "Saving…");
  press(Qt::Key_Return);  // disabled: nothing more is sent
  // Cancel and the new editor follow without a wait, so the reply to the first save is still open
  // when the second editor appears.
  ASSERT_TRUE(click("r-cancel"));
  ASSERT_TRUE(click("rule-new"));
  frame();
  EXPECT_EQ(text("r-save"), "Create rule");
  // Time for the late reply to arrive. If it were applied, it would close the new editor, show a
  // message or select the rule, which are the three things checked next.
  pause_for(500ms);
  frame();
  EXPECT_NE(item("editor-dialog"), nullptr);
  EXPECT_FALSE(app_->status_message().has_value());
  EXPECT_EQ(app_->selected_rule(), std::nullopt);
  // Cancel drops the reply and not the write, so the rule does exist. Exactly one shows that the
  // second Enter sent nothing.
  int named_first = 0;
  const QJsonDocument list = service_->json({"rules", "list"});
  // Takes the list either as a bare array or as an object with the rules under "items".
  for (const auto& r : list.isArray() ? list.array() : list.object()["items"].toArray())
    named_first += r.toObject()["name"].toString() == "first" ? 1 : 0;
  EXPECT_EQ(named_first, 1);

  // No status: Enter does nothing, Cancel works.
  app_->set_status(bridge::CallResult<api::StatusResult>(
      std::unexpected(bridge::CallError::unavailable_error("gone"))));
  frame();
  fill("r-name", "second");
  press(Qt::Key_Return);
  EXPECT_FALSE(app_->editors().rule_editor()->saving);
  EXPECT_FALSE(item("r-save")->isEnabled());
  ASSERT_TRUE(click("editor-close"));
  frame();
  EXPECT_EQ(item("editor-dialog"), nullptr);
}

TEST_F(UiRules, DialogSizesBackdropAndTabOrder) {
  ASSERT_EQ(service_->kesp(
                {"rules", "add", "--direction", "out", "--action", "allow", "--name", "behind"}),
            0);
  start();
  QQuickWindow* window = main_window();
  ASSERT_TRUE(click("rule-new"));
  frame();
  struct Size {
    int w, h, width, height_at_most;
  };
  // The rows follow from a margin of 32 in all: 1240 is wide enough for the full 720, 500 gives
  // 500 - 32 = 468, and 380 would give 348 but stops at 360. At 300 even that does not fit, so the
  // dialog takes the whole width. In height, 800 - 32 = 768 is the upper limit.
  for (const Size& s :
       {Size{1240, 800, 720, 768}, Size{500, 800, 468, 768}, Size{380, 800, 360, 768},
        Size{300, 800, 300, 768}, Size{1240, 150, 720, 150}}) {
    // The viewport the dialog is laid out in (the offscreen display is smaller than some).
    QQuickItem* backdrop = item("editor-backdrop");
    ASSERT_NE(backdrop, nullptr);
    QQuickItem* overlay = backdrop->parentItem();
    overlay->setProperty("viewportWidth", s.w);
    overlay->setProperty("viewportHeight", s.h);
    frame();
    QQuickItem* dialog = item("editor-dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->width(), s.width) << s.w << "x" << s.h;
    EXPECT_LE(dialog->height(), s.height_at_most) << s.w << "x" << s.h;
    // The check above would also pass for a smaller dialog. In a viewport this low it must use the
    // full 150, where keeping the margin would leave only 118.
    if (s.h == 150) {
      EXPECT_EQ(dialog->height(), 150);
    }
  }
  ASSERT_TRUE(click("r-cancel"));
  ASSERT_TRUE(click("rule-new"));
  frame();

  // The backdrop takes presses and the wheel: the Settings entry behind it does nothing.
  QQuickItem* backdrop = item("editor-backdrop");
  ASSERT_NE(backdrop, nullptr);
  // A point five pixels in from the lower left corner, turned into scene coordinates because the
  // events below are sent to the window and not to an item.
  const QPointF corner = backdrop->mapToScene(QPointF(5, backdrop->height() - 5));
  for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    // The events go to the window so that Qt Quick itself decides which item gets them, which is
    // what is being tested. As with a real mouse, the pressed buttons include this one on the
    // press and no longer on the release.
    QMouseEvent down(QEvent::MouseButtonPress, corner, corner, b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &down);
    QMouseEvent up(QEvent::MouseButtonRelease, corner, corner, b, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &up);
  }
  // One notch of the wheel downwards: Qt counts the angle in eighths of a degree, so 120 is 15
  // degrees. Being accepted shows that an item took it.
  QWheelEvent wheel(corner, corner, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(window, &wheel);
  EXPECT_TRUE(wheel.isAccepted());
  frame();
  EXPECT_NE(item("editor-dialog"), nullptr);
  // Had a press gone through to the navigation, the page would now be another one.
  EXPECT_EQ(app_->page(), Page::Rules);

  // The item with the focus can be an unnamed inner part of a control, so the search goes up to
  // the nearest parent with a name. An empty string means there is none.
  const auto focused = [&]() -> std::string {
    QQuickItem* f = window->activeFocusItem();
    while (f != nullptr && f->objectName().isEmpty()) f = f->parentItem();
    return f ? f->objectName().toStdString() : std::string();
  };
  ASSERT_TRUE(wait_until([&] { return focused() == "r-name"; })) << focused();
  struct Step {
    bool back;
    const char* to;
  };
  // One full round of the editor, from the name field where it opens: after r-cancel the focus
  // wraps to r-name, and one step back from there wraps the other way. The close button
  // editor-close is not a stop.
  for (const Step& s :
       {Step{false, "r-dir-out"}, Step{false, "r-dir-in"}, Step{false, "r-act-allow"},
        Step{false, "r-act-block"}, Step{false, "r-program"}, Step{false, "r-protocol"},
        Step{false, "r-local-ports"}, Step{false, "r-remote-ports"},
        Step{false, "r-remote-addresses"}, Step{false, "r-service"}, Step{false, "r-description"},
        Step{false, "r-save"}, Step{false, "r-cancel"}, Step{false, "r-name"},
        Step{true, "r-cancel"}}) {
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, together with the Shift modifier, so
    // both are sent.
    press(s.back ? Qt::Key_Backtab : Qt::Key_Tab, s.back ? Qt::ShiftModifier : Qt::NoModifier);
    frame();
    EXPECT_EQ(focused(), s.to);
  }
  // A clicked choice takes the focus: Tab goes on from it, either way.
  ASSERT_TRUE(click("r-act-allow"));
  press(Qt::Key_Tab);
  frame();
  EXPECT_EQ(focused(), "r-act-block");
  // Clicked a second time because the Tab above has moved the focus on; both directions have to
  // start from the same choice.
  ASSERT_TRUE(click("r-act-allow"));
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  frame();
  EXPECT_EQ(focused(), "r-dir-in");
  press(Qt::Key_Escape);
  frame();
  EXPECT_EQ(item("editor-dialog"), nullptr);
}

// The named item that holds the keyboard focus (or the nearest named one around it).
std::string focus_name(QQuickWindow* window) {
  QQuickItem* f = window->activeFocusItem();
  while (f != nullptr && f->objectName().isEmpty()) f = f->parentItem();
  return f ? f->objectName().toStdString() : std::string();
}

// The focused control shows that it has the focus: its focus mark is drawn, or it is a text
// field (whose border takes the focus colour).
bool focus_shown(QQuickWindow* window) {
  QQuickItem* f = window->activeFocusItem();
  // No focus anywhere counts as not shown, so a Tab that leads nowhere fails the caller's check.
  if (f == nullptr) return false;
  // Compared by class name, which also accepts derived types and needs no private Qt header. The
  // border colour itself is not checked.
  if (f->inherits("QQuickTextInput")) return true;
  // Only direct children are looked at, so a control has to hold its focus mark directly and not
  // deeper inside.
  for (QQuickItem* child : f->childItems())
    if (child->objectName() == "focus-mark" && child->isVisible()) return true;
  return false;
}

TEST_F(UiRules, TabGoesThroughEveryControlInReadingOrderAndBack) {
  for (const char* name : {"one", "two"})
    ASSERT_EQ(
        service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name", name}),
        0);
  start();
  QQuickWindow* window = main_window();
  // The click does two things: it gives the table the focus as the start of the round, and it
  // fills the details pane, whose buttons are then part of the round.
  ASSERT_TRUE(click("rule-row-0"));
  frame();
  ASSERT_TRUE(wait_until([&] { return focus_name(window) == "main-view"; })) << focus_name(window);
  EXPECT_TRUE(focus_shown(window));

  // Forward from the table once round the window, back to the table.
  std::vector<std::string> forward;
  // The limit ends the loop if the focus never gets back to the table; the check after the loop
  // then fails and prints the stops it made.
  for (int i = 0; i < 200; ++i) {
    press(Qt::Key_Tab);
    frame();
    const std::string at = focus_name(window);
    ASSERT_FALSE(at.empty()) << "after " << ::testing::PrintToString(forward);
    EXPECT_TRUE(focus_shown(window)) << at;
    // Left before the name is stored, so the list holds the stops between two visits to the table
    // and not the table itself.
    if (at == "main-view") break;
    forward.push_back(at);
  }
  ASSERT_EQ(focus_name(window), "main-view") << ::testing::PrintToString(forward);
  // Gives the place of a stop in the round and checks that it occurs exactly once. A name that is
  // absent is reported and gets the place after the last one, so the comparisons can go on.
  const auto at = [&](const std::string& name) {
    const auto found = std::find(forward.begin(), forward.end(), name);
    EXPECT_NE(found, forward.end()) << name << " not in " << ::testing::PrintToString(forward);
    EXPECT_EQ(std::count(forward.begin(), forward.end(), name), 1) << name;
    return found - forward.begin();
  };
  // The details pane beside the table, the header, the navigation top to bottom, then the page
  // from its top: its button, the search box and the filters before the table.
  EXPECT_LT(at("rule-edit"), at("status"));
  EXPECT_LT(at("status"), at("refresh"));
  EXPECT_LT(at("refresh"), at("nav-Overview"));
  EXPECT_LT(at("nav-Overview"), at("nav-Rules"));
  EXPECT_LT(at("nav-Rules"), at("nav-Settings"));
  EXPECT_LT(at("nav-Settings"), at("rule-new"));
  EXPECT_LT(at("rule-new"), at("rule-search"));
  EXPECT_LT(at("rule-search"), at("own-all"));
  EXPECT_LT(at("own-all"), at("review-only"));
  // No row's own items: the table is one stop, its rows go by the arrow keys.
  for (const std::string& name : forward) EXPECT_FALSE(name.starts_with("rule-row-")) << name;

  // Shift+Tab goes the same way back.
  std::vector<std::string> backward;
  // One step more than there are stops, to arrive at the table again. With stops A and B the way
  // back gives B, A, main-view; without the last and reversed, that is A, B and must equal the way
  // forward.
  for (std::size_t i = 0; i < forward.size() + 1; ++i) {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    frame();
    backward.push_back(focus_name(window));
  }
  EXPECT_EQ(backward.back(), "main-view");
  backward.pop_back();
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);

  // The keys work where Tab stopped: Space on a navigation entry shows its page, Enter another;
  // the row keys still move the selection from there.
  while (focus_name(window) != "nav-Overview") {
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    frame();
    // Coming to the table means that the round was finished without meeting the entry, so the test
    // stops here instead of going round for ever.
    ASSERT_FALSE(focus_name(window) == "main-view");
  }
  press(Qt::Key_Return);
  ASSERT_TRUE(wait_until([&] { return app_->page() == Page::Overview; }));
  press(Qt::Key_Tab);
  frame();
  EXPECT_EQ(focus_name(window), "nav-Wildcards");
  press(Qt::Key_Space, Qt::NoModifier, " ");
  ASSERT_TRUE(wait_until([&] { return app_->page() == Page::Wildcards; }));
  // Opening a page from the navigation leaves the focus on the entry, so the user can go on from
  // there with the keys.
  EXPECT_EQ(focus_name(window), "nav-Wildcards");
}

TEST_F(UiRules, KeysIntoAFilledFieldSelectItsTextAClickDoesNot) {
  start();
  QQuickWindow* window = main_window();
  ASSERT_TRUE(click("rule-new"));
  frame();
  ASSERT_TRUE(wait_until([&] { return focus_name(window) == "r-name"; }));
  // Filling the field also leaves the focus in it, which is why one step back leads to r-program
  // below.
  fill("r-protocol", "any");
  // The editor's own cycle: away and back, then typing replaces what the field held.
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  frame();
  ASSERT_EQ(focus_name(window), "r-program");
  press(Qt::Key_Tab);
  frame();
  ASSERT_EQ(focus_name(window), "r-protocol");
  // The whole text is selected when a key brings the focus. Without that, the typing below would
  // add to it and give something like "anytcp".
  EXPECT_EQ(item("r-protocol")->property("selectedText").toString(), "any");
  type("tcp");
  EXPECT_EQ(text("r-protocol"), "tcp");
  // The editor has to be closed first, since Tab stays within it while it is open.
  press(Qt::Key_Escape);
  frame();

  // The window's Tab into the search box does the same.
  fill("rule-search", "zzz");
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  frame();
  ASSERT_EQ(focus_name(window), "rule-new");
  press(Qt::Key_Tab);
  frame();
  ASSERT_EQ(focus_name(window), "rule-search");
  EXPECT_EQ(item("rule-search")->property("selectedText").toString(), "zzz");
  // A click leaves the caret where it puts it, the text unselected.
  ASSERT_TRUE(click("rule-new"));
  frame();
  ASSERT_TRUE(click("r-cancel"));
  frame();
  ASSERT_TRUE(click("rule-search"));
  frame();
  EXPECT_EQ(focus_name(window), "rule-search");
  EXPECT_EQ(item("rule-search")->property("selectedText").toString(), "");
}

TEST_F(UiRules, ASavedRuleIsSelectedAndBroughtIntoView) {
  // Replaces the service from SetUp() by one that keeps its state in memory, before the rules are
  // added.
  start_service({}, false);
  add_rules(60);
  start();
  ASSERT_TRUE(wait_until(
      [&] {
        reload_rules();
        return app_->rules_page().rules().size() >= 60;
      },
      60s));
  frame();
  ASSERT_TRUE(click("rule-new"));
  frame();
  // The name is chosen to sort behind the added rules, so that the saved rule ends up far down the
  // list.
  fill("r-name", "zz saved last");
  ASSERT_TRUE(click("r-save"));
  ASSERT_TRUE(wait_until([&] { return text("notice") == "Rule 'zz saved last' created."; }))
      << text("notice");
  const QString id = service_->rule_id("zz saved last");
  ASSERT_FALSE(id.isEmpty());
  EXPECT_EQ(app_->selected_rule(), id.toStdString());
  // Far below the rows the list shows at once, where a list at its top does not reach.
  ASSERT_TRUE(
      wait_until([&] { return app_->rules_page().position(id.toStdString()).has_value(); }));
  // Guards the meaning of the test: near the top, the row would be in view without any scrolling
  // and the check below would prove nothing.
  ASSERT_GE(*app_->rules_page().position(id.toStdString()), 40u);
  // Frames are drawn within the wait because the rows of a new scroll position are only laid out
  // as the window draws.
  EXPECT_TRUE(wait_until([&] {
    frame();
    return selected_in_view();
  })) << "row "
      << selected_row().value_or(-1);
}

TEST_F(UiRules, FiveThousandRulesVirtualListAndKeys) {
  start_service({}, false);
  add_rules(5000);
  start();
  ASSERT_TRUE(wait_until(
      [&] {
        reload_rules();
        return app_->rules_page().rules().size() >= 5000;
      },
      120s));
  frame();
  // The list builds items only for the rows around the view, so their number must stay small with
  // 5000 rules. The lower limit keeps an empty list from passing.
  EXPECT_LE(delegates(), 40);
  EXPECT_GT(delegates(), 5);
  // Taken from the keys of the listed rows and not written as 4999, since the list can hold other
  // rules besides the added ones.
  const std::size_t last = app_->keyboard().visible_row_keys().size() - 1;
  struct Step {
    int key;
    std::function<bool(int)> row;
  };
  // The steps go on from each other: nothing is selected at first, so Down takes row 0, End the
  // last row, Up the one before it, Home row 0 again and Down row 1. The jumps by End and Home
  // test rows for which no item exists yet.
  const std::vector<Step> steps = {
      {Qt::Key_Down, [](int r) { return r == 0; }},
      {Qt::Key_End, [&](int r) { return r == static_cast<int>(last); }},
      {Qt::Key_Up, [&](int r) { return r == static_cast<int>(last) - 1; }},
      {Qt::Key_Home, [](int r) { return r == 0; }},
      {Qt::Key_Down, [](int r) { return r == 1; }},
  };
  for (const Step& s : steps) {
    press(s.key);
    frame();
    frame();
    const auto row = selected_row();
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(s.row(*row)) << *row;
    EXPECT_TRUE(selected_in_view()) << *row;
    // Checked after each jump too, so items of rows left behind must not pile up.
    EXPECT_LE(delegates(), 40);
  }
  ASSERT_TRUE(click("rule-new"));
  frame();
  press(Qt::Key_End);
  // With the editor open the row keys must not reach the table: the selection stays on row 1,
  // where the last step left it.
  EXPECT_EQ(selected_row(), 1);
}

TEST_F(UiRules, TestGroupOwner) {
  // With this option the service puts its rules in a group of its own, which the details pane
  // shows as the owner kesp-test.
  start_service({"--test-group"});
  ASSERT_EQ(service_->kesp(
                {"rules", "add", "--direction", "out", "--action", "allow", "--name", "probe"}),
            0);
  start();
  const QString id = service_->rule_id("probe");
  app_->select_row(app::RowKey::rule(id.toStdString()));
  frame();
  EXPECT_EQ(text("detail-Owner"), "kesp-test");
  ASSERT_TRUE(click("own-kesp"));
  frame();
  // The filter for kesp's own rules has to count the test group as kesp's; a comparison with the
  // usual group name alone would leave this list empty.
  EXPECT_EQ(app_->rules_page().rule_rows().size(), 1u);
}

}  // namespace
}  // namespace kesp::ui
