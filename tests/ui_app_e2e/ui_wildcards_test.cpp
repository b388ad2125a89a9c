// The wildcards page, the wildcard editor with its preview, the change log and the sort controls
// of kesp-ui in this process against a real kesp-service on the memory backend, over a temporary
// tree of program files. Every request the window writes is recorded at the pipe, so the tests
// see what was sent. Items are found by objectName; a QML warning fails the test.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/time/timestamp.hpp"
#include "ipc/client/pipe_stream.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/controller.hpp"
#include "ui/launch/run.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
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

using e2e::RecordingStream;
using e2e::Sent;

// Base fixture whose SetUp brings up the service and leaves the window to the test, which calls
// start() itself. A test can therefore put wildcards or rules in with the CLI before the window
// first loads, or open the window on an empty list and add them afterwards.
class UiWildcards : public e2e::RulesListTest {
 protected:
  // The service and the bridge are both given this name; a different one on either side and the
  // window would not reach the test's service.
  static constexpr const char* kPipe = "kw";

  void SetUp() override { start_service({}); }
  void start_service(const QStringList& extra) {
    // The counts the tests expect come from this tree: two programs in Dev\build, one in Dev\one,
    // one in Tools and sixty in Dev\many. Adding or removing a file changes derived rule counts
    // and preview texts further down.
    std::vector<QString> programs = {"Tools/app.exe", "Dev/build/a.exe", "Dev/build/b.exe",
                                     "Dev/one/only.exe"};
    // Padded to two digits, so f00.exe to f59.exe. Sixty is chosen to exceed the 50 matches a
    // preview asks for, which makes the list overflow.
    for (int i = 0; i < 60; ++i)
      programs.push_back(QString("Dev/many/f%1.exe").arg(i, 2, 10, QChar('0')));
    // Qualified because start_service here hides the base class's function of the same name.
    AppTest::start_service({.pipe = kPipe, .extra = extra, .programs = std::move(programs)});
  }

  // Opens the window over a bridge that records into sent_, then waits for the status and for the
  // rules page to finish loading, whichever page is shown first. The assertions leave this helper
  // alone: on a failure the calling test still runs on.
  void start(Page page = Page::Rules) {
    launch(kPipe, page, {.bridge = recording_bridge(sent_), .keep_bridge = true});
    ASSERT_NE(app_, nullptr);
    ASSERT_TRUE(wait_until([&] { return loaded() && !app_->rules_page().rules_loading(); }, 10s));
    frame();
  }

  // Lives as long as the fixture, so requests pile up over a whole test, including one that closes
  // the window and starts it again. Tests therefore compare counts before and after a step, or
  // look at the last request with back().
  std::shared_ptr<Sent> sent_ = std::make_shared<Sent>();
};

// The position of the wildcard row named `name` on the page.
int row_of(const std::function<std::string(const std::string&)>& text_of, const std::string& name) {
  for (int i = 0; i < 20; ++i) {
    const std::string got = text_of("wildcard-name-" + std::to_string(i));
    if (got.rfind("<none", 0) == 0) return -1;
    if (got == name) return i;
  }
  return -1;
}

// Adds the two views a wildcard test compares: the rows as the window draws them, and the
// wildcards and rules as the service reports them to the CLI.
class UiWildcardsPage : public UiWildcards {
 protected:
  int row(const std::string& name) {
    return row_of([&](const std::string& n) { return text(n); }, name);
  }
  // Makes the window show what the CLI changed behind it. The recorder sees the request being
  // written, not its answer, so the wait proves that a new wildcards.list went out and the pause
  // after it leaves time for the reply to reach the rows.
  void reload_wildcards() {
    const std::size_t before = sent_->params("wildcards.list").size();
    app_->wildcards_page().load();
    ASSERT_TRUE(wait_until([&] { return sent_->params("wildcards.list").size() > before; }));
    pause_for(150ms);
    frame();
  }
  // Runs the CLI and requires exit code 0, so a wildcard the service refuses is reported here,
  // with its arguments, and not later as a missing row.
  void add(const QStringList& args) {
    ASSERT_EQ(service_->kesp(QStringList{"wildcards", "add"} + args), 0)
        << args.join(' ').toStdString();
  }
  QJsonArray wildcard_list() {
    // Takes the list either as a bare array or as an object holding it under "items".
    const QJsonDocument doc = service_->json({"wildcards", "list"});
    return doc.isArray() ? doc.array() : doc.object()["items"].toArray();
  }
  // The rules a wildcard derived.
  QJsonArray rule_list() {
    const QJsonDocument doc = service_->json({"rules", "list"});
    QJsonArray derived;
    // A rule counts as derived when wildcard_id is there and not null; both tests are needed so
    // that a hand-made rule is left out whether the field is absent or null.
    for (const auto& r : doc.isArray() ? doc.array() : doc.object()["items"].toArray())
      if (r.toObject().contains("wildcard_id") && !r.toObject()["wildcard_id"].isNull())
        derived.push_back(r);
    return derived;
  }
  // Waits until the status line reads something and returns it.
  std::string message() {
    // Any message that is already standing ends this wait at once. A test that expects a second
    // message has to wait for its text instead, as the delete test does for "One".
    wait_until([&] { return app_->status_message().has_value(); });
    frame();
    return app_->status_message().value_or("<no message>");
  }
};

