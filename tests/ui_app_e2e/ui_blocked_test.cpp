// The blocked page of kesp-ui in this process against a real kesp-service on the memory backend:
// the open notifications with their decisions and More-actions menu, the blocked connections with
// their row buttons, notices and sort, and the program elements of both lists. Blocked programs
// come from `kesp dev inject`; items are found by objectName; a QML warning fails the test.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/ports.hpp"
#include "ui/shell/shell.hpp"
#include "ui/testing/recording_launcher.hpp"
#include "ui/window/quick_host.hpp"
#include "ui/window/testing/item_tree.hpp"
#include "ui_fixture.hpp"

namespace kesp::ui {
namespace {

namespace tree = window::testing;
namespace api = core::api;
using namespace std::chrono_literals;
using Input = app::KespApp::Input;

using e2e::hover;
using e2e::pause_for;
using e2e::wait_until;

// The path as it stands in JSON text.
std::string json_escaped(std::string_view path) {
  // Only backslashes are doubled, which is enough for the Windows paths used here:
  // C:\Tools\app.exe becomes C:\\Tools\\app.exe, the form that a search in the raw --json output
  // has to look for. Quotes and control characters pass through unchanged.
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Fixture for one service and one window on the blocked page. SetUp starts the service alone; a
// test calls start() for the window, puts events into the service with inject_and_wait, clicks
// items by objectName, and then compares the page's texts with what the service's own command line
// reports.
class UiBlocked : public e2e::AppTest {
 protected:
  // The service and the window are both given this name; it is how the launched page reaches this
  // service.
  static constexpr const char* kPipe = "kb";

  // The window is left to start() so that a test can prepare rules first, as the one-hour allow
  // test does.
  void SetUp() override { start_service("memory", {}); }
  void TearDown() override {
    AppTest::TearDown();
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that run after this one. It goes last, once the base class has finished its own teardown.
    qunsetenv("KESP_DRIVES");
  }
  // C:\Tools\app.exe exists under KESP_DRIVES.
  void start_service(const QString& backend, const QStringList& extra) {
    AppTest::start_service({.pipe = kPipe,
                            .backend = backend,
                            .extra = extra,
                            .programs = {"Tools/app.exe"},
                            .program_bytes = "MZ not really a program"});
    // The tests rely on both settings: they expect injected programs to be blocked and to raise
    // notifications. Reached from SetUp, a fatal failure here keeps the test body from running.
    ASSERT_EQ(service_->kesp({"profile", "set", "medium"}), 0);
    ASSERT_EQ(service_->kesp({"notifications", "on"}), 0);
  }

  void start() {
    launch(kPipe, Page::Blocked, {});
    ASSERT_NE(app_, nullptr);
    // Waits for the blocked list as well as for the page, because tests read rows and texts
    // straight after start(). An empty list counts as arrived; only a missing one keeps the wait
    // going.
    ASSERT_TRUE(
        wait_until([&] { return loaded() && app_->blocked_page().blocked().has_value(); }, 10s));
    // Explorer requests from the program elements go to the recording launcher, so tests read them
    // from launcher_.opened. The host exists only after launch, hence the order, and it is handed
    // pointers to fixture members rather than objects of its own.
    launched_->host().program_elements().use_launcher(&launcher_, shell::path_exists,
                                                      &explorer_errors_);
    frame();
  }
  void inject(const QStringList& args) {
    ASSERT_EQ(service_->kesp(QStringList{"dev", "inject"} + args), 0)
        << args.join(' ').toStdString();
  }
  // Injects and waits until the page holds that many notifications and blocked records.
  void inject_and_wait(const QStringList& args, std::size_t notes, std::size_t records) {
    inject(args);
    // The service takes the event in on its own time: ask again until the page holds it.
    QElapsedTimer since;
    since.start();
    // Both counts must match exactly, so a surplus row fails the wait as a missing one does. In
    // the failure text 99 stands for a list that the page does not hold at all, as opposed to an
    // empty one.
    ASSERT_TRUE(wait_until([&] {
      // A request may be answered before the service has taken the event in, so one request is not
      // enough. Spacing them 300 ms apart avoids sending one on every poll.
      if (since.elapsed() > 300) {
        app_->load_page_data();
        since.restart();
      }
      // The optionals are tested before they are read, since either list may still be absent.
      // Notifications and records are counted apart because they can differ: a program that a
      // wildcard allows gives 0 and 1.
      return app_->notifications() && app_->notifications()->items.size() == notes &&
             app_->blocked_page().blocked() &&
             app_->blocked_page().blocked()->items.size() == records;
    })) << args.join(' ').toStdString()
        << ": " << (app_->notifications() ? app_->notifications()->items.size() : 99)
        << " notifications, "
        << (app_->blocked_page().blocked() ? app_->blocked_page().blocked()->items.size() : 99)
        << " records";
    frame();
  }
  // The labels of the More-actions menu the button of `row` opened, with whether each is
  // enabled.
  std::vector<std::pair<std::string, bool>> open_menu(std::size_t row = 0) {
    // Entries are named by row and position, so entry 3 of row 0 is note-menu-0-3. The menu is
    // left open on return, and callers click an entry by that name next.
    const std::string prefix = "note-menu-" + std::to_string(row) + "-";
    // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
    // form.
    EXPECT_TRUE(click("note-more-" + std::to_string(row)));
    std::vector<std::pair<std::string, bool>> out;
    // Entry 6 is the last of the seven, so once it is shown the others are expected too. A timeout
    // is not reported here: it shows up as a short result, which is why callers compare the size
    // first.
    wait_until([&] { return shown(prefix + "6"); });
    frame();
    pause_for(100ms);  // placed once the menu was laid out
    for (int i = 0; i < 7; ++i) {
      QQuickItem* entry = item(prefix + std::to_string(i));
      // Stops at the first gap, so the index in the result stays equal to the entry's position in
      // the menu.
      if (entry == nullptr) break;
      out.emplace_back(entry->property("text").toString().toStdString(), entry->isEnabled());
    }
    return out;
  }
  // Asks for the page's data until `done` holds.
  bool reload_until(const std::function<bool()>& done) {
    QElapsedTimer since;
    since.start();
    // Returns false on timeout and leaves the reporting to the caller. The predicate runs on every
    // poll, so whatever it writes to captured variables must stay correct when it is run again.
    return wait_until([&] {
      if (since.elapsed() > 300) {
        app_->load_page_data();
        since.restart();
      }
      return done();
    });
  }
  // A notification the service never sent.
  static api::Notification canned_note(std::string program, std::vector<std::string> services) {
    api::Notification n;
    n.id = core::uuid::Uuid::new_v4();
    // Takes the text after the last backslash: C:\Windows\System32\svchost.exe gives svchost.exe.
    // Without a backslash, npos + 1 wraps to 0 and the whole text is used. This must come before
    // the next line, which moves the path away.
    n.program_name = program.substr(program.find_last_of('\\') + 1);
    n.program = std::move(program);
    n.services = std::move(services);
    n.remote_address = "203.0.113.9";
    n.remote_port = 53;
    n.attempts = 1;
    // One attempt, so the first and the last time are the same moment.
    n.first_time = n.last_time = core::time::Timestamp::now();
    return n;
  }
  // Replaces the page's whole list, so the given notification becomes row 0. The service knows
  // nothing of it, and a reply to an earlier reload that arrives later would overwrite it; callers
  // make sure that none is pending.
  void hold_canned(const api::Notification& n) {
    api::NotificationsListResult list;
    list.enabled = true;
    list.available = true;
    list.items.push_back(n);
    app_->set_notifications_list(list);
  }

  // Collects the errors of the Explorer action as text; ProgramElementsOfTheRows expects it to
  // stay empty.
  std::ostringstream explorer_errors_;
  testing::RecordingLauncher launcher_;
};

TEST_F(UiBlocked, ANotificationRowShowsTheProgramAndAllowsIt) {
  start();
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443"}, 1, 1);
  EXPECT_EQ(text("blocked-title"), "Blocked connections");
  ASSERT_TRUE(shown("notification-box"));
  EXPECT_EQ(text("notification-title"), "Waiting for a decision: 1 program");
  // The height of a single row, from which the box test's larger figures follow.
  EXPECT_EQ(item("notification-list")->height(), 56);
  EXPECT_EQ(text("note-name-0"), "app.exe");
  EXPECT_EQ(text("note-detail-0"),
            "C:\\Tools · Out 203.0.113.5:443 TCP · 1 attempt · last just now");
  EXPECT_EQ(text("note-signature-0"), "not signed");
  EXPECT_TRUE(enabled("note-allow-0"));
  EXPECT_TRUE(enabled("note-block-0"));

  // One click decides here, whereas the button of a blocked row needs a second click to confirm.
  ASSERT_TRUE(click("note-allow-0"));
  ASSERT_TRUE(wait_until([&] { return message() == "Allowed app.exe (outbound)."; }));
  EXPECT_FALSE(app_->status_message_is_error());
  // The box held only this program, so deciding it removes the whole box and not just the row.
  ASSERT_TRUE(wait_until([&] { return !shown("notification-box"); }));
  const std::string rules = service_->output({"--json", "rules", "list"});
  EXPECT_NE(rules.find(json_escaped("C:\\Tools\\app.exe")), std::string::npos) << rules;
  // The opening quote ties the search to the start of a JSON key or string, so the word inside
  // some longer text does not match.
  EXPECT_EQ(rules.find("\"expires"), std::string::npos) << rules;  // permanent
  // The navigation's count follows the next status.
  ASSERT_TRUE(wait_until([&] {
    // The status is a variant that may hold something other than a result; get_if then gives null
    // and the wait goes on.
    const auto* s = std::get_if<api::StatusResult>(&app_->status());
    return s != nullptr && s->open_notifications == 0;
  }));
}

TEST_F(UiBlocked, TheBoxGrowsToFourRowsAndThenScrolls) {
  start();
  // Pairs of row count and expected list height. At 56 a row, four rows need 4 x 56 = 224; six
  // would need 336 but the list stays at 224.
  const std::vector<std::pair<std::size_t, double>> heights = {{1, 56}, {4, 224}, {6, 224}};
  std::size_t injected = 0;
  for (const auto& [count, height] : heights) {
    // The counter runs on across the cases, so they inject 1, then 3 more, then 2 more programs.
    // The paths differ, so the counter is also the number of notifications and of records to wait
    // for.
    while (injected < count) {
      ++injected;
      inject_and_wait({QString("C:\\Tools\\p%1.exe").arg(injected), "203.0.113.5", "443"}, injected,
                      injected);
    }
    EXPECT_EQ(item("notification-list")->height(), height) << count;
    EXPECT_EQ(text("notification-title"), "Waiting for a decision: " + std::to_string(count) +
                                              (count == 1 ? " program" : " programs"));
  }
  // The content is taller than the visible 224, so the rows beyond the fourth are reached by
  // scrolling and not dropped.
  EXPECT_GT(item("notification-list")->property("contentHeight").toDouble(), 224);
}

TEST_F(UiBlocked, NotificationsOffShowTheHintInPlaceOfTheBox) {
  start();
  ASSERT_EQ(service_->kesp({"notifications", "off"}), 0);
  // The setting was changed from the command line, behind the page's back, so the page is asked to
  // load its data again.
  app_->load_page_data();
  ASSERT_TRUE(wait_until([&] { return shown("notifications-off"); }));
  EXPECT_EQ(text("notifications-off"),
            "Notifications are off: blocked programs without a rule do not ask.");
  EXPECT_FALSE(shown("notification-box"));
}

TEST_F(UiBlocked, SeveralServicesLeaveOnlyTheEditorThatNamesThem) {
  start();
  // Puts two services behind one program, a case that the inject calls in these tests do not
  // produce.
  hold_canned(canned_note("C:\\Windows\\System32\\svchost.exe", {"Dnscache", "BITS"}));
  ASSERT_TRUE(wait_until([&] { return shown("note-row-0"); }));
  frame();
  // A plain allow or block would not say which of the two services it is for, so both quick
  // buttons are off and the hint lists the names.
  EXPECT_FALSE(enabled("note-allow-0"));
  EXPECT_FALSE(enabled("note-block-0"));
  EXPECT_EQ(text("note-hint-0"), "Services: Dnscache, BITS");
  const auto menu = open_menu();
  ASSERT_EQ(menu.size(), 7u);
  EXPECT_EQ(menu[1], std::pair(std::string("Edit rule…"), true));
  ASSERT_TRUE(click("note-menu-0-1"));
  ASSERT_TRUE(wait_until([&] { return app_->editor().has_value(); }));
  // Both names go into the description while the service field stays empty, leaving the choice of
  // service to the user.
  EXPECT_EQ(app_->input_text(app_->input(Input::RuleDescription)),
            "from a notification (services: Dnscache, BITS)");
  EXPECT_EQ(app_->input_text(app_->input(Input::RuleService)), "");
  EXPECT_EQ(app_->input_text(app_->input(Input::RuleName)), "allow svchost.exe");
}

TEST_F(UiBlocked, TheMoreMenuNeverAsksAndKeepsItsFileItemsWhenKespIsOff) {
  start();
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443"}, 1, 1);
  const std::vector<std::string> labels = {"Ignore for a while",
                                           "Edit rule…",
                                           "Wildcard for the folder…",
                                           "Never ask for this program",
                                           "Never ask for programs in this folder",
                                           "Show in Explorer",
                                           "Copy path"};
  // With kesp on, all seven entries must be usable; this is the baseline for the check after the
  // reset.
  auto menu = open_menu();
  ASSERT_EQ(menu.size(), labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_EQ(menu[i].first, labels[i]);
    EXPECT_TRUE(menu[i].second) << labels[i];
  }
  ASSERT_TRUE(click("note-menu-0-3"));
  ASSERT_TRUE(
      wait_until([&] { return message() == "No more notifications for C:\\Tools\\app.exe."; }));
  // Asks the service itself, not the page, whether the exception is stored. The entry is escaped
  // because the search runs over raw JSON text.
  const auto excepted = [&](std::string_view entry) {
    return service_->output({"--json", "notifications"}).find(json_escaped(entry)) !=
           std::string::npos;
  };
  ASSERT_TRUE(wait_until([&] { return excepted("C:\\Tools\\app.exe"); }));

  // The folder of another program.
  inject({"C:\\Tools\\other.exe", "203.0.113.5", "443"});
  std::size_t row = 0;
  // The position of other.exe in the list is not assumed. The loop starts again from 0 on every
  // poll and leaves row at the match, which then names the menu and its entries.
  ASSERT_TRUE(reload_until([&] {
    if (!app_->notifications()) return false;
    const auto& items = app_->notifications()->items;
    for (row = 0; row < items.size(); ++row)
      if (items[row].program == "C:\\Tools\\other.exe") return true;
    return false;
  }));
  frame();
  menu = open_menu(row);
  ASSERT_EQ(menu.size(), labels.size());
  ASSERT_TRUE(click("note-menu-" + std::to_string(row) + "-4"));
  // The folder entry is stored as a pattern: for C:\Tools\other.exe it is C:\Tools\**, not the
  // program's own path.
  ASSERT_TRUE(wait_until([&] { return excepted("C:\\Tools\\**"); }));

  // kesp disabled: the list shown before stays, and only its two file items work.
  ASSERT_EQ(service_->kesp({"reset", "--yes"}), 0);
  // Waits for both the disabled state and an empty list, so that the row shown next can only be
  // the canned one.
  ASSERT_TRUE(reload_until([&] {
    return !app_->kesp_enabled() && app_->notifications() && app_->notifications()->items.empty();
  }));
  // The replies of the last reloads land before the canned list (slower under the sanitizers).
  pause_for(2s);
  hold_canned(canned_note("C:\\Tools\\third.exe", {}));
  ASSERT_TRUE(wait_until([&] { return shown("note-row-0"); }));
  frame();
  menu = open_menu();
  ASSERT_EQ(menu.size(), labels.size());
  // Entries 5 and 6, Show in Explorer and Copy path, only use the path and stay enabled. Entries 0
  // to 4 lead to a decision or a rule and must be disabled.
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(menu[i].second, i >= 5) << labels[i];
  ASSERT_TRUE(click("note-menu-0-6"));
  ASSERT_TRUE(wait_until([&] {
    return QGuiApplication::clipboard()->text() == QStringLiteral("C:\\Tools\\third.exe");
  }));
  // Explorer through a recording opener; the clipboard stays the application's.
  std::vector<std::string> explorer;
  // Replaces only the Explorer action, with one that notes the path it is given.
  app_->use_path_actions([&](std::string_view path) { explorer.emplace_back(path); }, {});
  menu = open_menu();
  ASSERT_TRUE(click("note-menu-0-5"));
  ASSERT_TRUE(wait_until([&] { return !explorer.empty(); }));
  EXPECT_EQ(explorer, std::vector<std::string>{"C:\\Tools\\third.exe"});
}

TEST_F(UiBlocked, ABlockedRowAllowsItsProgramOnTheSecondClick) {
  start();
  // Two attempts are folded into one record and one notification, so the counts to wait for stay
  // at 1; the record's own counter shows 2×.
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443", "--count", "2"}, 1, 1);
  EXPECT_EQ(text("blocked-name-0"), "app.exe");
  EXPECT_EQ(text("blocked-folder-0"), "C:\\Tools");
  // Only the start is compared, so the test does not depend on what the line says after the
  // protocol.
  EXPECT_TRUE(text("blocked-detail-0").starts_with("Out 203.0.113.5:443 TCP"))
      << text("blocked-detail-0");
  EXPECT_EQ(text("blocked-count-0"), "2×");
  EXPECT_FALSE(text("blocked-age-0").empty());
  EXPECT_EQ(text("blocked-allow-0"), "Allow");

  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return text("blocked-allow-0") == "Confirm allow"; }));
  // Nothing is expected to happen, so there is no event to wait for. The pause gives a rule
  // written by mistake on the first click time to show up at the service.
  pause_for(200ms);
  EXPECT_EQ(service_->output({"--json", "rules", "list"}).find(json_escaped("C:\\Tools\\app.exe")),
            std::string::npos);
  // Past 4 s the click only arms again.
  clock_.advance(4100ms);
  // 4100 ms after the first click the four-second window is over, so this click counts as a first
  // one: the label still asks for confirmation and no rule is written.
  ASSERT_TRUE(click("blocked-allow-0"));
  pause_for(200ms);
  EXPECT_EQ(text("blocked-allow-0"), "Confirm allow");
  EXPECT_EQ(service_->output({"--json", "rules", "list"}).find(json_escaped("C:\\Tools\\app.exe")),
            std::string::npos);
  // One second after the renewed arming lies inside the window, so the next click confirms.
  clock_.advance(1s);
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return message() == "Allowed C:\\Tools\\app.exe (outbound)."; }));
  const std::string rules = service_->output({"--json", "rules", "list"});
  EXPECT_NE(rules.find("\"name\": \"allow app.exe\""), std::string::npos) << rules;
  EXPECT_NE(rules.find(json_escaped("C:\\Tools\\app.exe")), std::string::npos) << rules;
}

