// The main window's keyboard operations and the start-up hooks, against a scripted service on a
// manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"
#include "ui/testing/scoped_env.hpp"

namespace kesp::ui::row_menu {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in RowKey's own
// namespace. It only shapes failure messages: the kind as a number, a colon, then whichever of
// text or UUID the key carries.
void PrintTo(const RowKey& key, std::ostream* os) {
  *os << static_cast<int>(key.kind()) << ":";
  if (const auto* text = key.text()) *os << *text;
  if (const auto* id = key.uuid()) *os << id->to_string();
}
}  // namespace kesp::ui::row_menu

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using core::time::Timestamp;
using row_menu::RowStep;
using runtime::testing::Reply;
using runtime::testing::StateFixture;
using ui::testing::ScopedEnv;
using namespace std::chrono_literals;

// The same n gives an equal id again, so an expectation can rebuild the key of a row that a
// scripted reply contained.
core::uuid::Uuid uuid(std::uint8_t n) { return core::uuid::Uuid(core::uuid::Uuid::Bytes{n}); }

// Owner, origin and review keep their defaults, and the tests below rely on such a rule being the
// program's own and editable. The three variants that follow each change just one of those
// aspects.
api::RuleView rule(std::string id, std::string name) {
  api::RuleView r;
  r.id = std::move(id);
  r.name = std::move(name);
  // Copied from the member because the parameter was moved from on the line before.
  r.firewall_name = r.name;
  return r;
}
// Belongs to another owner, so it can be listed and selected but neither Enter nor the editor hook
// opens it.
api::RuleView foreign(std::string id) {
  auto r = rule(std::move(id), "foreign");
  r.owner = model::Owner::Foreign;
  return r;
}
// A rule that comes from a wildcard. The editor hook passes over it when it looks for a rule to
// edit.
api::RuleView derived(std::string id) {
  auto r = rule(std::move(id), "derived");
  r.origin = model::Origin::Wildcard;
  r.wildcard_id = uuid(9);
  return r;
}
// The owner stays the default one. The pending review alone keeps the editor hook from choosing
// this rule.
api::RuleView under_review(std::string id) {
  auto r = rule(std::move(id), "reviewed");
  r.review = api::RuleReview{"review:1", model::ReviewState::Pending};
  return r;
}

std::string rules_json(std::vector<api::RuleView> rules) {
  api::RulesListResult list;
  // The count is taken before the vector is moved away on the next line; in the other order it
  // would no longer be the number of rules.
  list.total = rules.size();
  list.items = std::move(rules);
  return json::to_text(list);
}

api::WildcardView wildcard(std::uint8_t n) {
  api::WildcardView w;
  w.id = uuid(n);
  // n is promoted to int here, so wildcard(7) is named "w7" and not after a character code.
  w.spec.name = "w" + std::to_string(n);
  return w;
}

// Only the id and the program path vary. The short name stays "x.exe" whatever path is given, so
// tests tell notifications apart by the other two.
api::Notification notification(std::uint8_t n, std::string program) {
  api::Notification note;
  note.id = uuid(n);
  note.program = std::move(program);
  note.program_name = "x.exe";
  note.remote_address = "203.0.113.9";
  return note;
}

// The enabled flag is independent of the items: a test can send a switched-off list that still
// carries entries and see that the flag alone hides them.
std::string notifications_json(bool enabled, std::vector<api::Notification> items) {
  api::NotificationsListResult list;
  list.enabled = enabled;
  list.available = true;
  list.items = std::move(items);
  return json::to_text(list);
}

// Each test scripts its replies in f.service, makes a window, and then drives time by hand.
// Nothing arrives by waiting in real time: answers land in f.settle() or f.advance(), so a state
// can be checked just before and just after a deadline.
class KeyboardTest : public ::testing::Test {
 protected:
  // Replaces any earlier window while the scripted replies and the clock carry on. Tests of the
  // start-up hooks set the environment variable before calling this.
  void make(Page page) { app = std::make_unique<KespApp>(f.services, f.bridge, page); }
  // Returns void because the ASSERT macros leave a function with a plain return. A failure here
  // ends this helper, not the test that called it.
  void loaded(Page page) {
    make(page);
    f.settle();
    ASSERT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  }
  // Three own rules a, b, c on the rules page.
  void three_rules() {
    // The reply is in place before the window is made, since the rules page fetches its list while
    // the window settles. The ids a, b and c let the tests compute a row's index as its letter
    // minus 'a'.
    f.service.set("rules.list",
                  rules_json({rule("a", "alpha"), rule("b", "beta"), rule("c", "delta")}));
    loaded(Page::Rules);
    ASSERT_EQ(app->keyboard().visible_row_keys().size(), 3u);
  }
  // Reads the rule slot alone. A row selected on another page shows up in selected_row() instead,
  // and the rule slot keeps its value meanwhile.
  [[nodiscard]] std::optional<std::string> selected() const { return app->selected_rule(); }

  // Declared before app so that it is destroyed after it: the window is built on this fixture's
  // services and bridge.
  StateFixture f;
  std::unique_ptr<KespApp> app;
};

// ---- rows, selection, scrolling -------------------------------------------------------------