// The window opens on an empty list first, so the hint is seen both to appear and, after the
// reload, to go away.
TEST_F(UiWildcardsPage, RowsShowTheirBadgesAndAnEmptyListItsHint) {
  start(Page::Wildcards);
  ASSERT_TRUE(shown("wildcard-empty"));
  EXPECT_EQ(text("wildcard-empty"),
            "No wildcard rules yet. Create one to allow all matching programs, e.g. your build "
            "output.");
  EXPECT_TRUE(enabled("wildcard-new"));

  add({"--name", "Build", "C:\\Dev\\build\\*.exe"});
  // The service accepts C:\Tools\*.exe only with the confirmation, as the editor test on broad
  // patterns shows; the broad badge is expected on this row and not on Build or Low.
  add({"--name", "Tools", "--confirm-broad", "C:\\Tools\\*.exe"});
  // Dev\one holds a matching program, yet the row must read "0 derived": a disabled wildcard has
  // no derived rules.
  add({"--name", "Low", "--priority=-5", "--disabled", "C:\\Dev\\one\\*.exe"});
  // The service takes names of up to 100 characters: wide letters still overflow the row.
  const std::string long_name(100, 'W');
  add({"--name", QString::fromStdString(long_name), "C:\\Dev\\many\\*.exe"});
  reload_wildcards();
  EXPECT_FALSE(shown("wildcard-empty"));

  struct Case {
    std::string name;
    const char* priority;
    const char* derived;
    bool broad;
    bool disabled;
  };
  for (const Case& c : {Case{"Build", "priority 0", "2 derived", false, false},
                        Case{"Tools", "priority 0", "1 derived", true, false},
                        Case{"Low", "priority -5", "0 derived", false, true}}) {
    // Looked up by name, so the test does not depend on the order in which the service lists the
    // wildcards.
    const int r = row(c.name);
    ASSERT_GE(r, 0) << c.name;
    const std::string n = std::to_string(r);
    // None of the add commands names a direction or an action, so these words are the defaults for
    // a new wildcard.
    EXPECT_EQ(text("wildcard-words-" + n), "Out Allow") << c.name;
    EXPECT_EQ(text("wildcard-priority-" + n), c.priority) << c.name;
    EXPECT_EQ(text("wildcard-derived-" + n), c.derived) << c.name;
    EXPECT_EQ(shown("wildcard-broad-" + n), c.broad) << c.name;
    EXPECT_EQ(shown("wildcard-disabled-" + n), c.disabled) << c.name;
    EXPECT_EQ(text("wildcard-toggle-" + n), c.disabled ? "Enable" : "Disable") << c.name;
  }
  EXPECT_EQ(text("wildcard-pattern-" + std::to_string(row("Build"))), "C:\\Dev\\build\\*.exe");

  // The long name is cut; the buttons stay inside the row.
  const int r = row(long_name);
  ASSERT_GE(r, 0);
  QQuickItem* line = item("wildcard-row-" + std::to_string(r));
  QQuickItem* del = item("wildcard-delete-" + std::to_string(r));
  ASSERT_NE(line, nullptr);
  ASSERT_NE(del, nullptr);
  // The button's right edge in the row's own coordinates. A name that pushed the buttons along
  // would put this point beyond the row's width; the check after it catches a button pushed out on
  // the left.
  const QPointF right = del->mapToItem(line, QPointF(del->width(), 0));
  EXPECT_LE(right.x(), line->width());
  EXPECT_GT(del->mapToItem(line, QPointF(0, 0)).x(), 0);
}