// What the service holds for the program: "action enabled name [expires]" per rule.
std::vector<std::string> rules_of(e2e::Service& service, const QString& program) {
  const QJsonDocument doc = service.json({"rules", "list"});
  // Accepts both shapes of the output, a bare array or an object with an items array. Anything
  // else yields an empty list, and the callers' comparisons then fail.
  const QJsonArray items = doc.isArray() ? doc.array() : doc.object()["items"].toArray();
  std::vector<std::string> out;
  for (const auto& r : items) {
    const QJsonObject o = r.toObject();
    // An exact comparison, case included, so the caller must pass the path as the service stores
    // it.
    if (o["program"].toString() != program) continue;
    std::string line = o["action"].toString().toStdString() + " " +
                       (o["enabled"].toBool() ? "on" : "off") + " " +
                       o["name"].toString().toStdString();
    // Adds the word timed instead of the date, so expected values stay constant. A key that is
    // present but null counts as no limit.
    if (o.contains("expires_at") && !o["expires_at"].isNull()) line += " timed";
    out.push_back(std::move(line));
  }
  return out;
}

// A program kesp blocks by a rule is not reported allowed while that rule still wins: the page
// names the rule, and allows only by replacing it. The row learned of the rule only on its
// reload, as after a block from the popup that the page did not see yet.
TEST_F(UiBlocked, AllowOnAProgramKespBlocksNamesTheRuleAndReplacesIt) {
  const QString app = "C:\\Tools\\app.exe";
  start();
  inject_and_wait({app, "203.0.113.5", "443"}, 1, 1);
  // Added from the command line with no reload afterwards, so the row keeps offering a plain allow
  // that is already out of date.
  ASSERT_EQ(service_->kesp({"rules", "add", "--name", "block app.exe", "--direction", "out",
                            "--action", "block", "--program", app}),
            0);
  EXPECT_EQ(text("blocked-allow-0"), "Allow");  // drawn before the rule existed
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return text("blocked-allow-0") == "Confirm allow"; }));
  ASSERT_TRUE(click("blocked-allow-0"));
  // Waits for the rule's name alone and compares the full sentence afterwards, so a changed
  // wording shows as a text difference and not as a timeout.
  ASSERT_TRUE(wait_until([&] { return message().find("block app.exe") != std::string::npos; }));
  EXPECT_EQ(message(),
            "C:\\Tools\\app.exe is blocked by the rule \"block app.exe\", which would win over an "
            "allow rule: \"Replace rule\" allows it.");
  EXPECT_TRUE(app_->status_message_is_error());
  // The refused allow left the rules as they were: the block is still on and no allow rule was
  // added beside it.
  EXPECT_EQ(rules_of(*service_, app), std::vector<std::string>{"block on block app.exe"});

  // The reloaded row shows the decision in force and offers its replacement.
  ASSERT_TRUE(wait_until([&] { return text("blocked-allow-0") == "Replace rule"; }));
  EXPECT_EQ(text("blocked-decision-0"), "blocked by rule \"block app.exe\"");
  // Replacing a rule takes two clicks like a plain allow, with a confirm label that names the
  // action.
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return text("blocked-allow-0") == "Confirm: Replace rule"; }));
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return message().starts_with("Allowed"); }));
  EXPECT_EQ(message(),
            "Allowed C:\\Tools\\app.exe (outbound): the rule \"block app.exe\" that blocked it is "
            "replaced.");
  // rules_of lists disabled rules too, so a single entry shows that the block rule is gone and not
  // merely switched off.
  EXPECT_EQ(rules_of(*service_, app), std::vector<std::string>{"allow on allow app.exe"});
  // Allowed for good: the row says by what, and offers no allow.
  ASSERT_TRUE(wait_until([&] { return !shown("blocked-allow-0"); }));
  EXPECT_EQ(text("blocked-decision-0"), "allowed by rule \"allow app.exe\"");
}