TEST_F(KeyboardTest, TheRulesPageStepsThroughItsFilteredRowsInDisplayOrder) {
  three_rules();
  struct Case {
    std::optional<std::string> from;
    RowStep step;
    std::string to;
  };
  // Steps stop at the ends and do not wrap: Previous on a stays on a, Next on c stays on c. With
  // no selection, or with an id that is not among the rows, Next enters at the first row and
  // Previous at the last.
  const std::vector<Case> cases = {
      {std::nullopt, RowStep::Next, "a"},
      {std::nullopt, RowStep::First, "a"},
      {std::nullopt, RowStep::Previous, "c"},
      {std::nullopt, RowStep::Last, "c"},
      {"a", RowStep::Previous, "a"},
      {"a", RowStep::Next, "b"},
      {"b", RowStep::Previous, "a"},
      {"c", RowStep::Next, "c"},
      {"b", RowStep::Last, "c"},
      {"b", RowStep::First, "a"},
      {"gone", RowStep::Next, "a"},
      {"gone", RowStep::Previous, "c"},
  };
  for (const auto& c : cases) {
    // A fresh window for "no selection": the rule slot survives everything else.
    make(Page::Rules);
    f.settle();
    // An id that is not in the list, such as "gone", is passed in the same way; the step then
    // treats it like no selection.
    if (c.from) app->select_row(RowKey::rule(*c.from));
    app->keyboard().move_selection(c.step);
    EXPECT_EQ(selected(), c.to) << c.from.value_or("none") << " " << static_cast<int>(c.step);
    ASSERT_TRUE(app->scroll_request());
    EXPECT_EQ(app->scroll_request()->list, ScrollList::Rules);
    // The ids follow the row order, so "c" expects 'c' - 'a' = 2.
    EXPECT_EQ(app->scroll_request()->index, static_cast<std::size_t>(c.to[0] - 'a'));
    EXPECT_EQ(app->keyboard().focus(), KespApp::Focus::main_view());
  }

  // The selected rule hidden by the search: down takes the first shown, up the last.
  app->select_row(RowKey::rule("b"));
  // "beta" has no l, so b drops out and c moves from index 2 to index 1 of the rows shown.
  app->input(KespApp::Input::Search).set_text("l");  // alpha, delta
  ASSERT_EQ(app->keyboard().visible_row_keys(),
            (std::vector<RowKey>{RowKey::rule("a"), RowKey::rule("c")}));
  app->keyboard().move_selection(RowStep::Next);
  EXPECT_EQ(selected(), "a");
  // b is chosen again while still hidden. Previous finds no place for it among a and c and
  // therefore takes the last row shown.
  app->select_row(RowKey::rule("b"));
  app->keyboard().move_selection(RowStep::Previous);
  EXPECT_EQ(selected(), "c");
  EXPECT_EQ(app->scroll_request()->index, 1u);  // its place among the rows shown
}

TEST_F(KeyboardTest, PageKeysMoveByTheRowsTheSelectedRowsListShows) {
  std::vector<api::RuleView> rules;
  for (int i = 0; i < 30; ++i) {
    // Numbering from 100 keeps every id three digits wide, so text order and number order agree,
    // and the row index is the number minus 100.
    const std::string id = "r" + std::to_string(100 + i);
    rules.push_back(rule(id, id));
  }
  f.service.set("rules.list", rules_json(rules));
  loaded(Page::Rules);
  ASSERT_EQ(app->keyboard().visible_row_keys().size(), 30u);
  // Nothing selected yet: a page down takes the first row, as Down does.
  app->keyboard().move_selection(RowStep::PageDown);
  // No page size has been reported for a selected row at this point, and none is needed: with
  // nothing selected the step only has to enter the table.
  EXPECT_EQ(selected(), "r100");
  // The selected row tells how many rows its list shows; a report without a count keeps it.
  app->keyboard().note_selected_row_bounds(row_menu::RowBounds{0, 100, 400, 28}, 1024, 700, 12);
  // A row out of view comes with no bounds and a count of 0. If that 0 replaced the 12, the next
  // page step would have no distance to move.
  app->keyboard().note_selected_row_bounds(std::nullopt, 1024, 700, 0);
  EXPECT_EQ(app->keyboard().page_rows(), 12u);
  struct Case {
    RowStep step;
    std::string to;
  };
  // One continuous walk, each case starting where the one before ended. In indexes with a page of
  // 12: 0 to 12, to 24, then 36 is cut to the last row 29 and stays there; back to 17, to 5, then
  // -7 is cut to 0; Next gives 1. Reordering the cases changes the expected ids.
  const std::vector<Case> cases = {
      {RowStep::PageDown, "r112"}, {RowStep::PageDown, "r124"}, {RowStep::PageDown, "r129"},
      {RowStep::PageDown, "r129"}, {RowStep::PageUp, "r117"},   {RowStep::PageUp, "r105"},
      {RowStep::PageUp, "r100"},   {RowStep::Next, "r101"},
  };
  for (const auto& c : cases) {
    app->keyboard().move_selection(c.step);
    EXPECT_EQ(selected(), c.to) << static_cast<int>(c.step);
    ASSERT_TRUE(app->scroll_request());
    // Strips the leading r: "r117" gives 117 - 100 = 17.
    EXPECT_EQ(app->scroll_request()->index,
              static_cast<std::size_t>(std::stoi(c.to.substr(1)) - 100));
  }
}

// No rules reply is scripted, so the page loads without rows. Every step must then leave both the
// selection and the scroll request unset rather than name row 0.
TEST_F(KeyboardTest, AnEmptyTableSelectsAndScrollsNothing) {
  loaded(Page::Rules);
  ASSERT_TRUE(app->keyboard().visible_row_keys().empty());
  for (RowStep step : {RowStep::Previous, RowStep::Next, RowStep::First, RowStep::Last,
                       RowStep::PageUp, RowStep::PageDown}) {
    app->keyboard().move_selection(step);
    EXPECT_FALSE(selected());
    EXPECT_FALSE(app->scroll_request());
  }
  // The rule slot is not the selection of another page.
  app->select_row(RowKey::rule("r"));
  app->show_page(Page::Alerts);
  f.settle();
  app->keyboard().move_selection(RowStep::Next);
  // selected_row() answers for the page on show, which is Alerts now, whereas the rule slot still
  // holds "r" from the rules page.
  EXPECT_FALSE(app->selected_row());
  EXPECT_EQ(selected(), "r");
}