// Time is moved with the fixture's clock, so the four-second limit is tested on both sides, at 5 s
// and at 3 s, without waiting for it.
TEST_F(UiWildcardsPage, DeleteNeedsASecondClickOnTheSameRowWithinFourSeconds) {
  add({"--name", "Build", "C:\\Dev\\build\\*.exe"});
  add({"--name", "One", "C:\\Dev\\one\\*.exe"});
  start(Page::Wildcards);
  reload_wildcards();
  const std::string b = std::to_string(row("Build"));
  const std::string o = std::to_string(row("One"));

  // Five seconds apart only arm, twice.
  ASSERT_TRUE(click("wildcard-delete-" + b));
  frame();
  EXPECT_EQ(text("wildcard-delete-" + b), "Confirm delete");
  // Past the limit, so the next click counts as a first one again: the button still reads "Confirm
  // delete" and nothing is sent.
  clock_.advance(5s);
  ASSERT_TRUE(click("wildcard-delete-" + b));
  frame();
  EXPECT_EQ(text("wildcard-delete-" + b), "Confirm delete");
  // Another row's click arms that row and disarms this one.
  ASSERT_TRUE(click("wildcard-delete-" + o));
  frame();
  EXPECT_EQ(text("wildcard-delete-" + o), "Confirm delete");
  EXPECT_EQ(text("wildcard-delete-" + b), "Delete");
  // Three clicks so far, none of them a confirmation: the first on Build, one that came too late,
  // and one on another row.
  EXPECT_TRUE(sent_->params("wildcards.delete").empty());

  // The click on One disarmed this row, so this one arms it anew; the next, 3 s later, is within
  // the limit and deletes.
  ASSERT_TRUE(click("wildcard-delete-" + b));
  clock_.advance(3s);
  ASSERT_TRUE(click("wildcard-delete-" + b));
  EXPECT_EQ(message(), "Wildcard 'Build' deleted with its 2 derived rules.");
  EXPECT_EQ(wildcard_list().size(), 1);
  // With Build gone, One may stand at another position, so its row is looked up again after the
  // reload.
  reload_wildcards();
  const std::string o2 = std::to_string(row("One"));
  ASSERT_TRUE(click("wildcard-delete-" + o2));
  ASSERT_TRUE(click("wildcard-delete-" + o2));
  wait_until([&] { return wildcard_list().isEmpty(); });
  // The message about Build is still standing and would satisfy message(), so the wait is for a
  // text that names One. The two texts also cover the plural: "2 derived rules" against "1 derived
  // rule".
  wait_until([&] {
    return app_->status_message() && app_->status_message()->find("One") != std::string::npos;
  });
  EXPECT_EQ(app_->status_message().value_or(""), "Wildcard 'One' deleted with its 1 derived rule.");
}

// Covers what a toggle puts on the wire, then the two states that disable buttons: an open editor,
// which blocks creating and editing, and a switched-off status, which blocks toggle and delete as
// well.
TEST_F(UiWildcardsPage, ToggleSendsOnlyEnabledAndTheButtonsFollowTheEditorAndStatus) {
  add({"--name", "Build", "C:\\Dev\\build\\*.exe"});
  start(Page::Wildcards);
  reload_wildcards();
  ASSERT_EQ(rule_list().size(), 2);
  ASSERT_TRUE(click("wildcard-toggle-0"));
  EXPECT_EQ(message(), "Wildcard 'Build' disabled.");
  const auto updates = sent_->params("wildcards.update");
  ASSERT_EQ(updates.size(), 1u);
  // The patch must hold this one key. Any other field in it would write the window's copy back
  // over a value that may have changed in the service since the list was loaded.
  EXPECT_EQ(updates[0]["patch"].toObject().keys(), QStringList{"enabled"});
  EXPECT_EQ(updates[0]["patch"].toObject()["enabled"], false);
  EXPECT_EQ(updates[0]["confirm_broad"], false);
  EXPECT_EQ(updates[0]["reason"], "via kesp-ui");
  // Disabling removed both rules that were counted before the click; they are gone from the
  // service, not merely switched off.
  EXPECT_TRUE(rule_list().isEmpty());

  // The editor open: no new wildcard, no edit; toggle and delete stay.
  ASSERT_TRUE(click("wildcard-new"));
  frame();
  ASSERT_TRUE(app_->editors().wildcard_editor().has_value());
  // The editor the click opened is closed and a new one opened through the app directly, so the
  // button states below follow from an editor being open, whichever way it was opened.
  app_->editors().close_editor();
  app_->open_editor(app::NewWildcard{});
  frame();
  EXPECT_FALSE(enabled("wildcard-new"));
  EXPECT_FALSE(enabled("wildcard-edit-0"));
  EXPECT_TRUE(enabled("wildcard-toggle-0"));
  EXPECT_TRUE(enabled("wildcard-delete-0"));
  app_->editors().close_editor();

  // Put straight into the app without asking the service, which stays enabled throughout; the
  // check is on the window's reaction to the status alone.
  api::StatusResult off;
  off.enabled = false;
  app_->set_status(bridge::CallResult<api::StatusResult>(off));
  frame();
  for (const char* id :
       {"wildcard-new", "wildcard-edit-0", "wildcard-toggle-0", "wildcard-delete-0"})
    EXPECT_FALSE(enabled(id)) << id;
}