// A block rule kesp may not change (another program's) keeps the program blocked whatever kesp
// adds: the row says so and does not offer an allow that would not work.
TEST_F(UiBlocked, ABlockRuleKespMayNotChangeLeavesNoAllow) {
  const QString app = "C:\\Tools\\app.exe";
  start();
  inject_and_wait({app, "203.0.113.5", "443"}, 1, 1);
  // Adds a rule that counts as another program's, which is what separates this case from the
  // replaceable block rule above.
  ASSERT_EQ(service_->kesp({"dev", "foreign-rule", "Contoso blocks app", "--program", app,
                            "--outbound", "--block"}),
            0);
  // The row was drawn before the rule existed, so the decision appears only after a reload. On
  // failure the service's rules are printed, to tell a missing rule from a stale page.
  ASSERT_TRUE(reload_until([&] { return shown("blocked-decision-0"); }))
      << service_->output({"--json", "rules", "list"});
  frame();
  EXPECT_EQ(text("blocked-decision-0"), "blocked by rule \"Contoso blocks app\"");
  // The button stays in place but disabled, and its tip carries the reason; on an allowed program
  // it is hidden instead.
  EXPECT_FALSE(enabled("blocked-allow-0"));
  EXPECT_EQ(item("blocked-allow-0")->property("tip").toString().toStdString(),
            "C:\\Tools\\app.exe stays blocked by the rule \"Contoso blocks app\", which is not "
            "kesp's: change it in Windows Defender Firewall.");
}