TEST_F(KeyboardTest, RowKeysWhileAnEditorIsOpenDoNothing) {
  three_rules();
  app->select_row(RowKey::rule("b"));
  app->open_editor(NewRule{});
  // Whatever was requested so far, possibly nothing. Comparing with it afterwards shows that the
  // keys asked for no scrolling while the editor was open.
  const auto requests = app->scroll_request();
  app->keyboard().move_selection(RowStep::Next);
  app->keyboard().open_row_menu();
  EXPECT_EQ(selected(), "b");
  EXPECT_EQ(app->scroll_request(), requests);
  EXPECT_FALSE(app->row_menus().request());
}

// Scripts one reply for each list first and then visits the pages in turn. visible_row_keys()
// joins the keys of all tables on a page, while a scroll request names one table and an index
// inside that table, so the two positions can differ.
TEST_F(KeyboardTest, EachPageListsTheRowsItShows) {
  api::BlockedStats stats;
  // The middle entry has no program and the second remote has an empty address. Neither can be
  // addressed by a key, so the overview lists two programs and one remote.
  stats.top_programs = {{"C:\\a.exe", 3, {}}, {std::nullopt, 2, {}}, {"C:\\b.exe", 1, {}}};
  stats.top_remotes = {{"203.0.113.1", 2, 1}, {"", 1, 1}};
  f.service.set("blocked.stats", json::to_text(stats));
  api::BlockedListResult blocked;
  blocked.available = true;
  // The same object goes into the reply and later into blocked_row_key(), so the expected key
  // follows the row's own fields instead of being spelled out here.
  model::BlockedConnection b;
  b.time = Timestamp::from_unix(1'704'067'200);
  b.remote_address = "198.51.100.1";
  b.remote_port = 80;
  blocked.items = {b};
  f.service.set("blocked.list", json::to_text(blocked));
  f.service.set("notifications.list", notifications_json(true, {notification(1, "C:\\n.exe")}));
  api::ItemsResult<api::WildcardView> wildcards;
  // Sent in the order 2, 1 on purpose of the check below: the page keeps the order of the reply
  // and does not sort by id or name.
  wildcards.items = {wildcard(2), wildcard(1)};
  f.service.set("wildcards.list", json::to_text(wildcards));
  api::TrafficStats traffic;
  api::ProgramTraffic p;
  p.key = "system";
  traffic.programs.push_back(p);  // no program path: no row key
  p.key = "c:\\t.exe";
  p.program = "C:\\t.exe";
  // push_back copies, so the first entry stays without a program path although p is filled in and
  // added a second time.
  traffic.programs.push_back(p);
  f.service.set("traffic.stats", json::to_text(traffic));
  api::ConnectionsListResult connections;
  model::ConnectionEntry c;
  c.key = "c:\\t.exe";
  c.remote_address = "192.0.2.4";
  c.port = 443;
  connections.items = {c};
  f.service.set("connections.list", json::to_text(connections));

  const auto text = [](RowKind kind, std::string t) { return RowKey::of_text(kind, std::move(t)); };
  loaded(Page::Overview);
  // Programs come before remotes, the order in which the step keys walk through the page.
  EXPECT_EQ(
      app->keyboard().visible_row_keys(),
      (std::vector<RowKey>{text(RowKind::Program, "C:\\a.exe"), text(RowKind::Program, "C:\\b.exe"),
                           text(RowKind::Remote, "203.0.113.1")}));
  // The overview's programs are selectable but do not scroll.
  app->keyboard().scroll_to_row(text(RowKind::Program, "C:\\a.exe"));
  EXPECT_FALSE(app->scroll_request());

  app->show_page(Page::Blocked);
  f.settle();
  const RowKey blocked_key = text(RowKind::Blocked, logic::blocked_row_key(b));
  EXPECT_EQ(app->keyboard().visible_row_keys(),
            (std::vector<RowKey>{RowKey::of_uuid(RowKind::Notification, uuid(1)), blocked_key}));
  app->keyboard().scroll_to_row(blocked_key);
  EXPECT_EQ(app->scroll_request()->list, ScrollList::Blocked);
  // Index 0 counts inside the blocked table. In visible_row_keys() the same row is second, behind
  // the notification.
  EXPECT_EQ(app->scroll_request()->index, 0u);
  // Notifications switched off are not shown and take no part.
  app->set_notifications_list(*json::from_text<api::NotificationsListResult>(
      notifications_json(false, {notification(1, "C:\\n.exe")})));
  // The new list still contains the notification, so it is the enabled flag and not an empty list
  // that removes the row.
  EXPECT_EQ(app->keyboard().visible_row_keys(), (std::vector<RowKey>{blocked_key}));

  app->show_page(Page::Wildcards);
  f.settle();
  EXPECT_EQ(app->keyboard().visible_row_keys(),
            (std::vector<RowKey>{RowKey::of_uuid(RowKind::Wildcard, uuid(2)),
                                 RowKey::of_uuid(RowKind::Wildcard, uuid(1))}));
  // This page has no selection of its own yet, so Last goes straight to the second wildcard, index
  // 1.
  app->keyboard().move_selection(RowStep::Last);
  EXPECT_EQ(app->selected_row(), RowKey::of_uuid(RowKind::Wildcard, uuid(1)));
  EXPECT_EQ(app->scroll_request()->list, ScrollList::Wildcards);
  EXPECT_EQ(app->scroll_request()->index, 1u);
  // A wildcard's UUID on a row of another kind is another row.
  app->keyboard().scroll_to_row(RowKey::of_uuid(RowKind::Alert, uuid(2)));
  EXPECT_EQ(app->scroll_request()->list, ScrollList::Wildcards);

  app->show_page(Page::Network);
  f.settle();
  const RowKey connection_key = text(RowKind::Connection, logic::connection_row_key(c));
  EXPECT_EQ(app->keyboard().visible_row_keys(),
            (std::vector<RowKey>{text(RowKind::Program, "C:\\t.exe"), connection_key}));
  // The table has two rows, "system" at 0 and this program at 1, although only this one has a key.
  // The index has to count the keyless row or the view would scroll to the wrong line.
  app->keyboard().scroll_to_row(text(RowKind::Program, "C:\\t.exe"));
  EXPECT_EQ(app->scroll_request()->list, ScrollList::NetworkPrograms);
  EXPECT_EQ(app->scroll_request()->index, 1u);  // its row in the table, path or not
  app->keyboard().scroll_to_row(connection_key);
  EXPECT_EQ(app->scroll_request()->list, ScrollList::Connections);

  app->show_page(Page::System);
  f.settle();
  EXPECT_TRUE(app->keyboard().visible_row_keys().empty());
}

TEST_F(KeyboardTest, EveryScrollRequestIsANewOne) {
  three_rules();
  app->keyboard().scroll_to_row(RowKey::rule("b"));
  const auto first = *app->scroll_request();
  app->keyboard().scroll_to_row(RowKey::rule("b"));
  EXPECT_EQ(app->scroll_request()->index, first.index);
  // The serial is what sets a repeated request apart: the index is the same both times, yet the
  // second must count as new so that a list scrolled away by hand comes back.
  EXPECT_GT(app->scroll_request()->serial, first.serial);
  app->keyboard().scroll_to_row(RowKey::rule("nope"));
  // One above the first is the serial of the second request, so the unknown key issued none and
  // left the last request standing.
  EXPECT_EQ(app->scroll_request()->serial, first.serial + 1);
}

// ---- the row menu and the editors ------------------------------------------------------------

TEST_F(KeyboardTest, TheKeyboardRowMenuNeedsASelectionAndNoEditor) {
  three_rules();
  // The page has rows but none is selected, and the menu does not fall back to the first one.
  app->keyboard().open_row_menu();
  EXPECT_FALSE(app->row_menus().request());
  app->select_row(RowKey::rule("b"));
  app->keyboard().open_row_menu();
  ASSERT_TRUE(app->row_menus().request());
  EXPECT_EQ(app->row_menus().request()->key, RowKey::rule("b"));
  app->row_menus().close();
  EXPECT_FALSE(app->row_menus().request());

  // Another page's selection is its own row, not the selected rule.
  app->show_page(Page::Alerts);
  // b is still in the rule slot here, but the menu looks at the selection of the page on show, and
  // Alerts has none.
  app->keyboard().open_row_menu();
  EXPECT_FALSE(app->row_menus().request());

  // An opening editor closes the menu.
  app->show_page(Page::Rules);
  // Back on the rules page the menu opens without a new select_row(), because the rule slot
  // outlived the change of page.
  app->keyboard().open_row_menu();
  ASSERT_TRUE(app->row_menus().request());
  app->open_editor(NewWildcard{});
  EXPECT_FALSE(app->row_menus().request());
}

TEST_F(KeyboardTest, TheKeyboardRowMenuOpensBesideTheRowOrScrollsToIt) {
  three_rules();
  app->select_row(RowKey::rule("b"));
  using row_menu::Anchor;
  using row_menu::Point;
  using row_menu::RowBounds;
  struct Case {
    std::optional<RowBounds> bounds;
    Point at;
    Anchor anchor;
  };
  // The window is 800 by 600, so its middle is at y 300. A row at x 10 puts the menu at 10 + 24 =
  // 34. With its top at 100 the menu starts at 100 + 44 - 4 = 140; with its top at 500 the menu
  // ends at 500 + 4 = 504. Without bounds the place is 0.3 * 800 = 240 and 0.3 * 600 = 180.
  const Case cases[] = {
      // Upper half: below the row's top, just above its bottom edge.
      {RowBounds{10, 100, 300, 44}, {34, 140}, Anchor::TopLeft},
      // Lower half: the menu's bottom-left corner just below the row's top edge.
      {RowBounds{10, 500, 300, 44}, {34, 504}, Anchor::BottomLeft},
      // Out of view: brought back, the menu at 30 % of the window each way.
      {std::nullopt, {240, 180}, Anchor::TopLeft},
  };
  for (const Case& c : cases) {
    app->keyboard().note_selected_row_bounds(c.bounds, 800, 600);
    const auto requests = app->scroll_request();
    app->keyboard().open_row_menu();
    ASSERT_TRUE(app->row_menus().shown());
    EXPECT_EQ(app->row_menus().shown()->position, c.at);
    EXPECT_EQ(app->row_menus().shown()->anchor, c.anchor);
    // The index is the position of the alternative in the target variant, so reordering those
    // alternatives changes this number.
    EXPECT_EQ(app->row_menus().shown()->target.index(), 2u);  // the rule
    if (c.bounds) {
      // A row in view needs no scrolling, so the last request has to stay as it was.
      EXPECT_EQ(app->scroll_request(), requests);
    } else {
      ASSERT_TRUE(app->scroll_request());
      EXPECT_NE(app->scroll_request(), requests);
      EXPECT_EQ(app->scroll_request()->index, 1u);
    }
    // Closed before the next round, so that shown() there can only come from that round's
    // open_row_menu().
    app->row_menus().close();
    EXPECT_FALSE(app->row_menus().shown());
  }

  // The window reports the row anew before the menu is placed: an older report is stale once
  // the row moved without telling (a notice above its list appeared).
  app->keyboard().note_selected_row_bounds(RowBounds{10, 100, 300, 44}, 800, 600);
  int asked = 0;
  // The callback runs inside open_row_menu(), before the position is worked out. It reports the
  // row 60 lower than the report above did.
  app->keyboard().use_row_bounds_refresh([&] {
    ++asked;
    app->keyboard().note_selected_row_bounds(RowBounds{10, 160, 300, 44}, 800, 600);
  });
  app->keyboard().open_row_menu();
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(app->row_menus().shown());
  // From the fresh top of 160: 160 + 44 - 4 = 200. The older report would have given 140.
  EXPECT_EQ(app->row_menus().shown()->position, (Point{34, 200}));
  app->row_menus().close();
  // Not for nothing: no selection, no question.
  app->show_page(Page::Alerts);
  app->keyboard().open_row_menu();
  EXPECT_EQ(asked, 1);
  // The callback refers to the local variable asked, while the window belongs to the fixture and
  // lives past the end of this body, so it is taken out here.
  app->keyboard().use_row_bounds_refresh({});
}

TEST_F(KeyboardTest, EscapeClosesTheEditorAndGivesTheTablesTheFocus) {
  loaded(Page::Rules);
  // The result tells whether the key was used up. With no editor open it is false, and the key is
  // left to whatever else handles Escape.
  EXPECT_FALSE(app->keyboard().on_cancel_editor());  // passed on
  app->open_editor(NewRule{});
  ASSERT_TRUE(app->editor_open());
  EXPECT_EQ(app->editor()->kind, EditorKind::Rule);
  // Opening an editor moves the focus to its name field, which is where the Tab walk of the next
  // test starts.
  EXPECT_EQ(app->keyboard().focus(), KespApp::Focus::on(KespApp::Input::RuleName));
  EXPECT_TRUE(app->keyboard().on_cancel_editor());
  EXPECT_FALSE(app->editor_open());
  EXPECT_EQ(app->keyboard().focus(), KespApp::Focus::main_view());
  EXPECT_FALSE(app->keyboard().on_cancel_editor());
}

TEST_F(KeyboardTest, TabWalksEveryControlOfTheOpenEditorInReadingOrderRoundTheEnd) {
  using Input = KespApp::Input;
  using Focus = KespApp::Focus;
  loaded(Page::Rules);
  app->keyboard().move_editor_focus(false);  // no editor: nothing moves
  EXPECT_EQ(app->keyboard().focus(), Focus{});

  // Tab from the first stop, round the end and back to it, then Shift+Tab the other way round.
  const auto walk = [&](bool backward) {
    // Collects each stop until the first one turns up again, so a full cycle ends with its first
    // entry repeated. The limit of 20 ends the loop if the focus never comes round.
    std::vector<Focus> seen;
    for (int i = 0; i < 20; ++i) {
      app->keyboard().move_editor_focus(backward);
      seen.push_back(app->keyboard().focus());
      // With a single entry front and back are the same element, so the size check keeps the loop
      // from ending after one step.
      if (seen.back() == seen.front() && seen.size() > 1) break;
    }
    return seen;
  };
  const auto c = [](const char* id) { return Focus::on_control(id); };
  app->open_editor(NewRule{});
  ASSERT_EQ(app->keyboard().focus(), Focus::on(Input::RuleName));
  // Fourteen stops plus the repeated first one. The walk starts on RuleName and records only where
  // it arrives, which puts RuleName next to last.
  const std::vector<Focus> rule_cycle = {
      c("r-dir-out"),
      c("r-dir-in"),
      c("r-act-allow"),
      c("r-act-block"),
      Focus::on(Input::RuleProgram),
      Focus::on(Input::RuleProtocol),
      Focus::on(Input::RuleLocalPorts),
      Focus::on(Input::RuleRemotePorts),
      Focus::on(Input::RuleRemoteAddresses),
      Focus::on(Input::RuleService),
      Focus::on(Input::RuleDescription),
      c("r-save"),
      c("r-cancel"),
      Focus::on(Input::RuleName),
      c("r-dir-out"),
  };
  app->keyboard().note_focus(Focus::on(Input::RuleName));
  EXPECT_EQ(walk(false), rule_cycle);
  // Started one control in from the front, so that three steps back pass the first stop and show
  // the wrap to the last one.
  app->keyboard().note_focus(c("r-dir-in"));
  const std::vector<Focus> back = walk(true);
  ASSERT_GE(back.size(), 3u);
  EXPECT_EQ(back[0], c("r-dir-out"));
  EXPECT_EQ(back[1], Focus::on(Input::RuleName));
  EXPECT_EQ(back[2], c("r-cancel"));

  struct Case {
    EditorTarget editor;
    Focus from;
    bool backward;
    Focus to;
  };
  // A focus that is not in the open editor's cycle enters at an end: forward at the name field,
  // backward at the cancel button. This holds for no focus, for the main view and for a field of
  // the other editor.
  const std::vector<Case> cases = {
      {NewRule{}, Focus{}, false, Focus::on(Input::RuleName)},  // from outside the dialog
      {NewRule{}, Focus{}, true, c("r-cancel")},
      {NewRule{}, Focus::main_view(), false, Focus::on(Input::RuleName)},
      // An input of the other editor is not in this one's cycle.
      {NewRule{}, Focus::on(Input::WildcardName), true, c("r-cancel")},
      {NewWildcard{}, Focus::on(Input::WildcardName), false, c("wc-dir-out")},
      {NewWildcard{}, c("wc-act-block"), false, Focus::on(Input::WildcardPriority)},
      {NewWildcard{}, Focus::on(Input::WildcardPriority), false, Focus::on(Input::WildcardPattern)},
      {NewWildcard{}, Focus::on(Input::WildcardDescription), false, c("wc-enabled")},
      // The broad pattern's box is drawn only for a broad pattern: Tab passes it by.
      {NewWildcard{}, c("wc-enabled"), false, c("wc-save")},
      {NewWildcard{}, c("wc-save"), true, c("wc-enabled")},
      {NewWildcard{}, c("wc-cancel"), false, Focus::on(Input::WildcardName)},
      {NewWildcard{}, Focus::on(Input::WildcardName), true, c("wc-cancel")},
  };
  for (const auto& k : cases) {
    app->open_editor(k.editor);
    // Set after the editor is opened, because opening it puts the focus on the name field and
    // would overwrite the starting point.
    app->keyboard().note_focus(k.from);
    app->keyboard().move_editor_focus(k.backward);
    EXPECT_EQ(app->keyboard().focus(), k.to)
        << static_cast<int>(k.from.input) << k.from.control << (k.backward ? " back" : " forward");
  }

  // A disabled save button takes no focus: with kesp off Tab goes from Description to Cancel.
  auto off = runtime::testing::good_status();
  off.enabled = false;
  f.service.set("status", json::to_text(off));
  // The changed reply has an effect only once the window has asked again and received it, so the
  // refresh and the settle come before the editor is opened.
  app->refresh_status();
  f.settle();
  app->open_editor(NewRule{});
  app->keyboard().note_focus(Focus::on(Input::RuleDescription));
  app->keyboard().move_editor_focus(false);
  EXPECT_EQ(app->keyboard().focus(), c("r-cancel"));
}

TEST_F(KeyboardTest, EnterOnTheTablesOpensTheSelectedRowInItsEditorOrItsDetails) {
  f.service.set("rules.list", rules_json({rule("a", "alpha"), foreign("f")}));
  api::ItemsResult<api::WildcardView> wildcards;
  wildcards.items = {wildcard(7)};
  f.service.set("wildcards.list", json::to_text(wildcards));
  loaded(Page::Rules);

  // The page has rows, but Enter does not pick one by itself.
  app->keyboard().open_selected_row();  // nothing selected
  EXPECT_FALSE(app->editor_open());

  // A rule of another program cannot be edited here: it stays in the details pane.
  app->select_row(RowKey::rule("f"));
  app->keyboard().open_selected_row();
  EXPECT_FALSE(app->editor_open());
  EXPECT_EQ(selected(), "f");

  app->select_row(RowKey::rule("a"));
  app->keyboard().open_selected_row();
  ASSERT_TRUE(app->editor_open());
  // The target carries the rule itself, so this compares with the rule the page holds and not only
  // with its id.
  EXPECT_EQ(app->editor()->target, EditorTarget{EditRule{*app->rules_page().find("a")}});
  EXPECT_EQ(app->keyboard().focus(), KespApp::Focus::on(KespApp::Input::RuleName));
  app->keyboard().open_selected_row();  // an editor is open: nothing else opens
  EXPECT_EQ(app->editor()->kind, EditorKind::Rule);
  // Closed by hand because an open editor would make the Enter on the wildcards page do nothing.
  app->editors().close_editor();

  app->show_page(Page::Wildcards);
  f.settle();
  app->select_row(RowKey::of_uuid(RowKind::Wildcard, uuid(7)));
  app->keyboard().open_selected_row();
  ASSERT_TRUE(app->editor_open());
  EXPECT_EQ(app->editor()->target, EditorTarget{EditWildcard{app->wildcards().front()}});
}

// Covers both ways a row can disappear, the search text and the direction filter. In either case
// the selection is dropped at once, so the details pane cannot act on a rule the user no longer
// sees.
TEST_F(KeyboardTest, ARuleTheFilterHidesIsNoLongerSelected) {
  three_rules();
  app->select_row(RowKey::rule("b"));
  app->input(KespApp::Input::Search).set_text("beta");
  EXPECT_EQ(selected(), "b");
  app->input(KespApp::Input::Search).set_text("l");  // alpha, delta
  EXPECT_EQ(selected(), std::nullopt);
  // Called directly, the way the pane does it; with the selection gone it has to return without
  // opening an editor.
  app->rules_page().edit_selected_rule();  // the pane's buttons have nothing to act on
  EXPECT_FALSE(app->editor_open());
  app->input(KespApp::Input::Search).set_text("");
  EXPECT_EQ(selected(), std::nullopt);  // it does not come back by itself

  // Starts from the filter in force and changes the direction alone, so nothing else can be what
  // hides the rule.
  logic::RuleFilter in_only = app->rules_page().rule_filter();
  in_only.direction = logic::RuleFilter::Direction::In;
  app->select_row(RowKey::rule("a"));
  app->rules_page().set_rule_filter(in_only);  // all three go out
  EXPECT_EQ(selected(), std::nullopt);
}

// ---- the editor hook -------------------------------------------------------------------------

TEST_F(KeyboardTest, TheEditorHookAsksForItsListsOnEveryFourthAttemptAndStopsAfterForty) {
  ScopedEnv hook("KESP_UI_OPEN_EDITOR", "edit-rule");
  // Nothing here can be edited: another program's rule, a wildcard's, one under review.
  f.service.set("rules.list", rules_json({foreign("f"), derived("d"), under_review("v")}));
  loaded(Page::Overview);
  // The overview does not fetch the rules by itself, so every rules request counted below comes
  // from the hook.
  ASSERT_EQ(f.service.count("rules.list"), 0u);
  std::vector<std::size_t> asked_at;
  // One attempt runs every 250 ms. Four rounds beyond the fortieth show that the hook has stopped,
  // since attempt 40 would be the next multiple of four and would ask again.
  for (std::size_t attempt = 0; attempt < 44; ++attempt) {
    const std::size_t wildcards = f.service.count("wildcards.list");
    const std::size_t rules = f.service.count("rules.list");
    f.advance(250ms);
    // Both lists are requested in the same attempt, whichever of them the hook word needs.
    EXPECT_EQ(f.service.count("rules.list") - rules, f.service.count("wildcards.list") - wildcards);
    if (f.service.count("wildcards.list") > wildcards) asked_at.push_back(attempt);
  }
  EXPECT_EQ(asked_at, (std::vector<std::size_t>{0, 4, 8, 12, 16, 20, 24, 28, 32, 36}));
  EXPECT_EQ(app->rules_page().rules().size(), 3u);
  // All three rules did arrive, so the editor stays shut because none of them qualifies and not
  // for want of data.
  EXPECT_FALSE(app->editor_open());
}

TEST_F(KeyboardTest, TheEditorHookOpensTheFirstEditableRuleOnceTheRulesHaveLoaded) {
  // The word is accepted with blanks around it and in mixed case.
  ScopedEnv hook("KESP_UI_OPEN_EDITOR", "  Edit-RULE \t");
  f.service.set("rules.list", rules_json({foreign("f")}));
  loaded(Page::Overview);
  f.advance(250ms);  // attempt 0 asks
  f.service.set("rules.list", rules_json({foreign("f"), under_review("v"), rule("own1", "one"),
                                          rule("own2", "two")}));
  // The new reply is already scripted, but the window still holds the old list: attempts 1 to 3
  // look again without asking.
  f.advance(750ms);  // attempts 1 to 3 find only the old list
  EXPECT_FALSE(app->editor_open());
  f.advance(250ms);  // attempt 4 asks again; the answer lands before attempt 5
  EXPECT_FALSE(app->editor_open());
  f.advance(250ms);
  ASSERT_TRUE(app->editor_open());
  // Index 2 is own1. The foreign rule and the one under review are passed over, and own2 comes too
  // late.
  EXPECT_EQ(app->editor()->target, EditorTarget(EditRule{app->rules_page().rules()[2]}));
  EXPECT_EQ(app->editor()->kind, EditorKind::Rule);
  // Done: no further asking.
  const std::size_t rules = f.service.count("rules.list");
  // Twenty more intervals, in which a hook still running would have asked for the lists several
  // times.
  f.advance(5s);
  EXPECT_EQ(f.service.count("rules.list"), rules);
}

TEST_F(KeyboardTest, TheEditorHookOpensWhatEachWordNames) {
  api::ItemsResult<api::WildcardView> wildcards;
  wildcards.items = {wildcard(7), wildcard(8)};
  f.service.set("wildcards.list", json::to_text(wildcards));
  // The words that start from a notification use the first entry. The second has another id and
  // path, so picking it would give a different target.
  f.service.set("notifications.list", notifications_json(true, {notification(3, "C:\\Tools\\x.exe"),
                                                                notification(4, "C:\\y.exe")}));
  struct Case {
    const char* word;
    Page page;
    EditorKind kind;
    // A function and not a value, because some targets are built from lists that exist only after
    // this round's window has loaded.
    std::function<EditorTarget(const KespApp&)> target;
  };
  const std::vector<Case> cases = {
      {"rule", Page::Overview, EditorKind::Rule, [](const KespApp&) { return NewRule{}; }},
      {"WILDCARD", Page::Overview, EditorKind::Wildcard,
       [](const KespApp&) { return NewWildcard{}; }},
      {"edit-wildcard", Page::Wildcards, EditorKind::Wildcard,
       [](const KespApp& a) { return EditWildcard{a.wildcards().front()}; }},
      {"note-rule", Page::Blocked, EditorKind::Rule,
       [](const KespApp& a) { return RuleFromNotification{a.notifications()->items.front()}; }},
      {"note-wildcard", Page::Settings, EditorKind::Wildcard,
       [](const KespApp&) { return FolderWildcard{"C:\\Tools\\x.exe"}; }},
  };
  for (const auto& c : cases) {
    ScopedEnv hook("KESP_UI_OPEN_EDITOR", c.word);
    loaded(c.page);
    // The first attempt comes 250 ms after the start, so even the words that need no data open
    // nothing before the clock moves.
    EXPECT_FALSE(app->editor_open()) << c.word;
    f.advance(250ms);
    ASSERT_TRUE(app->editor_open()) << c.word;
    EXPECT_EQ(app->editor()->kind, c.kind) << c.word;
    EXPECT_EQ(app->editor()->target, c.target(*app)) << c.word;
  }
}

// The first notification's program has no folder: no wildcard editor opens for it.
TEST_F(KeyboardTest, TheWildcardNoteHookOpensNothingForAProgramWithoutAFolder) {
  f.service.set("notifications.list", notifications_json(true, {notification(3, "x.exe")}));
  ScopedEnv hook("KESP_UI_OPEN_EDITOR", "note-wildcard");
  loaded(Page::Blocked);
  f.advance(250ms);
  // Four more intervals, so that an editor opened by a later attempt would be noticed too.
  f.advance(1s);
  EXPECT_FALSE(app->editor_open());
}

TEST_F(KeyboardTest, TheEditorHookWaitsForALoadedStatusAndEndsAfterTenSeconds) {
  ScopedEnv hook("KESP_UI_OPEN_EDITOR", "rule");
  // With the status requests dropped the window never gets a loaded status, and the hook neither
  // opens its editor nor asks for lists.
  f.service.set_reply("status", Reply::drop());
  make(Page::Overview);
  f.settle();
  f.advance(6s);
  EXPECT_FALSE(app->editor_open());
  EXPECT_EQ(f.service.count("rules.list") + f.service.count("wildcards.list"), 0u);
  // 6 s + 4 s = 10 s, which is 40 attempts of 250 ms. The status is restored only after that.
  f.advance(4s);  // the 40th attempt, at 10 s
  f.service.set("status", json::to_text(runtime::testing::good_status()));
  // Nobody calls refresh_status() here: the window finds the service again by itself, as the next
  // assertion shows, but the hook is already over.
  f.advance(5s);
  ASSERT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  EXPECT_FALSE(app->editor_open());  // the task had ended

  // The same service coming back within the ten seconds: the editor opens.
  f.service.set_reply("status", Reply::drop());
  // A new window starts the hook afresh with its own forty attempts; the variable is still set.
  make(Page::Overview);
  f.settle();
  f.advance(5s);
  f.service.set("status", json::to_text(runtime::testing::good_status()));
  // At most 16 steps of 250 ms, 4 s, on top of the 5 s already gone, so the loop ends inside the
  // ten seconds.
  for (int i = 0; i < 16 && !app->editor_open(); ++i) f.advance(250ms);
  EXPECT_TRUE(app->editor_open());
  // The clock is shared by both windows. The first used 6 + 4 + 5 = 15 s; the second gets its ten
  // seconds and one interval.
  EXPECT_LT(f.clock.elapsed(), 15s + 10s + 250ms);
}

TEST_F(KeyboardTest, HooksOfAClosedWindowEndSilently) {
  ScopedEnv editor("KESP_UI_OPEN_EDITOR", "edit-wildcard");
  ScopedEnv menu("KESP_UI_OPEN_MENU", "0");
  loaded(Page::Overview);
  // Taken after the window has settled, so its own start-up requests are not counted against the
  // hooks.
  const std::size_t before = f.service.requests().size();
  app.reset();
  // Longer than the ten seconds either hook can run, so every attempt that was still due would
  // have come up.
  f.advance(12s);
  EXPECT_EQ(f.service.requests().size(), before);
  // Ending quietly also means leaving no timer behind that would fire for a window that is gone.
  EXPECT_EQ(f.clock.pending(), 0u);
}

// ---- the row-menu hook -----------------------------------------------------------------------

TEST_F(KeyboardTest, TheMenuHookSelectsItsRowAndOpensTheMenu400msLater) {
  struct Case {
    const char* value;
    std::string rule;
  };
  // The value is a row index counted from zero, so 0 is a and 2 is c. Blanks around it and a plus
  // sign are accepted.
  for (const Case& c : {Case{"0", "a"}, Case{" +2 ", "c"}}) {
    ScopedEnv hook("KESP_UI_OPEN_MENU", c.value);
    three_rules();
    EXPECT_FALSE(selected());
    f.advance(250ms);
    EXPECT_EQ(selected(), c.rule) << c.value;
    ASSERT_TRUE(app->scroll_request());
    EXPECT_EQ(app->scroll_request()->index, static_cast<std::size_t>(c.rule[0] - 'a'));
    // 399 ms and then 1 ms pin the delay to exactly 400 ms, counted from the attempt that selected
    // the row.
    f.advance(399ms);
    EXPECT_FALSE(app->row_menus().request());
    f.advance(1ms);
    ASSERT_TRUE(app->row_menus().request()) << c.value;
    EXPECT_EQ(app->row_menus().request()->key, RowKey::rule(c.rule));
  }
}

TEST_F(KeyboardTest, TheMenuHookWaitsForItsRow) {
  ScopedEnv hook("KESP_UI_OPEN_MENU", "1");
  f.service.set("rules.list", rules_json({}));
  loaded(Page::Rules);
  // Eight attempts find no row 1. A miss selects nothing and does not end the hook.
  f.advance(2s);
  EXPECT_FALSE(selected());
  f.service.set("rules.list", rules_json({rule("a", "alpha"), rule("b", "beta")}));
  app->rules_page().load();
  f.settle();
  // Loading the rows selects nothing by itself; the next attempt finds row 1 and takes it.
  f.advance(250ms);
  EXPECT_EQ(selected(), "b");
  f.advance(400ms);
  ASSERT_TRUE(app->row_menus().request());
  EXPECT_EQ(app->row_menus().request()->key, RowKey::rule("b"));
}

// Three rows and the index 5: the row never turns up. After the last miss the hook still goes on
// to its menu step, which then works on the current selection, if there is one.
TEST_F(KeyboardTest, TheMenuHookPastTheRowsOpensTheMenuOfWhateverIsSelectedAfterFortyMisses) {
  {
    ScopedEnv hook("KESP_UI_OPEN_MENU", "5");
    three_rules();
    f.advance(5s);
    app->select_row(RowKey::rule("b"));  // the user's choice meanwhile
    f.advance(5s);                       // the 40th test, at 10 s
    EXPECT_EQ(selected(), "b");
    // The 400 ms run from the fortieth miss just as they do from a hit.
    f.advance(399ms);
    EXPECT_FALSE(app->row_menus().request());
    f.advance(1ms);
    ASSERT_TRUE(app->row_menus().request());
    EXPECT_EQ(app->row_menus().request()->key, RowKey::rule("b"));
  }
  {
    ScopedEnv hook("KESP_UI_OPEN_MENU", "5");
    three_rules();
    // Covers the ten seconds of attempts and the 400 ms after them. With nothing selected the menu
    // step has no row to open on.
    f.advance(11s);
    EXPECT_FALSE(selected());
    EXPECT_FALSE(app->row_menus().request());
  }
}

TEST_F(KeyboardTest, UnreadableMenuHooksStartNothing) {
  // The last value is one more than the largest unsigned 64-bit number, so it has to be rejected
  // as too large instead of wrapping round to 0 and selecting the first row.
  for (const char* value : {"-1", "1.5", "one", "", "18446744073709551616"}) {
    ScopedEnv hook("KESP_UI_OPEN_MENU", value);
    three_rules();
    // Long enough for forty attempts and the menu delay, so a hook that had started would have
    // shown itself by now.
    f.advance(11s);
    EXPECT_FALSE(selected()) << value;
    EXPECT_FALSE(app->row_menus().request()) << value;
  }
}

TEST_F(KeyboardTest, WithBothHooksTheEditorKeepsTheRowMenuShut) {
  ScopedEnv menu("KESP_UI_OPEN_MENU", "0");
  ScopedEnv editor("KESP_UI_OPEN_EDITOR", "rule");
  three_rules();
  f.advance(250ms);
  EXPECT_EQ(selected(), "a");  // the menu hook runs first
  EXPECT_TRUE(app->editor_open());
  // The menu falls due 400 ms after the row was selected. The editor has been open since the same
  // 250 ms tick, and an open editor keeps a row menu from opening.
  f.advance(400ms);
  EXPECT_FALSE(app->row_menus().request());
}

}  // namespace
}  // namespace kesp::ui::app