TEST_F(UiWildcardsPage, ARowButtonActsOnTheWildcardItWasDrawnWith) {
  add({"--name", "Build", "C:\\Dev\\build\\*.exe"});
  start(Page::Wildcards);
  reload_wildcards();
  QQuickItem* toggle = item("wildcard-toggle-0");
  ASSERT_NE(toggle, nullptr);
  // Kept from before the removal, since it stands for the id a button drawn earlier would still
  // carry.
  const QString id = wildcard_list()[0].toObject()["id"].toString();
  // The wildcard goes and another takes its place at the same position.
  ASSERT_EQ(service_->kesp({"wildcards", "rm", id}), 0);
  add({"--name", "Other", "C:\\Dev\\one\\*.exe"});
  app_->wildcards_page().load();
  const auto before = sent_->params("wildcards.update").size();
  // A pause for the list's reply, so that the app already holds Other when the old id is used. A
  // toggle that went by position would now hit Other.
  pause_for(300ms);
  // A click with the id the row was drawn with finds nothing and sends nothing.
  app_->wildcards_page().toggle_wildcard(*core::uuid::Uuid::parse(id.toStdString()));
  pause_for(200ms);
  // An unknown id must send nothing at all, rather than send a request and leave the refusal to
  // the service.
  EXPECT_EQ(sent_->params("wildcards.update").size(), before);
  // The row drawn since carries the new wildcard.
  frame();
  ASSERT_TRUE(click("wildcard-toggle-0"));
  EXPECT_EQ(message(), "Wildcard 'Other' disabled.");
}

class UiWildcardEditor : public UiWildcardsPage {
 protected:
  // For tests that need no wildcard beforehand. Those that edit an existing one add it, call
  // start() and open the editor from its row instead.
  void open_new() {
    start(Page::Wildcards);
    ASSERT_TRUE(click("wildcard-new"));
    frame();
    ASSERT_TRUE(app_->editors().wildcard_editor().has_value());
  }
  // Types the pattern key by key and waits for its preview.
  void type_pattern(const QString& pattern) {
    // The wait ends as soon as the editor holds a preview, without comparing its pattern. It
    // therefore relies on an earlier preview being dropped when the text changes; otherwise the
    // old result would be read as the new one.
    fill("wc-pattern", pattern);
    ASSERT_TRUE(wait_until(
        [&] {
          return app_->editors().wildcard_editor() && app_->editors().wildcard_editor()->preview;
        },
        3s));
    frame();
  }
};

// Follows the preview through its states: the hint, a full result, edits that must not ask again,
// a cleared pattern, and a result longer than the list. The number of recorded requests is what
// shows that keystrokes are gathered into one question.
TEST_F(UiWildcardEditor, OnePreviewAfterTheLastKeyShowsTheMatches) {
  open_new();
  EXPECT_EQ(text("editor-title"), "New wildcard");
  EXPECT_EQ(text("wc-save"), "Save");
  EXPECT_TRUE(shown("wc-preview-hint"));
  type_pattern("C:\\Dev\\build\\*.exe");
  const auto previews = sent_->params("wildcards.preview");
  // Eighteen characters were typed, and one request went out, carrying the finished pattern.
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(previews[0]["pattern"], "C:\\Dev\\build\\*.exe");
  EXPECT_EQ(previews[0]["limit"], 50);
  EXPECT_EQ(text("wc-preview-count"), "2 matching programs");
  EXPECT_EQ(text("wc-preview-base"), "base C:\\Dev\\build");
  EXPECT_FALSE(shown("wc-preview-broad"));
  // The confirmation box belongs to broad patterns; for this one it is not even shown.
  EXPECT_FALSE(shown("wc-broad"));
  EXPECT_EQ(text("wc-preview-line-0"), "C:\\Dev\\build\\a.exe");
  EXPECT_EQ(text("wc-preview-line-1"), "C:\\Dev\\build\\b.exe");

  // Other fields and toggles ask for nothing.
  fill("wc-name", "x");
  ASSERT_TRUE(click("wc-dir-in"));
  // Longer than the 500 ms the preview waits after a key, so a request wrongly started by the name
  // or the direction would have been recorded by now.
  pause_for(700ms);
  EXPECT_EQ(sent_->params("wildcards.preview").size(), 1u);

  // Cleared: the hint at once, and nothing is asked.
  fill("wc-pattern", "  ");
  frame();
  EXPECT_TRUE(shown("wc-preview-hint"));
  EXPECT_EQ(text("wc-preview-hint"), "Type a pattern to see the matching programs.");
  // Waits out the delay again: a timer left over from the edit must not ask for the blank pattern.
  pause_for(700ms);
  EXPECT_EQ(sent_->params("wildcards.preview").size(), 1u);

  // Sixty matches: fifty lines, then "…".
  type_pattern("C:\\Dev\\many\\*.exe");
  // The count is the full number of matches, while the list beneath holds no more than the limit
  // of 50 and the extra line stands for the other ten.
  EXPECT_EQ(text("wc-preview-count"), "60 matching programs");
  EXPECT_EQ(app_->editors().wildcard_editor()->preview->matches.size(), 50u);
  EXPECT_TRUE(shown("wc-preview-more"));
}