// Clicks while an allow is on its way start no second one: four quick clicks make one rule.
TEST_F(UiBlocked, QuickClicksOnAllowMakeOneRule) {
  const QString app = "C:\\Tools\\app.exe";
  start();
  inject_and_wait({app, "203.0.113.5", "443"}, 1, 1);
  // The first click arms and the second confirms. If the third armed again and the fourth
  // confirmed, the list below would hold a second rule. There is no wait between the clicks, so
  // the later ones can meet a request still under way.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return message() == "Allowed C:\\Tools\\app.exe (outbound)."; }));
  ASSERT_TRUE(wait_until([&] { return !shown("blocked-allow-0"); }));
  EXPECT_EQ(rules_of(*service_, app), std::vector<std::string>{"allow on allow app.exe"});
}

// A program a wildcard allows is shown allowed, by the wildcard's rule, and offered no allow.
TEST_F(UiBlocked, AProgramAWildcardAllowsIsShownAllowed) {
  start();
  ASSERT_EQ(service_->kesp({"wildcards", "add", "C:\\Tools\\*.exe", "--name", "tools",
                            "--direction", "out", "--action", "allow", "--confirm-broad"}),
            0);
  // No notification is expected, because the wildcard already decides for this program; the
  // blocked record is still listed.
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443"}, 0, 1);
  ASSERT_TRUE(reload_until([&] { return shown("blocked-decision-0"); }));
  frame();
  EXPECT_EQ(text("blocked-decision-0"), "allowed by wildcard \"tools\"");
  EXPECT_FALSE(shown("blocked-allow-0"));
  EXPECT_TRUE(shown("blocked-wildcard-0"));
}

