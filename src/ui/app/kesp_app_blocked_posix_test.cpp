// The blocked page's operations against a scripted service: decisions on held notifications,
// the editors they open, the wildcard of a blocked record's folder, the page's write rule and the
// blocked table's sort.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using runtime::testing::StateFixture;

// Checks the blocked page of a real KespApp against a scripted service that holds two
// notifications and three blocked records. The fixture keeps copies of both lists, so tests can
// name an id or build a row key and compare the page with what the service sent. Decisions are
// checked by their request parameters and status message, editors by whether they open and on what
// target. The editor checks need no settle(), because an editor opens or stays closed within the
// call.
model::BlockedConnection blocked(std::optional<std::string> program, std::int64_t at) {
  model::BlockedConnection b;
  b.time = core::time::Timestamp::from_unix(at);
  b.program = std::move(program);
  b.direction = model::Direction::Out;
  b.protocol = model::Protocol::tcp();
  b.remote_address = "203.0.113.5";
  b.remote_port = 443;
  return b;
}

api::Notification note(char digit, std::string program, std::vector<std::string> services = {}) {
  api::Notification n;
  // Repeats one digit into a well-formed version 4 UUID: '1' gives
  // 11111111-1111-4111-8111-111111111111. The parse result is dereferenced unchecked, so digit
  // must be a hexadecimal digit.
  n.id = *core::uuid::Uuid::parse(std::string(8, digit) + "-" + std::string(4, digit) + "-4" +
                                  std::string(3, digit) + "-8" + std::string(3, digit) + "-" +
                                  std::string(12, digit));
  n.program = std::move(program);
  // The name is what follows the last backslash: app.exe for the first note in SetUp. A path
  // without a backslash is its own name.
  const auto cut = n.program.find_last_of('\\');
  n.program_name = cut == std::string::npos ? n.program : n.program.substr(cut + 1);
  n.services = std::move(services);
  n.first_time = core::time::Timestamp::from_unix(1'700'000'000);
  n.last_time = n.first_time;
  n.attempts = 1;
  return n;
}

class BlockedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::NotificationsListResult listed;
    listed.enabled = true;
    listed.available = true;
    // One note has no services and the other has two, which the rule editor test expects to find
    // joined in the description.
    listed.items = {note('1', "C:\\Tools\\app.exe"),
                    note('2', "C:\\Windows\\svchost.exe", {"Dnscache", "BITS"})};
    notes = listed.items;
    f.service.set("notifications.list", json::to_text(listed));
    f.service.set("notifications.decide", R"({"rule":null})");
    api::BlockedListResult list;
    list.available = true;
    // The three records cover a path with a folder, no program at all, and a name without a
    // folder. They run from newest to oldest, and the sort test expects exactly this order back.
    list.items = {blocked("C:\\Tools\\app.exe", 1'700'000'100),
                  blocked(std::nullopt, 1'700'000'050), blocked("x.exe", 1'700'000'000)};
    records = list.items;
    f.service.set("blocked.list", json::to_text(list));
    // Built only after the replies are set, so that its first load fills the page from them.
    app = std::make_unique<KespApp>(f.services, f.bridge, Page::Blocked);
    f.settle();
  }

  StateFixture f;
  std::unique_ptr<KespApp> app;
  std::vector<api::Notification> notes;
  std::vector<model::BlockedConnection> records;
};

TEST_F(BlockedTest, DecisionsArePermanentAndNamedByTheProgram) {
  struct Case {
    model::Decision decision;
    std::string word;
    std::string message;
  };
  const std::vector<Case> cases = {
      {model::Decision::Allow, "allow", "Allowed app.exe (outbound)."},
      {model::Decision::Block, "block", "Blocked app.exe (outbound)."},
      {model::Decision::Ignore, "ignore", "Ignoring app.exe for a while."},
  };
  for (const auto& c : cases) {
    // Taken anew for each decision, so a status request caused by an earlier one cannot satisfy
    // the check.
    const std::size_t statuses = f.service.count("status");
    // The scripted list still returns this note after each decision, so the same id can be decided
    // on three times.
    app->blocked_page().decide_notification(notes[0].id, c.decision);
    f.settle();
    EXPECT_EQ(f.service.requests("notifications.decide").back().params,
              R"({"id":")" + notes[0].id.to_string() + R"(","decision":")" + c.word +
                  R"(","duration":"permanent","reason":"via kesp-ui"})");
    EXPECT_EQ(app->status_message(), c.message);
    // The navigation's count follows at once.
    EXPECT_GT(f.service.count("status"), statuses) << c.word;
  }
  // An id the window does not hold sends nothing.
  const std::size_t sent = f.service.count("notifications.decide");
  app->blocked_page().decide_notification(core::uuid::Uuid::nil(), model::Decision::Allow);
  f.settle();
  EXPECT_EQ(f.service.count("notifications.decide"), sent);
}