TEST_F(UiWildcardEditor, ABroadPatternIsSavedOnlyConfirmed) {
  open_new();
  fill("wc-name", "Tools");
  type_pattern("C:\\Tools\\*.exe");
  EXPECT_TRUE(shown("wc-preview-broad"));
  EXPECT_EQ(text("wc-preview-broad"), "broad pattern");
  ASSERT_TRUE(shown("wc-broad"));
  // The box starts unticked, so agreeing to a broad pattern takes a click of its own.
  EXPECT_FALSE(item("wc-broad")->property("checked").toBool());

  // The first save goes out with confirm_broad false and is refused. The editor stays open with
  // the error, which is what the wait looks for.
  ASSERT_TRUE(click("wc-save"));
  ASSERT_TRUE(wait_until([&] {
    return app_->editors().wildcard_editor() && !app_->editors().wildcard_editor()->errors.empty();
  }));
  frame();
  // The way to confirm is the box beside it, by its label.
  EXPECT_EQ(text("wc-broad-error"),
            "Pattern 'C:\\Tools\\*.exe' is very broad (base 'C:\\Tools'); tick 'I understand "
            "this pattern is broad' to save it");
  EXPECT_EQ(text("wc-broad"),
            "I understand this pattern is broad: it allows 1 matching program now and every "
            "program that comes under C:\\Tools later");
  // The refusal must not tick the box by itself, or a second click on Save would confirm the
  // pattern without the user having agreed.
  EXPECT_FALSE(item("wc-broad")->property("checked").toBool());
  EXPECT_EQ(sent_->params("wildcards.create").back()["confirm_broad"], false);

  ASSERT_TRUE(click("wc-broad"));
  frame();
  EXPECT_TRUE(item("wc-broad")->property("checked").toBool());
  ASSERT_TRUE(click("wc-save"));
  // The editor closes once the save has gone through, so its absence is the sign of success; the
  // message then counts the one program in Tools.
  ASSERT_TRUE(wait_until([&] { return !app_->editors().wildcard_editor(); }));
  EXPECT_EQ(message(), "Wildcard 'Tools' saved; 1 derived rule.");
  EXPECT_EQ(sent_->params("wildcards.create").back()["confirm_broad"], true);
}

// A confirmation holds for the pattern it was given for. The stored wildcard opens with the box
// ticked, and a changed pattern has to be agreed to afresh.
TEST_F(UiWildcardEditor, EditingABroadWildcardAsksAgainOnceThePatternChanges) {
  add({"--name", "Tools", "--confirm-broad", "C:\\Tools\\*.exe"});
  start(Page::Wildcards);
  reload_wildcards();
  ASSERT_TRUE(click("wildcard-edit-0"));
  frame();
  ASSERT_TRUE(shown("wc-broad"));
  EXPECT_TRUE(item("wc-broad")->property("checked").toBool());
  // Another broad pattern: the box comes back with its preview, unticked.
  type_pattern("C:\\Dev\\*.exe");
  ASSERT_TRUE(shown("wc-broad"));
  EXPECT_FALSE(item("wc-broad")->property("checked").toBool());
  ASSERT_TRUE(click("wc-save"));
  ASSERT_TRUE(wait_until([&] {
    return app_->editors().wildcard_editor() && !app_->editors().wildcard_editor()->errors.empty();
  }));
  EXPECT_EQ(app_->editors().wildcard_editor()->errors.front().field, "confirm_broad");
  // The update was sent without the confirmation and came back as an error on that field, so the
  // tick of the old pattern was not carried over.
  EXPECT_EQ(sent_->params("wildcards.update").back()["confirm_broad"], false);
}

// Three parts: saves that the form itself stops, characters the priority field does not take, and
// signed priorities that must arrive as numbers.
TEST_F(UiWildcardEditor, TheFormIsCheckedBeforeAnythingIsSent) {
  open_new();
  struct Case {
    QString name, pattern, priority;
    std::vector<std::string> fields;  // every one marked, each with its message
  };
  const std::map<std::string, std::string> messages = {
      {"name", "Name is required"},
      {"pattern", "Pattern is required"},
      {"priority", "Priority must be from -2147483648 to 2147483647"}};
  // Two blanks count as no pattern, and 3000000000 is above the largest 32-bit value, 2147483647.
  // The last case has all three faults, so checking must not stop at the first one.
  const Case cases[] = {
      {"", "", "0", {"name", "pattern"}},
      {"n", "  ", "0", {"pattern"}},
      {"n", "C:\\Dev\\one\\*.exe", "3000000000", {"priority"}},
      {"", "", "3000000000", {"name", "pattern", "priority"}},
  };
  for (const Case& c : cases) {
    fill("wc-name", c.name);
    fill("wc-pattern", c.pattern);
    fill("wc-priority", c.priority);
    ASSERT_TRUE(click("wc-save"));
    frame();
    ASSERT_TRUE(app_->editors().wildcard_editor().has_value());
    std::vector<std::string> fields;
    for (const auto& e : app_->editors().wildcard_editor()->errors) fields.push_back(e.field);
    // Compared as a list, so the order counts too: name, pattern, priority.
    EXPECT_EQ(fields, c.fields);
    for (const auto& [field, message] : messages) {
      // Fields without a fault are checked as well. The second case fills in the name, so the name
      // error left by the first must be gone after its save.
      const bool marked = std::ranges::find(c.fields, field) != c.fields.end();
      EXPECT_EQ(shown("wc-error-" + field), marked) << field;
      if (marked) {
        EXPECT_EQ(text("wc-error-" + field), message);
      }
    }
  }
  // Letters and points are not typed into the priority at all.
  for (const auto& [typed, kept] : std::vector<std::pair<QString, std::string>>{
           {"1.5", "15"}, {"abc", ""}, {"-4x2", "-42"}, {"+7", "+7"}}) {
    // Unwanted characters are dropped one by one and the rest is kept: in "-4x2" the x is lost and
    // "-42" remains.
    fill("wc-priority", typed);
    EXPECT_EQ(text("wc-priority"), kept) << typed.toStdString();
    // The app's own copy must match the visible field, since a difference would save something
    // other than what is shown.
    EXPECT_EQ(app_->input(app::KespApp::Input::WildcardPriority).text(), kept);
  }
  // None of the four faulty saves reached the service.
  EXPECT_TRUE(sent_->params("wildcards.create").empty());

  for (const QString& priority : {QString("-5"), QString("+7")}) {
    fill("wc-name", "p" + priority);
    fill("wc-pattern", "C:\\Dev\\one\\*.exe");
    fill("wc-priority", priority);
    ASSERT_TRUE(click("wc-save"));
    ASSERT_TRUE(wait_until([&] { return !app_->editors().wildcard_editor(); }));
    // Sent as a number and not as text: "+7" must arrive as 7.
    EXPECT_EQ(sent_->params("wildcards.create").back()["spec"].toObject()["priority"],
              priority.toInt());
    // A successful save closed the editor, so the next round needs a new one.
    ASSERT_TRUE(click("wildcard-new"));
    frame();
  }
}