// "Allow" on a program allowed for a while lifts the time limit: one rule stays, permanent.
TEST_F(UiBlocked, AllowOnAProgramAllowedForAnHourLeavesOnePermanentRule) {
  const QString app = "C:\\Tools\\app.exe";
  // Added before the window starts, so the limited rule is in place from the page's first load.
  ASSERT_EQ(service_->kesp({"rules", "add", "--name", "app for an hour", "--direction", "out",
                            "--action", "allow", "--program", app, "--for", "1h"}),
            0);
  start();
  inject_and_wait({app, "203.0.113.5", "443"}, 1, 1);
  ASSERT_EQ(rules_of(*service_, app), std::vector<std::string>{"allow on app for an hour timed"});
  ASSERT_TRUE(reload_until([&] { return text("blocked-allow-0") == "Allow for good"; }));
  // The text goes on with the time of expiry, which changes from run to run, so only the part
  // before it is compared.
  EXPECT_TRUE(text("blocked-decision-0").starts_with("allowed by rule \"app for an hour\" until "))
      << text("blocked-decision-0");
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return message().starts_with("Allowed"); }));
  EXPECT_EQ(
      message(),
      "Allowed C:\\Tools\\app.exe (outbound) for good: the rule \"app for an hour\" no longer "
      "expires.");
  // The rule keeps its name and loses only its limit. A second rule named allow app.exe would show
  // here as another entry.
  EXPECT_EQ(rules_of(*service_, app), std::vector<std::string>{"allow on app for an hour"});
  ASSERT_TRUE(wait_until([&] { return !shown("blocked-allow-0"); }));
}