TEST_F(BlockedTest, TheRuleEditorOpensOnlyOnAHeldNotification) {
  // A message is set beforehand to show that a failed lookup leaves it alone while a successful
  // one clears it.
  app->set_status_message("old", false);
  app->blocked_page().open_rule_editor_from_notification(core::uuid::Uuid::nil());
  EXPECT_FALSE(app->editor());
  EXPECT_EQ(app->status_message(), "old");
  app->blocked_page().open_rule_editor_from_notification(notes[1].id);
  // The checks below read the editor's fields, which mean nothing if it did not open.
  ASSERT_TRUE(app->editor());
  EXPECT_FALSE(app->status_message());
  EXPECT_EQ(app->input_text(app->input(KespApp::Input::RuleDescription)),
            "from a notification (services: Dnscache, BITS)");
  EXPECT_EQ(app->input_text(app->input(KespApp::Input::RuleName)), "allow svchost.exe");
}

TEST_F(BlockedTest, WildcardActsOnTheRecordOfItsRowKeyOrOnNothing) {
  // Gone from the list, without a program, or without a folder: nothing opens.
  for (const std::string& key :
       {std::string("1|C:\\gone\\a.exe|1.2.3.4|None"), logic::blocked_row_key(records[1]),
        logic::blocked_row_key(records[2])}) {
    // The first key matches no row. The second finds a record but no program, and the third finds
    // x.exe, which folder_wildcard turns down.
    app->blocked_page().open_blocked_wildcard(key);
    EXPECT_FALSE(app->editor()) << key;
  }
  app->blocked_page().open_blocked_wildcard(logic::blocked_row_key(records[0]));
  ASSERT_TRUE(app->editor());
  EXPECT_EQ(app->editor()->target, EditorTarget(FolderWildcard{"C:\\Tools\\app.exe"}));
}

TEST_F(BlockedTest, TheWildcardEditorStopsThePagesWrites) {
  // Shows that writes start out possible, so the later false can only come from the wildcard
  // editor.
  EXPECT_TRUE(app->blocked_page().blocked_writes_possible());
  app->blocked_page().open_folder_wildcard_editor("x.exe");  // no folder: stays closed
  EXPECT_TRUE(app->blocked_page().blocked_writes_possible());
  app->blocked_page().open_folder_wildcard_editor("C:\\Tools\\app.exe");
  EXPECT_FALSE(app->blocked_page().blocked_writes_possible());
  // Closed first, so that the last check sees the rule editor alone: it leaves the page's writes
  // possible.
  app->editors().close_editor();
  app->blocked_page().open_rule_editor_from_notification(notes[0].id);
  EXPECT_TRUE(app->blocked_page().blocked_writes_possible());
}

TEST_F(BlockedTest, ASortIsKeptAndDefaultOrderLoadsTheServicesOrderAgain) {
  app->set_sort(sorting::SortTable::Blocked, sorting::SortSpec{"program", false});
  // Read without settle(): the sort reorders the records already held and waits for no reply. The
  // service sent app.exe, no program, x.exe; sorted, the record without a program moves from the
  // middle to the end.
  ASSERT_TRUE(app->blocked_page().blocked());
  std::vector<std::optional<std::string>> programs;
  for (const auto& r : app->blocked_page().blocked()->items) programs.push_back(r.program);
  // Missing keys last.
  EXPECT_EQ(programs,
            (std::vector<std::optional<std::string>>{"C:\\Tools\\app.exe", "x.exe", std::nullopt}));
  EXPECT_EQ(app->ui_settings().sort.at("blocked"), (sorting::SortSpec{"program", false}));

  // Counted after the sort, so only a load caused by going back to the default order can raise it.
  const std::size_t loads = f.service.count("blocked.list");
  // No sort spec means the service's order. The held items were reordered, so that order has to be
  // loaded again, and the saved entry for the table is removed rather than left empty.
  app->set_sort(sorting::SortTable::Blocked, std::nullopt);
  f.settle();
  EXPECT_EQ(app->ui_settings().sort.count("blocked"), 0u);
  EXPECT_GT(f.service.count("blocked.list"), loads);
  EXPECT_EQ(app->blocked_page().blocked()->items, records);
}

}  // namespace
}  // namespace kesp::ui::app