// The item is changed from outside while its editor is open, so the save is based on an outdated
// copy. The service's refusal must leave the editor open and fetch the list again.
TEST_F(UiWildcardEditor, AConflictKeepsTheEditorOpenAndReloadsTheList) {
  add({"--name", "Build", "C:\\Dev\\build\\*.exe"});
  start(Page::Wildcards);
  reload_wildcards();
  ASSERT_TRUE(click("wildcard-edit-0"));
  frame();
  const QString id = wildcard_list()[0].toObject()["id"].toString();
  // Has to come after the editor was opened; a change made before that would be part of what the
  // editor loaded, and there would be no conflict.
  ASSERT_EQ(service_->kesp({"wildcards", "set", id, "--description", "x"}), 0);
  // Counted before the save, so the wait below sees a list request that the conflict caused and
  // not an earlier one.
  const auto lists = sent_->params("wildcards.list").size();
  ASSERT_TRUE(click("wc-save"));
  ASSERT_TRUE(wait_until([&] {
    return app_->editors().wildcard_editor() && !app_->editors().wildcard_editor()->errors.empty();
  }));
  frame();
  const std::string shown_text = text("wc-error");
  EXPECT_TRUE(shown_text.ends_with("The item was reloaded.")) << shown_text;
  EXPECT_TRUE(wait_until([&] { return sent_->params("wildcards.list").size() > lists; }));
  EXPECT_TRUE(app_->editors().wildcard_editor().has_value());
}

// Reads the order from the rules page itself: rule_rows() gives positions into rules() in the
// order shown. The tests give their rules one-letter names so that other rules can be left out.
class UiSorting : public UiWildcardsPage {
 protected:
  // Of the rules this test made (one-letter names), in the order shown.
  std::vector<bool> enabled_order() const {
    std::vector<bool> out;
    for (std::size_t i : app_->rules_page().rule_rows())
      if (app_->rules_page().rules()[i].name.size() == 1)
        out.push_back(app_->rules_page().rules()[i].enabled);
    return out;
  }
  std::vector<bool> has_program() const {
    std::vector<bool> out;
    for (std::size_t i : app_->rules_page().rule_rows())
      if (app_->rules_page().rules()[i].name.size() == 1)
        out.push_back(app_->rules_page().rules()[i].program.has_value());
    return out;
  }
  // The entry is a position in the sort menu: 0 is the default order, 2 is Program and 6 is
  // Enabled. A column added to the menu before one of these shifts the numbers the tests pass.
  void choose(int entry) {
    ASSERT_TRUE(click("sort-menu-rules"));
    frame();
    ASSERT_TRUE(click("sort-entry-rules-" + std::to_string(entry)));
    frame();
  }
  // Looks in the kesp folder first, then directly in the appdata folder. Empty text means that
  // neither file could be opened, which the test without APPDATA uses as proof that nothing was
  // stored.
  QString settings_text() const {
    QFile f(service_->appdata() + "/kesp/ui-settings.json");
    if (!f.open(QIODevice::ReadOnly)) {
      QFile g(service_->appdata() + "/ui-settings.json");
      if (!g.open(QIODevice::ReadOnly)) return {};
      return QString::fromUtf8(g.readAll());
    }
    return QString::fromUtf8(f.readAll());
  }
};