TEST_F(UiBlocked, AnArmedAllowFallsBackAfterFourSeconds) {
  start();
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443"}, 1, 1);
  ASSERT_TRUE(click("blocked-allow-0"));
  ASSERT_TRUE(wait_until([&] { return text("blocked-allow-0") == "Confirm allow"; }));
  // 100 ms past the four seconds by the test's clock. The label changes without a further click,
  // so the wait that follows is given 6 s for the row's timer to fire.
  clock_.advance(4100ms);
  // The row draws its plain label again by itself (the gate's own timer).
  ASSERT_TRUE(wait_until([&] { return text("blocked-allow-0") == "Allow"; }, 6s));
}

TEST_F(UiBlocked, WildcardOpensTheEditorOnTheRecordsFolder) {
  start();
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443"}, 1, 1);
  // Opens the editor on the first click, with no confirmation.
  ASSERT_TRUE(click("blocked-wildcard-0"));
  ASSERT_TRUE(wait_until([&] { return app_->editor().has_value(); }));
  // The editor's target is a variant; get_if gives null if the editor was opened for something
  // other than a folder wildcard.
  const auto* target = std::get_if<app::FolderWildcard>(&app_->editor()->target);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->program, "C:\\Tools\\app.exe");
  // Works out the form for the target's path: C:\Tools\app.exe gives the pattern C:\Tools\*.exe,
  // and the name is taken from the last folder, Tools.
  const auto form = logic::folder_wildcard(target->program);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->pattern, "C:\\Tools\\*.exe");
  EXPECT_EQ(form->name, "folder Tools");
  // While the wildcard editor is open the page writes nothing.
  frame();
  EXPECT_FALSE(enabled("blocked-allow-0"));
  EXPECT_FALSE(enabled("note-allow-0"));
}

