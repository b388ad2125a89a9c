// Allowing a blocked program and the More-actions menu of a notification, against a scripted
// service on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using pages::blocked::NotificationMenuAction;
using pages::blocked::NotificationMenuItem;
using runtime::testing::good_status;
using runtime::testing::Request;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

// Builds an outbound TCP record with a fixed remote address and port, so the records of one list
// differ only in program and time. std::nullopt leaves the record without a program, and such a
// row has nothing to allow.
model::BlockedConnection programs_blocked_record(std::optional<std::string> program,
                                                 std::int64_t at) {
  model::BlockedConnection b;
  b.time = core::time::Timestamp::from_unix(at);
  b.program = std::move(program);
  b.direction = model::Direction::Out;
  b.protocol = model::Protocol::tcp();
  b.remote_address = "203.0.113.5";
  b.remote_port = 443;
  return b;
}

// Fills the id with one repeated digit, so '1' gives 11111111-1111-4111-8111-111111111111; the
// fixed 4 and 8 are the version and variant marks of a UUID. The digit has to be a hex digit for
// the text to parse.
api::Notification programs_note(char digit, std::string program) {
  api::Notification n;
  n.id = *core::uuid::Uuid::parse(std::string(8, digit) + "-" + std::string(4, digit) + "-4" +
                                  std::string(3, digit) + "-8" + std::string(3, digit) + "-" +
                                  std::string(12, digit));
  n.program = std::move(program);
  // The short name is what follows the last backslash: C:\Tools\app.exe gives app.exe, and a path
  // without a backslash is its own name.
  const auto cut = n.program.find_last_of('\\');
  n.program_name = cut == std::string::npos ? n.program : n.program.substr(cut + 1);
  n.first_time = core::time::Timestamp::from_unix(1'700'000'000);
  // A single attempt has the same first and last time.
  n.last_time = n.first_time;
  n.attempts = 1;
  return n;
}

// Puts the app between a scripted service and a clock moved by hand. A test scripts the replies
// that the first load needs, calls start, acts on the page, and calls settle before it looks at
// the requests that reached the service.
class ProgramsTest : public ::testing::Test {
 protected:
  // The signal is connected only after the app is built, so changes counts from then on. The tests
  // rely on the first load being in when this returns.
  void start(Page page) {
    app = std::make_unique<KespApp>(f.services, f.bridge, page);
    QObject::connect(app.get(), &KespApp::changed, [this] { ++changes; });
    f.settle();
  }
  std::vector<Request> creates() const { return f.service.requests("rules.create"); }

  // Declared before app so that it outlives it: the app is built on this fixture's services and
  // bridge, and members are destroyed in reverse order.
  StateFixture f;
  std::unique_ptr<KespApp> app;
  int changes = 0;
};

// Takes one row through arming, losing the arming to another row, expiry, arming again and
// confirming. The create requests are counted along the way: none until the last click, then
// exactly one.
TEST_F(ProgramsTest, AllowingABlockedProgramTakesTwoClicksWithinFourSeconds) {
  api::BlockedListResult list;
  list.available = true;
  // The record without a program sits in the middle, so items 0 and 2 are rows that can be allowed
  // and item 1 is the one that can't.
  list.items = {programs_blocked_record("C:\\Tools\\app.exe", 1'700'000'100),
                programs_blocked_record(std::nullopt, 1'700'000'050),
                programs_blocked_record("C:\\Other\\b.exe", 1'700'000'000)};
  f.service.set("blocked.list", json::to_text(list));
  f.service.set("rules.create", R"({"id":"x"})");
  start(Page::Blocked);
  ASSERT_TRUE(app->blocked_page().blocked());
  // Rows are named by a key derived from the record, not by their place in the list.
  const std::string first = logic::blocked_row_key(list.items[0]);
  const std::string other = logic::blocked_row_key(list.items[2]);

  app->blocked_page().allow_blocked_program(first);
  f.settle();
  EXPECT_TRUE(creates().empty());
  EXPECT_TRUE(app->confirm().is_pending(
      pages::blocked::BlockedState::allow_key("C:\\Tools\\app.exe"), f.clock.steady_now()));
  // Another row arms that row instead.
  app->blocked_page().allow_blocked_program(other);
  // The gate holds one key at a time. Had it kept the first row's arming as well, this click would
  // count as that row's second and send a create.
  app->blocked_page().allow_blocked_program(first);
  f.settle();
  EXPECT_TRUE(creates().empty());
  // After 4 s the arming is gone, and the row is drawn again with its plain label.
  const int before = changes;
  // The time runs from the last click on the first row, so 4100 ms ends just past its window.
  f.clock.advance(4100ms);
  f.settle();
  // Time alone must raise the signal, with no click; otherwise the confirm label would stay on
  // screen after the arming is gone.
  EXPECT_GT(changes, before);
  EXPECT_FALSE(app->confirm().is_pending(
      pages::blocked::BlockedState::allow_key("C:\\Tools\\app.exe"), f.clock.steady_now()));
  app->blocked_page().allow_blocked_program(first);
  f.settle();
  EXPECT_TRUE(creates().empty());

  // Three seconds after the arming is still within the four, so the next click confirms.
  f.clock.advance(3s);
  app->blocked_page().allow_blocked_program(first);
  f.settle();
  ASSERT_EQ(creates().size(), 1u);
  // The rule takes its name from the file but matches the full path. The protocol is any although
  // the record was TCP, and no remote address is sent, so the rule covers the program and not just
  // the one connection.
  EXPECT_EQ(creates()[0].params,
            R"({"spec":{"name":"allow app.exe","program":"C:\\Tools\\app.exe","direction":"out",)"
            R"("action":"allow","protocol":"any","enabled":true},"reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message(), "Allowed C:\\Tools\\app.exe (outbound).");
  EXPECT_FALSE(app->status_message_is_error());

  // No program, or a key no record has (the list changed under the row): nothing at all.
  app->blocked_page().allow_blocked_program(logic::blocked_row_key(list.items[1]));
  // Each key is clicked twice, since a single click would at most arm and so prove nothing about
  // the create.
  app->blocked_page().allow_blocked_program(logic::blocked_row_key(list.items[1]));
  app->blocked_page().allow_blocked_program("1|C:\\gone.exe|1.2.3.4|None");
  app->blocked_page().allow_blocked_program("1|C:\\gone.exe|1.2.3.4|None");
  f.settle();
  EXPECT_EQ(creates().size(), 1u);
}

// Reads the menu in each state that switches items: everything open, a path without a usable
// folder, an editor open, and kesp off. The menu is asked for again each time, so every check sees
// the state of that moment.
TEST_F(ProgramsTest, TheMenuHasSevenItemsWhoseWritesNeedKespAndClosedEditors) {
  start(Page::Blocked);
  using A = NotificationMenuAction;
  const auto menu = app->blocked_page().notification_more_menu("C:\\Tools\\app.exe");
  ASSERT_EQ(menu.size(), 7u);
  const std::vector<std::string> labels = {"Ignore for a while",
                                           "Edit rule…",
                                           "Wildcard for the folder…",
                                           "Never ask for this program",
                                           "Never ask for programs in this folder",
                                           "Show in Explorer",
                                           "Copy path"};
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].label, labels[i]);
    EXPECT_TRUE(menu[i].enabled) << labels[i];
    // Only item 5 starts a new group. It parts the five items that write or open an editor from
    // the two that merely use the path.
    EXPECT_EQ(menu[i].separator_before, i == 5) << labels[i];
  }
  EXPECT_EQ(menu[0].action, A::Ignore);
  EXPECT_EQ(menu[6].action, A::CopyPath);

  // Item 4 needs a folder to make its pattern from: x.exe has none, \x.exe has nothing before its
  // backslash, and C:/a/x.exe has no backslash at all.
  for (const char* bare : {"x.exe", "\\x.exe", "C:/a/x.exe"})
    EXPECT_FALSE(app->blocked_page().notification_more_menu(bare)[4].enabled) << bare;

  // Reduces a menu to its enabled flags in item order, so that one comparison covers a whole
  // state.
  const auto enabled = [](const std::vector<NotificationMenuItem>& m) {
    std::vector<bool> out;
    out.reserve(m.size());
    for (const auto& i : m) out.push_back(i.enabled);
    return out;
  };
  // Either editor disables the two editor items only.
  for (const EditorTarget& target : {EditorTarget(NewRule{}), EditorTarget(NewWildcard{})}) {
    app->open_editor(target);
    EXPECT_EQ(enabled(app->blocked_page().notification_more_menu("C:\\Tools\\app.exe")),
              (std::vector<bool>{true, false, false, true, true, true, true}));
    // Closed before the next round, so that the second editor is tested alone and the check with
    // kesp off starts without one.
    app->editors().close_editor();
  }
  // kesp disabled: only the two file items.
  auto off = good_status();
  off.enabled = false;
  f.service.set("status", json::to_text(off));
  // Scripting the reply changes nothing in the app by itself; it learns the new status through
  // this refresh.
  app->refresh_status();
  f.settle();
  EXPECT_EQ(enabled(app->blocked_page().notification_more_menu("C:\\Tools\\app.exe")),
            (std::vector<bool>{false, false, false, false, false, true, true}));
}

// Runs the choices in sequence on one app, so the exception list grows from one entry to three on
// the way.
TEST_F(ProgramsTest, MenuChoicesActOnTheirOwnPathAndId) {
  api::NotificationsListResult listed;
  listed.enabled = true;
  listed.available = true;
  listed.items = {programs_note('1', "C:\\Tools\\app.exe")};
  // One exception is there from the start, which lets the requests below show that an addition
  // sends the whole list and keeps the old entry.
  listed.exceptions = {"C:\\Old\\**"};
  f.service.set("notifications.list", json::to_text(listed));
  f.service.set("notifications.decide", R"({"rule":null})");
  start(Page::Blocked);
  ASSERT_TRUE(app->notifications());
  std::vector<std::string> explorer;
  std::vector<std::string> copied;
  // Recorders stand in for Explorer and the clipboard, so the last two items can be checked
  // without a desktop.
  app->use_path_actions([&](std::string_view p) { explorer.emplace_back(p); },
                        [&](std::string_view p) { copied.emplace_back(p); });
  const auto id = listed.items[0].id;
  const std::string path = "C:\\Tools\\app.exe";
  using A = NotificationMenuAction;

  app->blocked_page().run_notification_more(A::Ignore, path, id);
  f.settle();
  ASSERT_EQ(f.service.count("notifications.decide"), 1u);
  EXPECT_EQ(f.service.requests("notifications.decide")[0].params,
            R"({"id":")" + id.to_string() +
                R"(","decision":"ignore","duration":"permanent","reason":"via kesp-ui"})");
  // This message names the file only, while the ones for the never-ask items give the whole path
  // or pattern.
  EXPECT_EQ(app->status_message(), "Ignoring app.exe for a while.");

  app->blocked_page().run_notification_more(A::NeverAskProgram, path, id);
  f.settle();
  EXPECT_EQ(f.service.requests("notifications.set_exceptions").back().params,
            R"({"exceptions":["C:\\Old\\**","C:\\Tools\\app.exe"],"reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message(), "No more notifications for C:\\Tools\\app.exe.");
  // Chosen again it still only adds: the list the service holds is sent unchanged.
  f.service.set("notifications.list", R"({"enabled":true,"available":true,"items":[],)"
                                      R"("exceptions":["C:\\Old\\**","C:\\Tools\\app.exe"]})");
  app->load_notifications();
  f.settle();
  app->blocked_page().run_notification_more(A::NeverAskProgram, path, id);
  f.settle();
  EXPECT_EQ(f.service.requests("notifications.set_exceptions").back().params,
            R"({"exceptions":["C:\\Old\\**","C:\\Tools\\app.exe"],"reason":"via kesp-ui"})");

  app->blocked_page().run_notification_more(A::NeverAskFolder, path, id);
  f.settle();
  // The pattern is the path up to its last backslash followed by **, so C:\Tools\app.exe gives
  // C:\Tools\**. The program's own entry stays beside it.
  EXPECT_EQ(f.service.requests("notifications.set_exceptions").back().params,
            R"({"exceptions":["C:\\Old\\**","C:\\Tools\\app.exe","C:\\Tools\\**"],)"
            R"("reason":"via kesp-ui"})");
  EXPECT_EQ(app->status_message(), "No more notifications for C:\\Tools\\**.");

  app->blocked_page().run_notification_more(A::ShowInExplorer, path, id);
  app->blocked_page().run_notification_more(A::CopyPath, path, id);
  // No settle is needed before this check, as neither item waits for the service.
  EXPECT_EQ(explorer, std::vector<std::string>{path});
  EXPECT_EQ(copied, std::vector<std::string>{path});

  // The notification left the list: the editor item has nothing to open; the folder still does.
  app->blocked_page().run_notification_more(A::EditRule, path, id);
  // The list scripted last has no items, so the id finds no notification to edit.
  EXPECT_FALSE(app->editor());
  app->blocked_page().run_notification_more(A::FolderWildcard, "x.exe", id);
  EXPECT_FALSE(app->editor());
  app->blocked_page().run_notification_more(A::FolderWildcard, path, id);
  ASSERT_TRUE(app->editor());
  // The target carries the path itself, which is why this item works without the notification.
  EXPECT_EQ(app->editor()->target, EditorTarget(FolderWildcard{path}));
  // An editor is open: the other editor item does nothing now.
  app->blocked_page().run_notification_more(A::FolderWildcard, "C:\\Else\\e.exe", id);
  EXPECT_EQ(app->editor()->target, EditorTarget(FolderWildcard{path}));
}

// The counterpart to the empty list in the test above: the notification is still held, so its id
// finds it and the editor's target carries the whole record.
TEST_F(ProgramsTest, EditRuleOpensTheRuleEditorOnTheHeldNotification) {
  api::NotificationsListResult listed;
  listed.enabled = true;
  listed.available = true;
  listed.items = {programs_note('1', "C:\\Tools\\app.exe")};
  f.service.set("notifications.list", json::to_text(listed));
  start(Page::Blocked);
  app->blocked_page().run_notification_more(NotificationMenuAction::EditRule,
                                            listed.items[0].program, listed.items[0].id);
  ASSERT_TRUE(app->editor());
  EXPECT_EQ(app->editor()->kind, EditorKind::Rule);
  EXPECT_EQ(app->editor()->target, EditorTarget(RuleFromNotification{listed.items[0]}));
}

}  // namespace
}  // namespace kesp::ui::app