// The four rules cover each pairing of enabled or disabled with a program or none, so sorting by
// either column gives two of each kind and a clear expected order.
TEST_F(UiSorting, TheRulesSortMenuSortsFlipsAndComesBackAfterARestart) {
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "b", "--program", "C:\\Tools\\app.exe"}),
            0);
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "a", "--disabled"}),
            0);
  ASSERT_EQ(
      service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name", "c"}),
      0);
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "d", "--disabled", "--program", "C:\\x.exe"}),
            0);
  start(Page::Rules);
  EXPECT_EQ(text("sort-menu-rules"), "Sort: default");
  EXPECT_FALSE(enabled("sort-dir-rules"));

  choose(6);  // Enabled
  EXPECT_EQ(text("sort-menu-rules"), "Sort: Enabled");
  // Enabled rules come first on the first choice, which is the descending direction, as the stored
  // "desc" shows below.
  EXPECT_EQ(enabled_order(), (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(enabled("sort-dir-rules"));
  EXPECT_TRUE(settings_text().contains(R"("rules")")) << settings_text().toStdString();
  ASSERT_TRUE(click("sort-dir-rules"));
  frame();
  EXPECT_EQ(enabled_order(), (std::vector<bool>{false, false, true, true}));
  // Flipped back, so that the stored sort is the descending one expected after the restart.
  ASSERT_TRUE(click("sort-dir-rules"));
  frame();

  // Restarted, the stored sort is applied to the new rows.
  const QJsonObject stored = QJsonDocument::fromJson(settings_text().toUtf8())
                                 .object()["sort"]
                                 .toObject()["rules"]
                                 .toObject();
  EXPECT_EQ(stored["column"], "enabled");
  EXPECT_EQ(stored["desc"], true);
  // Closes the window while the service and its settings folder stay, so the second start has just
  // the file to take the sort from. app_ is cleared because it belonged to the closed window.
  launched_.reset();
  app_ = nullptr;
  start(Page::Rules);
  EXPECT_EQ(text("sort-menu-rules"), "Sort: Enabled");
  EXPECT_EQ(enabled_order(), (std::vector<bool>{true, true, false, false}));

  choose(2);  // Program: the rules without one last, in both directions
  EXPECT_EQ(has_program(), (std::vector<bool>{true, true, false, false}));
  ASSERT_TRUE(click("sort-dir-rules"));
  frame();
  // Flipping the direction must reorder the rules that have a program and leave those without one
  // at the end; a plain reversal would bring them to the front.
  EXPECT_EQ(has_program(), (std::vector<bool>{true, true, false, false}));

  const auto lists = sent_->params("rules.list").size();
  choose(0);  // Default order: asked of the service again
  EXPECT_TRUE(wait_until([&] { return sent_->params("rules.list").size() > lists; }));
  EXPECT_EQ(text("sort-menu-rules"), "Sort: default");
  EXPECT_FALSE(enabled("sort-dir-rules"));
  // Going back to the default removes the table's entry from the file instead of storing a default
  // sort.
  EXPECT_FALSE(QJsonDocument::fromJson(settings_text().toUtf8())
                   .object()["sort"]
                   .toObject()
                   .contains("rules"));

  // A column this table does not know names and checks nothing.
  app_->ui_settings().sort.insert_or_assign("rules", sorting::SortSpec{"bogus", true});
  // The unknown column was put straight into the settings in memory; loading the rows again must
  // get by with it.
  app_->rules_page().load();
  frame();
  EXPECT_EQ(text("sort-menu-rules"), "Sort: default");
  ASSERT_TRUE(click("sort-menu-rules"));
  frame();
  // Entry 0, the default order, must be unchecked too, although the button reads "Sort: default".
  for (int i = 0; i < 8; ++i) {
    QQuickItem* e = item("sort-entry-rules-" + std::to_string(i));
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->property("modelData").toMap()["checked"].toBool()) << i;
  }
}

TEST_F(UiSorting, WithoutAppdataTheSortHoldsForTheRunningWindow) {
  // Unset after the service has started and before the window opens, so it is the window that runs
  // without a settings folder.
  qunsetenv("APPDATA");
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "a", "--disabled"}),
            0);
  ASSERT_EQ(
      service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name", "b"}),
      0);
  start(Page::Rules);
  choose(6);
  EXPECT_EQ(text("sort-menu-rules"), "Sort: Enabled");
  EXPECT_EQ(enabled_order(), (std::vector<bool>{true, false}));
  EXPECT_TRUE(settings_text().isEmpty());
  // With no place to save to, the window must also keep quiet about it rather than report a failed
  // save.
  EXPECT_EQ(diagnostics_.str().find("cannot save"), std::string::npos);
}