TEST_F(UiBlocked, TheListAreaSaysWhyItIsEmpty) {
  start();
  // Events are available here and there are just none, so the plain empty text is shown without
  // the notice.
  EXPECT_TRUE(shown("blocked-empty"));
  EXPECT_EQ(text("blocked-empty"), "No blocked connections recorded in the last 7 days.");
  EXPECT_FALSE(shown("blocked-notice"));
  // Closes the first window before the service is started anew under the same pipe name; start()
  // then opens a fresh one.
  launched_.reset();
  // The simulated system firewall without its blocked-connection events.
  start_service("windows", {"--no-block-events"});
  start();
  ASSERT_TRUE(wait_until([&] { return shown("blocked-notice"); }));
  EXPECT_EQ(text("blocked-notice-0"),
            "Blocked-connection events are not available, so this list stays empty.");
  EXPECT_EQ(text("blocked-notice-1"),
            "Enable the audit policy \"Filtering Platform Connection\" (Failure) in an elevated "
            "shell:");
  EXPECT_EQ(text("blocked-notice-2"),
            "auditpol /set /subcategory:\"{0CCE9226-69AE-11D9-BED3-505054503030}\" "
            "/failure:enable");
  // Consolas where it is installed, else a fixed-width family the system has.
  EXPECT_EQ(item("blocked-notice-2")->property("font").value<QFont>().family(),
            window::fixed_font_family());
  // The notice takes the place of the empty text, which would wrongly suggest that nothing had
  // been blocked.
  EXPECT_FALSE(shown("blocked-empty"));
}