TEST_F(UiSorting, TheChangeLogSortsByItsHeaders) {
  start(Page::Audit);
  const char* plain =
      "Newest 200 entries. Every change made through the CLI, MCP, this window or by kesp itself.";
  EXPECT_EQ(text("audit-caption"), plain);
  // The service may already have written entries of its own, so the empty state is checked only
  // when the log really is empty.
  if (app_->change_log_page().entries().empty()) {
    EXPECT_TRUE(shown("audit-empty"));
    EXPECT_EQ(text("audit-empty"), "No entries.");
    EXPECT_FALSE(shown("audit-header"));
  }
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "first", "--reason", "zz"}),
            0);
  ASSERT_EQ(service_->kesp({"rules", "add", "--direction", "out", "--action", "allow", "--name",
                            "second", "--reason", "aa"}),
            0);
  // Both rules were added after the page had opened; showing it again brings their entries in.
  app_->show_page(Page::Audit);
  ASSERT_TRUE(wait_until([&] { return app_->change_log_page().entries().size() >= 2; }));
  frame();
  EXPECT_FALSE(shown("audit-empty"));
  EXPECT_TRUE(shown("audit-header"));
  // Searches for a created rule because other entries may stand above it; -1 means there was none
  // in the first twenty rows.
  int row = -1;
  for (int i = 0; i < 20 && row < 0; ++i)
    if (text("audit-action-" + std::to_string(i)) == "Rule created") row = i;
  ASSERT_GE(row, 0);
  const std::string n = std::to_string(row);
  EXPECT_EQ(text("audit-client-" + n), "cli kesp");
  EXPECT_EQ(text("audit-object-" + n).rfind("rule '", 0), 0u) << text("audit-object-" + n);
  EXPECT_EQ(text("audit-time-" + n).size(), 19u);

  ASSERT_TRUE(click("sort-change_log-time"));
  frame();
  EXPECT_EQ(text("sort-change_log-time"), "Time ↓");
  EXPECT_EQ(text("audit-caption"),
            "Newest 200 entries, sorted by time ↓. Every change made through the CLI, MCP, this "
            "window or by kesp itself.");
  // A reference to the entries, which are sorted in place, so the same name sees each later order.
  // Equal times are allowed, since entries can be written close together.
  const auto& log = app_->change_log_page().entries();
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i - 1].time, log[i].time);
  ASSERT_TRUE(click("sort-change_log-time"));
  frame();
  EXPECT_EQ(text("sort-change_log-time"), "Time ↑");
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].time, log[i].time);
  ASSERT_TRUE(click("sort-change_log-action"));
  frame();
  // The action column starts ascending while time started with the newest first. The arrow moves
  // along, so the time header loses its own.
  EXPECT_EQ(text("sort-change_log-action"), "Action ↑");
  EXPECT_EQ(text("sort-change_log-time"), "Time");
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].action, log[i].action);
}

// The service's own entries, as it writes them: in words, each object by the name it had, a
// deleted rule too.
TEST_F(UiSorting, TheChangeLogSaysWhatHappenedToWhichObjectInWords) {
  ASSERT_EQ(service_->kesp(
                {"rules", "add", "--direction", "out", "--action", "allow", "--name", "Firefox"}),
            0);
  // Taken while the rule exists: the commands after the rename address it by id, and the last loop
  // checks that this id is not shown anywhere.
  const QString id = service_->rule_id("Firefox");
  ASSERT_FALSE(id.isEmpty());
  ASSERT_EQ(service_->kesp({"rules", "set", id, "--name", "Firefox ESR"}), 0);
  ASSERT_EQ(service_->kesp({"rules", "rm", id}), 0);
  ASSERT_EQ(service_->kesp({"monitor", "off"}), 0);
  start(Page::Audit);
  // One entry for each of the four commands: add, set, rm and monitor off.
  ASSERT_TRUE(wait_until([&] { return app_->change_log_page().entries().size() >= 4; }));
  frame();
  std::vector<std::pair<std::string, std::string>> rows;
  // Collects rows until the first index that is not shown, so entries the service wrote for itself
  // are checked by the last loop as well.
  for (int i = 0; shown("audit-row-" + std::to_string(i)); ++i)
    rows.emplace_back(text("audit-action-" + std::to_string(i)),
                      text("audit-object-" + std::to_string(i)));
  const auto has = [&](std::string_view action, std::string_view object) {
    return std::ranges::find(rows, std::pair<std::string, std::string>(action, object)) !=
           rows.end();
  };
  // The created entry keeps the name from before the rename, while the changed and deleted ones
  // carry the new name, although the rule no longer exists when the page loads.
  EXPECT_TRUE(has("Rule created", "rule 'Firefox'"));
  EXPECT_TRUE(has("Rule changed", "rule 'Firefox ESR'"));
  EXPECT_TRUE(has("Rule deleted", "rule 'Firefox ESR'"));
  EXPECT_TRUE(has("Network monitor off", "system"));
  for (const auto& [action, object] : rows) {
    // Action names on the wire contain a dot, so one in the text means that an action was shown
    // without being put into words.
    EXPECT_EQ(action.find('.'), std::string::npos) << action << " is a wire word";
    EXPECT_EQ(object.find(id.toStdString()), std::string::npos) << object;
  }
}

}  // namespace
}  // namespace kesp::ui