TEST_F(UiBlocked, AChosenSortNamesItselfInTheDescriptionAndIsSaved) {
  start();
  // By age the order is b, a, c and by name a, b, c. The two differ, so the order checked further
  // down can only come from the chosen sort.
  inject_and_wait({"C:\\Tools\\b.exe", "203.0.113.5", "443"}, 1, 1);
  inject_and_wait({"C:\\Tools\\a.exe", "203.0.113.6", "443", "--ago", "1h"}, 2, 2);
  inject_and_wait({"C:\\Tools\\c.exe", "203.0.113.7", "443", "--ago", "2h"}, 3, 3);
  EXPECT_EQ(text("blocked-description"),
            "Connections blocked by the firewall in the last 7 days (kept by the service, newest "
            "first; repeated attempts within a minute are counted).");
  EXPECT_EQ(text("sort-menu-blocked"), "Sort: default ▾");
  // The default order has no direction to turn, so the direction button works only once a column
  // is chosen.
  EXPECT_FALSE(enabled("sort-dir-blocked"));
  ASSERT_TRUE(click("sort-menu-blocked"));
  ASSERT_TRUE(wait_until([&] { return shown("sort-menu-blocked-2"); }));
  ASSERT_TRUE(click("sort-menu-blocked-2"));  // Program
  ASSERT_TRUE(wait_until([&] { return text("sort-menu-blocked") == "Sort: Program ▾"; }));
  EXPECT_EQ(text("blocked-description"),
            "Connections blocked by the firewall in the last 7 days (newest 200 kept by the "
            "service, sorted by program ↑; repeated attempts within a minute are counted).");
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) names.push_back(text("blocked-name-" + std::to_string(i)));
  EXPECT_EQ(names, (std::vector<std::string>{"a.exe", "b.exe", "c.exe"}));
  ASSERT_TRUE(click("sort-dir-blocked"));
  // Turning the direction puts c.exe, the last by name, in the first row.
  ASSERT_TRUE(wait_until([&] { return text("blocked-name-0") == "c.exe"; }));
  // Read from the service's own application data folder. Only the presence of the list's key and
  // the column's key is checked, not the layout of the file.
  QFile settings(QDir(service_->appdata()).filePath("kesp/ui-settings.json"));
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const std::string saved = settings.readAll().toStdString();
  EXPECT_NE(saved.find("\"blocked\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"program\""), std::string::npos) << saved;
}

TEST_F(UiBlocked, ProgramElementsOfTheRows) {
  start();
  inject_and_wait({"C:\\Tools\\app.exe", "203.0.113.5", "443"}, 1, 1);
  // The copy and Explorer buttons are named after their path element, here the one of blocked row
  // 0.
  ASSERT_TRUE(click("blocked-path-0-copy"));
  ASSERT_TRUE(wait_until([&] {
    return QGuiApplication::clipboard()->text() == QStringLiteral("C:\\Tools\\app.exe");
  }));
  ASSERT_TRUE(click("blocked-path-0-explorer"));
  ASSERT_TRUE(wait_until([&] { return !launcher_.opened.empty(); }));
  EXPECT_EQ(launcher_.opened[0].path, "C:\\Tools\\app.exe");
  EXPECT_EQ(explorer_errors_.str(), "");
  // The placeholder shows the first letter of app.exe as a capital.
  EXPECT_EQ(tree::item_text(item("note-icon-0-placeholder")->childItems().front()), "A");

  QQuickItem* target = item("note-hover-0");
  ASSERT_NE(target, nullptr);
  // A short pass over the row must not open the card. The pointer leaves after 300 ms, and the 700
  // ms that follow would let an opening that was not cancelled show itself.
  hover(target, true);
  pause_for(300ms);
  hover(target, false);
  pause_for(700ms);
  EXPECT_FALSE(target->property("cardOpen").toBool());
  hover(target, true);
  // This time the pointer stays, and the card has to open within a second.
  ASSERT_TRUE(wait_until([&] { return target->property("cardOpen").toBool(); }, 1s));
  QQuickItem* card = item("note-hover-0-card");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width(), 500);
  ASSERT_TRUE(wait_until([&] { return shown("note-hover-0-card-line-1"); }));
  std::vector<std::string> labels;
  // The card's lines are found by their name prefix among all named items of the window; the first
  // child of a line holds its label.
  for (QQuickItem* i : tree::named_items(main_window()))
    if (i->objectName().startsWith("note-hover-0-card-line-"))
      labels.push_back(tree::item_text(i->childItems().front()));
  // The file exists under the test's drives, so the card can give its size. The row shows the path
  // already, and the card does not repeat it.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "size"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "path"), labels.end());
  hover(target, false);
  ASSERT_TRUE(wait_until([&] { return !target->property("cardOpen").toBool(); }, 1s));
}

}  // namespace
}  // namespace kesp::ui
