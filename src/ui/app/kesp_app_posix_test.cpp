// A main window's KespApp without a Controller, against a scripted service on a manual clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api/params.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/system/system_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using core::time::Timestamp;
using runtime::testing::good_status;
using runtime::testing::Reply;
using runtime::testing::Request;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

// Expected params go through the app's own conversion. A record that cannot be converted gives
// "?", which equals no JSON object, so the comparison fails where it can be seen.
std::string params_text(const auto& record) {
  auto v = api::to_params_value(record);
  return v ? json::dump(*v) : std::string("?");
}

// `count` foreign rules "r0000"…, served `limit` at a time from `offset`.
std::string rules_page(std::size_t count, const json::Value& params) {
  // A request without these values gets the first thousand rules.
  const std::size_t offset = params.value("offset", std::size_t{0});
  const std::size_t limit = params.value("limit", std::size_t{1000});
  api::RulesListResult page;
  // The total is that of all rules, not of this page; a reader compares it with what it has and
  // notices when it changes between pages.
  page.total = count;
  // With a count of 2500, an offset of 2000 and a limit of 1000 this gives the 500 rules 2000 to
  // 2499. An offset at or past the count gives an empty page that still carries the total.
  for (std::size_t i = offset; i < count && i < offset + limit; ++i) {
    api::RuleView r;
    char id[32];
    // The index in sixteen hex digits makes each id unique: rule 999 is
    // "foreign:00000000000003e7". Merging pages without doubles relies on such ids.
    std::snprintf(id, sizeof id, "foreign:%016zx", i);
    r.id = id;
    r.owner = model::Owner::Foreign;
    // Adding 10000 and dropping the first digit pads with zeros: 999 becomes 10999 and then
    // "r0999". Names of equal width sort in the order of their numbers, up to 9999.
    r.name = "r" + std::to_string(10000 + i).substr(1);
    r.firewall_name = r.name;
    page.items.push_back(std::move(r));
  }
  return json::to_text(page);
}

// The offsets in the order the requests came, which shows how a load walked through the pages. A
// request without an offset counts as 0.
std::vector<std::size_t> offsets(const std::vector<Request>& pages) {
  std::vector<std::size_t> out;
  out.reserve(pages.size());
  for (const auto& p : pages)
    out.push_back((*json::parse(p.params)).value("offset", std::size_t{0}));
  return out;
}

// A test scripts the replies in f.service, opens a window with make or loaded, and lets settle or
// advance carry the replies back to it. It then compares the requests the service recorded, in
// their order, with what the app shows. Time moves only when a test moves the manual clock, so
// polls fall at known moments.
class KespAppTest : public ::testing::Test {
 protected:
  // A second call replaces the window: the new one is built before the old one is destroyed, and
  // `changes` goes on counting across both.
  void make(Page page) {
    app = std::make_unique<KespApp>(f.services, f.bridge, page);
    // Connected after the constructor, so signals sent during construction are not counted. The
    // connection ends with the app, which does not outlive this fixture.
    QObject::connect(app.get(), &KespApp::changed, [this] { ++changes; });
  }
  // Requests after the first `from`.
  std::vector<Request> since(std::size_t from) const {
    // `from` is held to the size, so the range stays valid and is empty when nothing was sent
    // since.
    auto all = f.service.requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  std::vector<Request> without_status(std::vector<Request> rs) const {
    // The status is polled by the clock, so its requests turn up between those a test asks about;
    // tests that are only about page loads take them out.
    std::erase_if(rs, [](const Request& r) { return r.method == "status"; });
    return rs;
  }
  // The app started and its first status applied.
  void loaded(Page page) {
    // The app is made and settled in one go, so the shown page's own first load is done as well,
    // and requests counted from here on come from what the test does.
    make(page);
    f.settle();
    ASSERT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  }

  // Destroyed after the app, which is built on its services and bridge.
  StateFixture f;
  std::unique_ptr<KespApp> app;
  int changes = 0;
};

TEST_F(KespAppTest, ANewWindowAsksForNothingButTheStatusUntilItsFirstAnswer) {
  make(Page::Rules);
  EXPECT_TRUE(std::holds_alternative<logic::Connecting>(app->status()));
  EXPECT_TRUE(app->rules_page().rules().empty());
  EXPECT_FALSE(app->status_message());
  // Waits until the service has the request, without handing its reply to the app: that is left to
  // settle, so the window can be looked at in between.
  ASSERT_TRUE(f.service.wait_lines(2));
  // A request that should not be sent cannot be waited for, so a wrong one gets a moment to arrive
  // before the list is compared.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(f.service.requests(), (std::vector<Request>{{"status", "{}"}}));
  EXPECT_EQ(f.service_queries, 0);  // its job is waiting for the runner
  f.settle();
  EXPECT_EQ(f.service_queries, 1);
  // The page's own requests follow the status answer. The rules page reads the wildcards too,
  // ahead of the rules.
  EXPECT_EQ(f.service.requests(),
            (std::vector<Request>{{"status", "{}"},
                                  {"wildcards.list", "{}"},
                                  {"rules.list", R"({"owner":"all","limit":1000,"offset":0})"}}));
}

TEST_F(KespAppTest, AFailedFirstStatusLoadsNothing) {
  // A dropped reply is a lost connection and turns the status to failed; Reply::error, used
  // further down, is an answer from a service that is there.
  f.service.set_reply("status", Reply::drop());
  make(Page::Blocked);
  f.settle();
  ASSERT_TRUE(std::holds_alternative<logic::StatusFailed>(app->status()));
  const std::string& sentence = std::get<logic::StatusFailed>(app->status()).sentence;
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the sentence open.
  EXPECT_EQ(sentence.rfind("Service not reachable: ", 0), 0u) << sentence;
  EXPECT_EQ(f.service.requests().size(), 1u);

  // Back again: the whole page loads.
  f.service.set("status", json::to_text(good_status()));
  // Three seconds bring the next status poll. The first good answer after a failure loads the page
  // as a new window would, not only what a changed count would call for.
  f.advance(3s);
  EXPECT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  EXPECT_EQ(without_status(f.service.requests()),
            (std::vector<Request>{{"blocked.list", R"({"limit":200})"},
                                  {"notifications.list", "{}"},
                                  {"rules.list", R"({"owner":"all","limit":5000})"},
                                  {"wildcards.list", "{}"}}));
}

TEST_F(KespAppTest, EachPageSendsItsRequestsAfterShowPage) {
  // Starts on the page that comes last in the table, so every case switches to a page other than
  // the one shown.
  loaded(Page::Settings);
  api::ConnectionsListParams log;
  // The log's start is computed from the manual clock, which stands still until the request is
  // made. 86,400 seconds are the same 24 hours that traffic.stats asks for.
  log.since = f.clock.now().plus_seconds(-86'400);
  log.internet_only = false;
  log.limit = 500;
  struct Case {
    Page page;
    std::vector<Request> lines;
  };
  // The order within a case matters as well, since the recorded requests are compared as a
  // sequence.
  const std::vector<Case> cases = {
      {Page::Overview, {{"blocked.stats", R"({"hours":168,"top":8})"}}},
      {Page::Wildcards, {{"wildcards.list", "{}"}}},
      {Page::Rules,
       {{"wildcards.list", "{}"}, {"rules.list", R"({"owner":"all","limit":1000,"offset":0})"}}},
      {Page::Blocked,
       {{"blocked.list", R"({"limit":200})"},
        {"notifications.list", "{}"},
        {"rules.list", R"({"owner":"all","limit":5000})"},
        {"wildcards.list", "{}"}}},
      {Page::Network,
       {{"traffic.live", R"({"seconds":300})"},
        {"traffic.stats", R"({"hours":24,"top":100})"},
        {"connections.list", params_text(log)}}},
      {Page::Lists, {{"lists.list", "{}"}, {"hashes.list", "{}"}}},
      {Page::Alerts, {{"alerts.list", R"({"state":"open"})"}}},
      {Page::Audit, {{"audit.list", R"({"limit":200})"}}},
      {Page::System, {}},
      {Page::Settings, {{"notifications.list", "{}"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(page_name(c.page)));
    // Counters only grow, so each case takes its starting values and looks at the difference.
    const std::size_t from = f.service.requests().size();
    const int queries = f.service_queries;
    const int checks = f.ai_checks;
    app->show_page(c.page);
    f.settle();
    EXPECT_EQ(app->page(), c.page);
    EXPECT_EQ(since(from), c.lines);
    // The system page sends the service no request of its own; its content comes from a query of
    // the service's state and a check of the AI clients, one of each per visit.
    if (c.page == Page::System) {
      EXPECT_EQ(f.service_queries, queries + 1);
      EXPECT_EQ(f.ai_checks, checks + 1);
    }
  }
}

TEST_F(KespAppTest, ShowPageClearsTheMessageTheConfirmationAndTheRowButKeepsTheRule) {
  loaded(Page::Overview);
  // Two selections of different kinds: choosing the alert row replaces the selected row but leaves
  // the selected rule "r1", which must then survive the change of page.
  app->select_row(RowKey::rule("r1"));
  app->select_row(RowKey::of_uuid(RowKind::Alert, core::uuid::Uuid::nil()));
  app->set_status_message("x", true);
  app->choose_profile(model::Profile::Off);
  // Makes sure that the confirmation is armed at all; otherwise the check after show_page would
  // pass without proving anything.
  ASSERT_TRUE(app->confirm().is_pending("profile:off", f.clock.steady_now()));
  app->show_page(Page::Rules);
  EXPECT_FALSE(app->status_message());
  EXPECT_FALSE(app->confirm().is_pending("profile:off", f.clock.steady_now()));
  EXPECT_FALSE(app->selected_row());
  EXPECT_EQ(app->selected_rule(), "r1");
}

TEST_F(KespAppTest, SelectingAnotherRuleDisarmsTheConfirmationTheSameRuleKeepsIt) {
  loaded(Page::Rules);
  app->select_row(RowKey::rule("a"));
  app->choose_profile(model::Profile::Off);
  // The same rule once more is no change of selection, so the armed Off stays; "b" is one, and the
  // click that armed it no longer counts.
  app->select_row(RowKey::rule("a"));
  EXPECT_TRUE(app->confirm().is_pending("profile:off", f.clock.steady_now()));
  app->select_row(RowKey::rule("b"));
  EXPECT_FALSE(app->confirm().is_pending("profile:off", f.clock.steady_now()));
  EXPECT_EQ(app->selected_rule(), "b");
}

TEST_F(KespAppTest, APageLoadsAgainWhenTheStatusShowsThatWhatItListsChanged) {
  struct Case {
    const char* name;
    Page page;
    // Applied to a fresh good status, so the poll differs from what the window loaded with only in
    // what the case sets.
    std::function<void(api::StatusResult&)> change;
    // The methods asked for again after the changed status; any other page load is a fault.
    std::vector<std::string> reloaded;
  };
  // Cases with an empty list test the other direction: a status value the page does not depend on,
  // such as the profile on the rules page or the time of the last drift pass on the audit page,
  // must not cause a load.
  const std::vector<Case> cases = {
      {"a rule added elsewhere",
       Page::Rules,
       [](auto& s) { s.counts.managed = 7; },
       {"wildcards.list", "rules.list"}},
      {"a rule to review", Page::Rules, [](auto& s) { s.guard_pending = 3; }, {"rules.list"}},
      {"the guard on", Page::Rules, [](auto& s) { s.guard_enabled = true; }, {"rules.list"}},
      {"the profile alone", Page::Rules, [](auto& s) { s.profile = model::Profile::High; }, {}},
      {"a wildcard added",
       Page::Wildcards,
       [](auto& s) { s.counts.wildcards = 2; },
       {"wildcards.list"}},
      {"derived rules", Page::Wildcards, [](auto& s) { s.counts.derived = 4; }, {"wildcards.list"}},
      {"manual rules alone", Page::Wildcards, [](auto& s) { s.counts.managed = 7; }, {}},
      {"an alert acknowledged elsewhere",
       Page::Alerts,
       [](auto& s) { s.open_alerts = 1; },
       {"alerts.list"}},
      {"rules on the alerts page", Page::Alerts, [](auto& s) { s.counts.managed = 7; }, {}},
      {"a program blocked anew",
       Page::Blocked,
       [](auto& s) { s.open_notifications = 1; },
       {"blocked.list", "rules.list", "notifications.list"}},
      {"a rule added beside the blocked list",
       Page::Blocked,
       [](auto& s) { s.counts.managed = 7; },
       {"blocked.list", "rules.list"}},
      {"a wildcard beside the blocked list",
       Page::Blocked,
       [](auto& s) { s.counts.wildcards = 2; },
       {"blocked.list", "rules.list", "wildcards.list"}},
      {"a change written elsewhere",
       Page::Audit,
       [](auto& s) { s.learning = true; },
       {"audit.list"}},
      {"a drift pass alone",
       Page::Audit,
       [](auto& s) { s.last_reconcile = Timestamp::from_unix(1'700'000'100); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before left its changed status in the service, so the good one is put back before
    // the new window reads its first.
    f.service.set("status", json::to_text(good_status()));
    loaded(c.page);
    const std::size_t from = f.service.requests().size();
    api::StatusResult s = good_status();
    c.change(s);
    f.service.set("status", json::to_text(s));
    f.advance(3s);
    std::vector<std::string> got;
    // Only the methods are compared, in the order sent; the poll that brought the new status is
    // left out.
    for (const auto& r : without_status(since(from))) got.push_back(r.method);
    EXPECT_EQ(got, c.reloaded);
    // The same status again loads nothing, but for the blocked page, which follows every status:
    // neither a connection that raises no notification nor another program's rule moves a count.
    const std::size_t after = f.service.requests().size();
    // One more poll with the status of the last one. Pages compare it with the status before, not
    // with the one they were opened with, so the change is not seen twice.
    f.advance(3s);
    got.clear();
    for (const auto& r : without_status(since(after))) got.push_back(r.method);
    const std::vector<std::string> every =
        c.page == Page::Blocked ? std::vector<std::string>{"blocked.list", "rules.list"}
                                : std::vector<std::string>{};
    EXPECT_EQ(got, every);
  }
}

TEST_F(KespAppTest, TheBlockedPageLoadsAgainWithTheControllersChangedNotifications) {
  loaded(Page::Blocked);
  const std::size_t lists = f.service.count("blocked.list");
  ASSERT_TRUE(app->notifications());
  // A copy of the list the app holds, so that the added notification is the only difference.
  api::NotificationsListResult list = *app->notifications();
  api::Notification n;
  // The first byte is 7 and the others are 0, which is enough for an id that is not the nil one.
  n.id = core::uuid::Uuid(core::uuid::Uuid::Bytes{7});
  n.program = "C:\\Apps\\new.exe";
  list.items.push_back(n);
  app->set_notifications_list(list);
  f.settle();
  EXPECT_EQ(f.service.count("blocked.list"), lists + 1);
  // The same list again, or a changed one on another page, loads nothing.
  app->set_notifications_list(list);
  app->show_page(Page::Alerts);
  f.settle();
  // The alerts page is shown by now, so even a list that really changed must not load the blocked
  // connections.
  list.items.clear();
  app->set_notifications_list(list);
  f.settle();
  EXPECT_EQ(f.service.count("blocked.list"), lists + 1);
}

TEST_F(KespAppTest, TheListsPageAndTheOverviewRefreshWithEveryStatus) {
  loaded(Page::Lists);
  f.advance(3s);
  f.advance(3s);
  // One load on opening and one for each of the two polls.
  EXPECT_EQ(f.service.count("lists.list"), 3u);
  EXPECT_EQ(f.service.count("hashes.list"), 3u);
  app->show_page(Page::Overview);
  f.settle();
  f.advance(3s);
  // One load from show_page and one from the poll after it.
  EXPECT_EQ(f.service.count("blocked.stats"), 2u);
  app->show_page(Page::Alerts);
  f.settle();
  f.advance(3s);
  // The status did not change, so the poll leaves the alerts as first loaded. The statistics stay
  // at 2 because the overview is no longer shown.
  EXPECT_EQ(f.service.count("alerts.list"), 1u);
  EXPECT_EQ(f.service.count("blocked.stats"), 2u);
}

TEST_F(KespAppTest, AlertsAndBlockedConnectionsAreKeptNewestFirst) {
  // Makes an alert `hour` hours after a fixed start. The id is both the first byte of the uuid and
  // the number in the message, so "a3" in the result is the alert with id 3.
  auto at = [](int hour, int id) {
    model::Alert a;
    a.id = core::uuid::Uuid(core::uuid::Uuid::Bytes{static_cast<std::uint8_t>(id)});
    a.time = Timestamp::from_unix(1'704'067'200 + hour * 3600);
    a.message = "a" + std::to_string(id);
    return a;
  };
  api::ItemsResult<model::Alert> alerts;
  // Served out of order, with 3 and 4 at the same hour: the expected a2, a3, a4, a1 shows that
  // equal times keep the order the service gave them.
  alerts.items = {at(10, 1), at(12, 2), at(11, 3), at(11, 4)};
  f.service.set("alerts.list", json::to_text(alerts));
  api::BlockedListResult blocked;
  blocked.available = true;
  // Hours 10, 12 and 11 also name the programs, so the names show the order by time.
  for (int h : {10, 12, 11}) {
    model::BlockedConnection b;
    b.time = Timestamp::from_unix(1'704'067'200 + h * 3600);
    b.program = "C:\\p" + std::to_string(h) + ".exe";
    b.remote_address = "203.0.113.1";
    blocked.items.push_back(b);
  }
  f.service.set("blocked.list", json::to_text(blocked));
  loaded(Page::Alerts);
  std::vector<std::string> got;
  for (const auto& a : app->alerts_page().alerts()) got.push_back(a.message);
  EXPECT_EQ(got, (std::vector<std::string>{"a2", "a3", "a4", "a1"}));

  app->show_page(Page::Blocked);
  f.settle();
  ASSERT_TRUE(app->blocked_page().blocked());
  got.clear();
  for (const auto& b : app->blocked_page().blocked()->items) got.push_back(*b.program);
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\p12.exe", "C:\\p11.exe", "C:\\p10.exe"}));

  // A stored sort of the table applies on top.
  app->ui_settings().sort["blocked"] = sorting::SortSpec{"program", false};
  // Showing the page again loads it anew, and the stored sort is applied to what arrives. The
  // false in the sort spec means ascending, so p10 now comes first.
  app->show_page(Page::Blocked);
  f.settle();
  got.clear();
  for (const auto& b : app->blocked_page().blocked()->items) got.push_back(*b.program);
  EXPECT_EQ(got, (std::vector<std::string>{"C:\\p10.exe", "C:\\p11.exe", "C:\\p12.exe"}));
}

TEST_F(KespAppTest, NetworkRefreshesAskedDuringAPairGiveOneMorePair) {
  loaded(Page::Overview);
  // The first call sends the pair, which makes two in flight. The other three only mark a refresh
  // as pending, and however many there are, they lead to one more pair: two requests of each kind
  // in all.
  app->network_page().refresh_network();
  app->network_page().refresh_network();
  app->network_page().refresh_network();
  app->network_page().refresh_network();
  EXPECT_EQ(app->network_page().network_in_flight(), 2);
  EXPECT_TRUE(app->network_page().network_refresh_pending());
  f.settle();
  EXPECT_EQ(f.service.count("traffic.stats"), 2u);
  EXPECT_EQ(f.service.count("connections.list"), 2u);
  // The pending mark must be gone as well, or each finished pair would start another.
  EXPECT_EQ(app->network_page().network_in_flight(), 0);
  EXPECT_FALSE(app->network_page().network_refresh_pending());
}

TEST_F(KespAppTest, NetworkErrorsGoToThePageAndOnlyAGoodStatisticsReplyClearsThem) {
  loaded(Page::Overview);
  // Only the statistics half of the pair fails. Its sentence goes to the page and not to the
  // status line, and the connections that came with it are still applied.
  f.service.set_reply("traffic.stats", Reply::error("E_MONITOR", "stats failed"));
  app->network_page().refresh_network();
  f.settle();
  EXPECT_EQ(app->network_page().network_error(), "stats failed");
  EXPECT_FALSE(app->status_message());
  EXPECT_TRUE(app->network_page().connections());
  f.service.set("traffic.stats", json::to_text(api::TrafficStats{}));
  // The statistics are good again, but only the live traffic is asked for, so its failure replaces
  // the page's error.
  f.service.set_reply("traffic.live", Reply::error("E_MONITOR", "live failed"));
  app->network_page().refresh_live_traffic();
  f.settle();
  EXPECT_FALSE(app->network_page().live_in_flight());
  EXPECT_EQ(app->network_page().network_error(), "live failed");
  // The good statistics reply of this pair clears the error although it was the live traffic that
  // left it.
  app->network_page().refresh_network();
  f.settle();
  EXPECT_FALSE(app->network_page().network_error());
}

TEST_F(KespAppTest, TheConnectionLogAsksWithThePagesFilters) {
  loaded(Page::Overview);
  // Period 3 asks the statistics for 720 hours, which are 30 days, while the log goes back 604,800
  // seconds, which are 7 days.
  app->network_page().set_network_period(3);
  app->network_page().on_network_program_click("c:\\x.exe", "x");
  app->network_page().on_internet_only_switch(true);
  // The spaces around the text are not sent, but its letter case is kept: the request carries
  // "Example".
  app->input(KespApp::Input::ConnectionFilter).set_text("  Example ");
  f.settle();
  const auto logs = f.service.requests("connections.list");
  ASSERT_EQ(logs.size(), 2u);  // one pair, and one more for all that was asked meanwhile
  api::ConnectionsListParams want;
  want.since = f.clock.now().plus_seconds(-604'800);
  want.program = "c:\\x.exe";
  want.text = "Example";
  want.internet_only = true;
  want.limit = 500;
  // The second pair was sent after all four changes, so it has to carry every one of them; the
  // first went out with whatever was set at its start.
  EXPECT_EQ(logs[1].params, params_text(want));
  EXPECT_EQ(f.service.requests("traffic.stats")[1].params, R"({"hours":720,"top":100})");

  // The same program again clears its filter; only spaces send no text.
  app->network_page().on_network_program_click("c:\\x.exe", "x");
  app->input(KespApp::Input::ConnectionFilter).set_text("   ");
  f.settle();
  want.program.reset();
  want.text.reset();
  EXPECT_EQ(f.service.requests("connections.list").back().params, params_text(want));
}

TEST_F(KespAppTest, AFailedHashesListShowsNothingAFailedListsListItsSentence) {
  api::HashesView hashes;
  // A value to recognise this answer by: it must still be there after the next load of the hashes
  // has failed.
  hashes.checked_files = 4;
  f.service.set("hashes.list", json::to_text(hashes));
  loaded(Page::Lists);
  ASSERT_TRUE(app->lists_page().hashes());
  f.service.set_reply("hashes.list", Reply::error("E_INTERNAL", "hash store broken"));
  // Both lists are asked for. The lists' reply is good, and the failed hashes leave the earlier
  // view in place without a word to the user.
  app->lists_page().load();
  f.settle();
  EXPECT_FALSE(app->status_message());
  ASSERT_TRUE(app->lists_page().hashes());
  EXPECT_EQ(app->lists_page().hashes()->checked_files, 4u);

  f.service.set_reply("lists.list", Reply::error("E_INTERNAL", "lists broken"));
  app->lists_page().load();
  f.settle();
  EXPECT_EQ(app->status_message(), "lists broken");
  EXPECT_TRUE(app->status_message_is_error());
  // An error reply proves that the service can be reached, so the status stays good and only the
  // message tells of the failure.
  EXPECT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
}

TEST_F(KespAppTest, AnUnreachableServiceTurnsTheStatusToFailedWhicheverRequestNoticedIt) {
  api::ItemsResult<api::WildcardView> shown;
  shown.items.resize(1);
  shown.items[0].spec.name = "w";
  f.service.set("wildcards.list", json::to_text(shown));
  loaded(Page::Wildcards);
  ASSERT_EQ(app->wildcards().size(), 1u);
  // Only this method is cut off, and the status poll is not due yet, so it must be the page's own
  // request that turns the status to failed.
  f.service.set_reply("wildcards.list", Reply::drop());
  app->wildcards_page().load();
  f.settle();
  ASSERT_TRUE(std::holds_alternative<logic::StatusFailed>(app->status()));
  // The header's banner says it; the status line does not say it again.
  EXPECT_EQ(
      std::get<logic::StatusFailed>(app->status()).sentence.rfind("Service not reachable: ", 0),
      0u);
  EXPECT_FALSE(app->status_message());
  // The rows from before stay on the screen; a failed load does not empty the list.
  EXPECT_EQ(app->wildcards().size(), 1u);

  // An error reply leaves the status alone.
  f.service.set_reply("wildcards.list", Reply::error("E_NOT_FOUND", "gone"));
  f.advance(3s);  // a good status first
  app->wildcards_page().load();
  f.settle();
  EXPECT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  EXPECT_EQ(app->status_message(), "gone");
}

TEST_F(KespAppTest, TheFirstGoodStatusAfterAFailureClearsTheErrorsOfThatTime) {
  loaded(Page::Wildcards);
  // An error shown, then the service goes away: the banner, no second sentence.
  f.service.set_reply("wildcards.list", Reply::error("E_INTERNAL", "disk full"));
  app->wildcards_page().load();
  f.settle();
  EXPECT_EQ(app->status_message(), "disk full");
  // Both replies are dropped, so neither the poll nor the page's load can restore the status
  // before the checks.
  f.service.set_reply("status", Reply::drop());
  f.service.set_reply("wildcards.list", Reply::drop());
  f.advance(3s);
  ASSERT_TRUE(std::holds_alternative<logic::StatusFailed>(app->status()));
  // Two ways for an unreachable service to be noticed again, a failing load and an error handed in
  // directly. Neither may replace "disk full", because the banner already tells of the outage.
  app->wildcards_page().load();
  app->show_call_error(
      bridge::CallError{"E_UNAVAILABLE", "kesp service is not reachable", {}, true});
  f.settle();
  EXPECT_EQ(app->status_message(), "disk full");

  // Back: the first poll clears the stale error beside the fresh data.
  f.service.set("status", json::to_text(good_status()));
  f.service.set("wildcards.list", R"({"items":[]})");
  // The status goes from failed to good here, and that step is what removes an error message; a
  // good status after a good one removes nothing.
  f.advance(3s);
  EXPECT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  EXPECT_FALSE(app->status_message());

  // A message of success stays, and so does an error while the service is there.
  app->set_status_message("Rule saved.", false);
  // The same outage and return as above, but with a message that is no error, which therefore
  // outlives both.
  f.service.set_reply("status", Reply::drop());
  f.advance(3s);
  f.service.set("status", json::to_text(good_status()));
  f.advance(3s);
  EXPECT_EQ(app->status_message(), "Rule saved.");
  app->show_call_error(bridge::CallError{"E_NOT_FOUND", "gone", {}, false});
  // This poll follows a good status, so there was no outage for the error to belong to and it
  // stays.
  f.advance(3s);
  EXPECT_EQ(app->status_message(), "gone");
  EXPECT_TRUE(app->status_message_is_error());
}

TEST_F(KespAppTest, GuardDecisionsSayWhatWasDecidedThenRefresh) {
  loaded(Page::Rules);
  struct Case {
    // With no ids the request carries "all":true in their place, as the second case shows.
    std::optional<std::vector<std::string>> ids;
    model::GuardDecision decision;
    // `reply` is what the service answers; its rules_changed gives the number in `text`, which
    // reads "1 rule" for one and "0 firewall rules" for none.
    std::string reply, params, text;
  };
  const std::vector<Case> cases = {
      {std::vector<std::string>{"review:1"}, model::GuardDecision::Accept,
       R"({"decided":["review:1"],"rules_changed":1})",
       R"({"ids":["review:1"],"decision":"accept","reason":"via kesp-ui"})", "1 rule accepted."},
      {std::nullopt, model::GuardDecision::Disable, R"({"decided":[],"rules_changed":0})",
       R"({"all":true,"decision":"disable","reason":"via kesp-ui"})",
       "0 firewall rules disabled; Enable again turns it back on."},
      {std::vector<std::string>{"review:2", "review:3"}, model::GuardDecision::Enable,
       R"({"decided":["review:2","review:3"],"rules_changed":2})",
       R"({"ids":["review:2","review:3"],"decision":"enable","reason":"via kesp-ui"})",
       "2 firewall rules enabled again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    f.service.set("guard.decide", c.reply);
    const std::size_t from = f.service.requests().size();
    app->rules_page().guard_decide(c.ids, c.decision);
    f.settle();
    EXPECT_EQ(app->status_message(), c.text);
    EXPECT_FALSE(app->status_message_is_error());
    // Nothing is read until the decision is answered: the status comes next and then the page's
    // two lists. The refresh does not wait for a changed count, as the status here is the same
    // each time.
    EXPECT_EQ(since(from),
              (std::vector<Request>{{"guard.decide", c.params},
                                    {"status", "{}"},
                                    {"wildcards.list", "{}"},
                                    {"rules.list", R"({"owner":"all","limit":1000,"offset":0})"}}));
  }
  f.service.set_reply("guard.decide", Reply::error("E_NOT_FOUND", "no such review"));
  const std::size_t from = f.service.requests().size();
  app->rules_page().guard_decide(std::vector<std::string>{"x"}, model::GuardDecision::Accept);
  f.settle();
  EXPECT_EQ(app->status_message(), "no such review");
  // The refused decision, the status and the two lists. What was shown may be out of date when the
  // service does not know the review.
  EXPECT_EQ(since(from).size(), 4u);  // refreshed all the same
}

TEST_F(KespAppTest, ChoosingOffAsksTwiceWithinFourSeconds) {
  loaded(Page::Overview);
  // Read anew at every call, so it counts the profile.set requests sent so far, whichever profile
  // they name.
  auto offs = [&] { return f.service.requests("profile.set"); };
  app->choose_profile(model::Profile::Off);
  f.settle();
  EXPECT_TRUE(offs().empty());
  // One millisecond short of the four seconds, so the second choice still confirms the first.
  f.clock.advance(3999ms);
  app->choose_profile(model::Profile::Off);
  f.settle();
  ASSERT_EQ(offs().size(), 1u);
  EXPECT_EQ(offs()[0].params, R"({"profile":"off","reason":"via kesp-ui"})");

  // After 4.0 s the first choice arms anew.
  app->choose_profile(model::Profile::Off);
  // At exactly 4000 ms the first choice has run out. The next one arms again instead of sending,
  // so the count stays at 1, and only the choice after that confirms and makes it 2.
  f.clock.advance(4000ms);
  app->choose_profile(model::Profile::Off);
  f.settle();
  EXPECT_EQ(offs().size(), 1u);
  app->choose_profile(model::Profile::Off);
  f.settle();
  EXPECT_EQ(offs().size(), 2u);

  // Another profile needs no second choice and disarms a pending Off.
  app->choose_profile(model::Profile::Off);
  // Sent at once, without arming. If the armed Off outlived it, a single later click could switch
  // the protection off.
  app->choose_profile(model::Profile::High);
  f.settle();
  EXPECT_FALSE(app->confirm().is_pending("profile:off", f.clock.steady_now()));
  EXPECT_EQ(offs().back().params, R"({"profile":"high","reason":"via kesp-ui"})");
}

TEST_F(KespAppTest, WritesSendTheirParamsAndShowTheirTexts) {
  api::StatusResult s = good_status();
  // The "then High again" in the timed case below needs a profile to return to;
  // ATimedProfileWhileFailedNamesNoReturn shows the text without a known status.
  s.profile_return = model::ProfileReturn{model::Profile::High, Timestamp::from_unix(1)};
  f.service.set("status", json::to_text(s));
  loaded(Page::Overview);
  struct Case {
    std::function<void()> act;
    Request line;
    std::string text;
  };
  // A missing value is sent in two ways: settings.set_learning carries "hours":null, while
  // profile.set leaves "minutes" out. In the texts 60 minutes read as "1 hour".
  const std::vector<Case> cases = {
      {[&] { app->set_learning(true, 72); },
       {"settings.set_learning", R"({"enabled":true,"hours":72,"reason":"via kesp-ui"})"},
       "Learning on for 72 hours: signed programs are allowed without asking."},
      {[&] { app->set_learning(true, std::nullopt); },
       {"settings.set_learning", R"({"enabled":true,"hours":null,"reason":"via kesp-ui"})"},
       "Learning on: signed programs are allowed without asking."},
      {[&] { app->set_learning(false, std::nullopt); },
       {"settings.set_learning", R"({"enabled":false,"hours":null,"reason":"via kesp-ui"})"},
       "Learning off: every new program asks again."},
      {[&] { app->set_guard(true); },
       {"guard.set", R"({"enabled":true,"reason":"via kesp-ui"})"},
       "Rule guard on: the current rules of other programs are accepted; new or changed ones "
       "are reported."},
      {[&] { app->set_guard(false); },
       {"guard.set", R"({"enabled":false,"reason":"via kesp-ui"})"},
       "Rule guard off: rules of other programs are no longer reported."},
      {[&] { app->set_notifications(false); },
       {"settings.set_notifications", R"({"enabled":false,"reason":"via kesp-ui"})"},
       "Notifications off: blocked programs no longer ask."},
      {[&] { app->set_notifications(true); },
       {"settings.set_notifications", R"({"enabled":true,"reason":"via kesp-ui"})"},
       "Notifications on."},
      {[&] { app->set_profile(model::Profile::High, std::nullopt); },
       {"profile.set", R"({"profile":"high","reason":"via kesp-ui"})"},
       "Profile High: all traffic blocked, even programs with an allow rule."},
      {[&] { app->set_profile(model::Profile::Medium, std::nullopt); },
       {"profile.set", R"({"profile":"medium","reason":"via kesp-ui"})"},
       "Profile Medium: outbound only with an allow rule; blocked programs ask."},
      {[&] { app->set_profile(model::Profile::Low, 60); },
       {"profile.set", R"({"profile":"low","minutes":60,"reason":"via kesp-ui"})"},
       "Profile Low for 1 hour, then High again."},
      {[&] { app->release_profile(); },
       {"profile.release", R"({"reason":"via kesp-ui"})"},
       "Profile released: the saved firewall settings are restored."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The window is the same for all cases, so each looks only at the requests that follow its own
    // start.
    const std::size_t from = f.service.requests().size();
    c.act();
    f.settle();
    // The refresh step: the status again (the overview then reloads its statistics).
    EXPECT_EQ(since(from),
              (std::vector<Request>{
                  c.line, {"status", "{}"}, {"blocked.stats", R"({"hours":168,"top":8})"}}));
    EXPECT_EQ(app->status_message(), c.text);
    EXPECT_FALSE(app->status_message_is_error());
  }
}

TEST_F(KespAppTest, ATimedProfileWhileFailedNamesNoReturn) {
  f.service.set_reply("status", Reply::drop());
  make(Page::Overview);
  f.settle();
  ASSERT_TRUE(std::holds_alternative<logic::StatusFailed>(app->status()));
  f.service.set_reply("status", Reply::drop());
  // With the status failed, the app knows no profile to go back to, so the sentence ends after the
  // time and does not name one.
  app->set_profile(model::Profile::High, 15);
  f.settle();
  EXPECT_EQ(app->status_message(), "Profile High for 15 minutes.");
}

TEST_F(KespAppTest, AfterAWriteTheBlockedPageRefreshesTheNotificationsTheRulesPageItsRules) {
  loaded(Page::Blocked);
  std::size_t from = f.service.requests().size();
  // The params go out as given, here as an empty object: perform_and_refresh adds no reason by
  // itself.
  app->perform_and_refresh("notifications.set_exceptions", json::Value::object(), "done");
  f.settle();
  // The status brings what the blocked page reads at every status.
  EXPECT_EQ(since(from), (std::vector<Request>{{"notifications.set_exceptions", "{}"},
                                               {"status", "{}"},
                                               {"notifications.list", "{}"},
                                               {"blocked.list", R"({"limit":200})"},
                                               {"rules.list", R"({"owner":"all","limit":5000})"}}));
  app->show_page(Page::Rules);
  f.settle();
  from = f.service.requests().size();
  // A conflict means the rule changed since it was read. The page's lists are read again, without
  // a status request in between, and the message tells the user so.
  f.service.set_reply("rules.delete", Reply::error("E_CONFLICT", "changed meanwhile"));
  api::DeleteParams del;
  del.id = "foreign:0000000000000001";
  del.reason = std::string(kReason);
  app->perform_delete("rules.delete", del, "deleted");
  f.settle();
  EXPECT_EQ(since(from),
            (std::vector<Request>{{"rules.delete", params_text(del)},
                                  {"wildcards.list", "{}"},
                                  {"rules.list", R"({"owner":"all","limit":1000,"offset":0})"}}));
  EXPECT_EQ(app->status_message(), "changed meanwhile. The item was reloaded.");
  EXPECT_TRUE(app->status_message_is_error());
}

TEST_F(KespAppTest, StoppingNotificationsWithoutAListReadsTheListFirst) {
  f.service.set("notifications.list",
                R"({"enabled":true,"available":true,"items":[],"exceptions":["C:\\a.exe"]})");
  loaded(Page::Overview);
  // The overview does not read the notifications, so the app has no list to add to. Without this
  // precondition the test would not reach the path that reads it first.
  ASSERT_FALSE(app->notifications());
  const std::size_t from = f.service.requests().size();
  // The service takes the whole exceptions list and not a single entry, so writing without knowing
  // the list would lose "C:\\a.exe". The new program is added at the end of what was read.
  app->stop_notifications_for("C:\\x.exe");
  f.settle();
  EXPECT_EQ(
      without_status(since(from)),
      (std::vector<Request>{{"notifications.list", "{}"},
                            {"notifications.set_exceptions",
                             R"({"exceptions":["C:\\a.exe","C:\\x.exe"],"reason":"via kesp-ui"})"},
                            {"blocked.stats", R"({"hours":168,"top":8})"}}));
  EXPECT_EQ(app->status_message(), "No more notifications for C:\\x.exe.");

  // Already there in another letter case: the list goes unchanged, the text all the same.
  const std::size_t again = f.service.requests().size();
  // The list is held by now, so the write is the very first request, with no read before it. Paths
  // are compared without regard to case, and the entry keeps the spelling it had.
  app->stop_notifications_for("c:\\A.EXE");
  f.settle();
  EXPECT_EQ(since(again).front(),
            (Request{"notifications.set_exceptions",
                     R"({"exceptions":["C:\\a.exe"],"reason":"via kesp-ui"})"}));
  EXPECT_EQ(app->status_message(), "No more notifications for c:\\A.EXE.");

  // The list cannot be read: nothing is written.
  KespAppTest::app.reset();
  // A new window holds no notifications, which forces the reading path again, this time with a
  // read that fails.
  make(Page::Overview);
  f.settle();
  f.service.set_reply("notifications.list", Reply::error("E_INTERNAL", "no list"));
  const std::size_t writes = f.service.count("notifications.set_exceptions");
  app->stop_notifications_for("C:\\y.exe");
  f.settle();
  // Writing a list with only the new program would delete the exceptions the app could not read.
  EXPECT_EQ(f.service.count("notifications.set_exceptions"), writes);
  EXPECT_EQ(app->status_message(), "no list");
}

TEST_F(KespAppTest, RulesAreReadAThousandAtATimeIntoOneList) {
  f.service.handle("rules.list",
                   [](const json::Value& p) { return Reply::result(rules_page(2500, p)); });
  loaded(Page::Rules);
  // 2500 rules at 1000 a page need three requests; the last brings 500 and completes the total.
  EXPECT_EQ(offsets(f.service.requests("rules.list")), (std::vector<std::size_t>{0, 1000, 2000}));
  ASSERT_EQ(app->rules_page().rules().size(), 2500u);
  EXPECT_EQ(app->rules_page().rules()[0].name, "r0000");
  EXPECT_EQ(app->rules_page().rules()[2499].name, "r2499");
  // Without a filter every rule has a row.
  EXPECT_EQ(app->rules_page().rule_rows().size(), 2500u);
  EXPECT_FALSE(app->rules_page().rules_loading());

  // An empty first page ends the load with an empty list.
  f.service.handle("rules.list",
                   [](const json::Value& p) { return Reply::result(rules_page(0, p)); });
  // A total of 0 must neither ask for a second page nor leave the 2500 earlier rules on the
  // screen.
  app->rules_page().load();
  f.settle();
  EXPECT_TRUE(app->rules_page().rules().empty());
  EXPECT_TRUE(app->rules_page().rule_rows().empty());
}

TEST_F(KespAppTest, RulesThatMoveBetweenPagesAreNeitherDoubledNorLost) {
  // A rule added at the front while the second page is read: its neighbour comes again.
  std::atomic<int> pages{0};
  f.service.handle("rules.list", [&pages](const json::Value& p) {
    const int n = pages++;
    // The second request asks for offset 1000 but is answered from 999, as if every rule had moved
    // one place back. It brings r0999 to r1499, 501 rules, of which the first is already there.
    if (n == 1) {
      json::Value shifted = p;
      shifted["offset"] = 999;
      return Reply::result(rules_page(1500, shifted));
    }
    return Reply::result(rules_page(1500, p));
  });
  loaded(Page::Rules);
  EXPECT_EQ(offsets(f.service.requests("rules.list")), (std::vector<std::size_t>{0, 1000}));
  ASSERT_EQ(app->rules_page().rules().size(), 1500u);  // r0999 came twice and is kept once
  EXPECT_EQ(app->rules_page().rules()[999].name, "r0999");
  EXPECT_EQ(app->rules_page().rules()[1000].name, "r1000");
  EXPECT_EQ(app->rules_page().rules()[1499].name, "r1499");

  // The total changes between pages: the load starts over, once.
  pages = 0;
  f.service.handle("rules.list", [&pages](const json::Value& p) {
    const int n = pages++;
    // Request 0 gives a total of 1500 and request 1 gives 1400, so the load starts over. Request 2
    // gives 1500 and request 3 gives 1300: the total has changed again, but the second run is
    // kept, and its 1000 and 300 rules make 1300.
    return Reply::result(rules_page(n == 1 ? 1400 : n >= 3 ? 1300 : 1500, p));
  });
  const std::size_t before = f.service.count("rules.list");
  app->rules_page().load();
  f.settle();
  const auto all = f.service.requests("rules.list");
  // Only the requests of the second load; those of the first part of the test are cut off at
  // `before`.
  EXPECT_EQ(offsets({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}),
            (std::vector<std::size_t>{0, 1000, 0, 1000}));
  EXPECT_EQ(app->rules_page().rules().size(), 1300u);
}

TEST_F(KespAppTest, ALoadAskedForWhileOneRunsRunsOnceAfterIt) {
  std::atomic<int> total{2};
  f.service.handle("rules.list", [&total](const json::Value& p) {
    return Reply::result(rules_page(static_cast<std::size_t>(total.load()), p));
  });
  loaded(Page::Rules);
  ASSERT_EQ(f.service.count("rules.list"), 1u);
  // This load is the one that runs; the two after it are joined into a single load that follows.
  // With the window's first load that makes three requests.
  app->rules_page().load();
  total = 1;  // a rule deleted while the first load reads
  app->rules_page().load();
  app->rules_page().load();
  EXPECT_TRUE(app->rules_page().rules_loading());
  f.settle();
  EXPECT_EQ(f.service.count("rules.list"), 3u);
  // The later load reads after the total dropped to 1. If requests made during a load were simply
  // ignored, the deleted rule could stay on the screen.
  EXPECT_EQ(app->rules_page().rules().size(), 1u);
  EXPECT_FALSE(app->rules_page().rules_loading());
}

TEST_F(KespAppTest, AFailedPageKeepsTheRulesShownBefore) {
  std::atomic<int> pages{0};
  std::atomic<bool> fail{false};
  f.service.handle("rules.list", [&](const json::Value& p) {
    ++pages;
    // The first page of the load still succeeds and the second fails, so a load that put pages on
    // the screen as they came would show 1000 rules here and not 1200.
    if (fail && p.value("offset", 0) == 1000) return Reply::error("E_INTERNAL", "page lost");
    return Reply::result(rules_page(1200, p));
  });
  loaded(Page::Rules);
  ASSERT_EQ(app->rules_page().rules().size(), 1200u);
  fail = true;
  app->rules_page().load();
  f.settle();
  EXPECT_EQ(app->rules_page().rules().size(), 1200u);
  EXPECT_EQ(app->status_message(), "page lost");
  EXPECT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
}

TEST_F(KespAppTest, AWindowClosedDuringALoadStillReadsEveryPageAndAppliesNothing) {
  f.service.handle("rules.list",
                   [](const json::Value& p) { return Reply::result(rules_page(2500, p)); });
  loaded(Page::Overview);
  app->rules_page().load();
  // Closed while the load is under way. The reading does not depend on the window: all three pages
  // are still asked for, and the results find no window to go to.
  app.reset();
  f.settle();
  EXPECT_EQ(f.service.count("rules.list"), 3u);
}

TEST_F(KespAppTest, RulesFollowTheStoredSortAndTheFilter) {
  f.service.handle("rules.list",
                   [](const json::Value& p) { return Reply::result(rules_page(5, p)); });
  make(Page::Rules);
  // Set after the window is made but before settle delivers the rules, so the sort is in place
  // when they arrive. The true means descending, which puts r0004 first.
  app->ui_settings().sort["rules"] = sorting::SortSpec{"name", true};
  f.settle();
  ASSERT_EQ(app->rules_page().rules().size(), 5u);
  EXPECT_EQ(app->rules_page().rules()[0].name, "r0004");
  // Rows are indexes into the sorted rules and not into the order the service sent.
  EXPECT_EQ(app->rules_page().rule_rows(), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // Typing filters at once, with no request and no settle. The query keeps the text as typed;
  // spaces around it and letter case do not count when it is matched.
  app->input(KespApp::Input::Search).set_text("  R0002 ");
  EXPECT_EQ(app->rules_page().rule_filter().query, "  R0002 ");
  EXPECT_EQ(app->rules_page().rule_rows(), (std::vector<std::size_t>{2}));
  logic::RuleFilter kesp_only = app->rules_page().rule_filter();
  kesp_only.query.clear();
  // Every rule from rules_page has a foreign owner, so this choice leaves no row although the
  // query is empty.
  kesp_only.owner = logic::RuleFilter::Owner::Kesp;
  app->rules_page().set_rule_filter(kesp_only);
  EXPECT_TRUE(app->rules_page().rule_rows().empty());
}

TEST_F(KespAppTest, TheInputsCarryTheirPlaceholders) {
  make(Page::Overview);
  EXPECT_EQ(app->input(KespApp::Input::Search).placeholder(),
            "Search name, program, ports, addresses\u2026");
  EXPECT_EQ(app->input(KespApp::Input::WildcardPattern).placeholder(),
            "e.g. C:\\Users\\me\\code\\**\\target\\*\\*.exe");
  EXPECT_EQ(app->input(KespApp::Input::RuleProgram).placeholder(),
            "C:\\path\\to\\program.exe (empty = all programs)");
  EXPECT_EQ(app->input(KespApp::Input::ConnectionFilter).placeholder(),
            "Filter program, host, address, port\u2026");
  EXPECT_EQ(app->input(KespApp::Input::WildcardPriority).placeholder(), "0");
  EXPECT_EQ(app->input(KespApp::Input::ListExceptions).placeholder(),
            "e.g. 203.0.113.7, 198.51.100.0/24, 192.0.2.1-192.0.2.9");
  EXPECT_EQ(app->input(KespApp::Input::ListKey).placeholder(), "abuse.ch Auth-Key");
  EXPECT_EQ(app->input(KespApp::Input::ListAddress).placeholder(), "https://\u2026");
  EXPECT_EQ(app->input(KespApp::Input::ExceptionNew).placeholder(), "C:\\Games\\**");
  // Pins the number of placeholders, so an entry added or taken away is noticed even if no line
  // above names it.
  EXPECT_EQ(KespApp::kPlaceholders.size(), 23u);
  app->set_input_text(app->input(KespApp::Input::RuleName), "allow tool");
  EXPECT_EQ(app->input_text(app->input(KespApp::Input::RuleName)), "allow tool");
}

TEST_F(KespAppTest, TheStatusLoopHasOneCallOutAndWaitsThreeSecondsAfterEachReply) {
  make(Page::System);
  ASSERT_TRUE(f.service.wait_lines(2));
  // Far more than the three seconds between polls. The wait starts only when a reply is applied,
  // so the time passing now must not lead to a second call while the first is out.
  f.clock.advance(10s);  // the reply is not applied yet
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(f.service.count("status"), 1u);
  f.settle();
  // One millisecond before the poll is due; the next step completes the 3000 ms.
  f.advance(2999ms);
  EXPECT_EQ(f.service.count("status"), 1u);
  f.advance(1ms);
  EXPECT_EQ(f.service.count("status"), 2u);
  f.advance(3s);
  EXPECT_EQ(f.service.count("status"), 3u);
}

TEST_F(KespAppTest, TheServiceStateLoopQueriesOnlyWhileItIsDue) {
  // Lets the service queries finish within run_for, which only moves the clock and turns the event
  // loop and does not call settle.
  f.runner.inline_jobs = true;
  auto run_for = [&](std::chrono::milliseconds total) {
    // Small steps rather than one jump: a timer started by an answer is then set close to the time
    // it belongs to, and a loop of several rounds can play out.
    for (auto t = 0ms; t < total; t += 100ms) {
      f.clock.advance(100ms);
      // More than one round, since handling one event can post the next.
      for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
  };
  struct Case {
    Page page;
    bool failed;
    // The queries come two seconds apart, about five in the ten seconds; one more or less is
    // allowed for where the steps fall.
    int low, high;
  };
  // The state is of use on the system page, and on any page once the service cannot be reached. A
  // healthy overview therefore makes no further query after the first.
  for (const Case c : {Case{Page::Overview, false, 0, 0}, Case{Page::System, false, 4, 6},
                       Case{Page::Overview, true, 4, 6}}) {
    SCOPED_TRACE(::testing::Message() << page_name(c.page) << (c.failed ? " failed" : ""));
    if (c.failed) {
      f.service.set_reply("status", Reply::drop());
    } else {
      f.service.set("status", json::to_text(good_status()));
    }
    make(c.page);
    f.settle();  // the first query, and on the system page the page's own
    const int before = f.service_queries;
    EXPECT_GE(before, 1);
    run_for(10s);
    const int queries = f.service_queries - before;
    EXPECT_GE(queries, c.low);
    EXPECT_LE(queries, c.high);
    // Ends this window's loops, so they do not add queries to the next case's count.
    app.reset();
  }
}

TEST_F(KespAppTest, AnEqualServiceAnswerRedrawsNothing) {
  f.runner.inline_jobs = true;
  f.service_answer = service::NotInstalled{};
  make(Page::System);
  f.settle();
  // The first answer is already held, so the next equal one has something to be compared with.
  ASSERT_EQ(app->service_info(), service::QueryAnswer(service::NotInstalled{}));
  // The status poll (every 3 s) falls in these steps too, and each of its answers redraws once,
  // whenever it comes back: only the redraws beyond those are the service answers'.
  const auto status_answers = [&] { return static_cast<int>(f.service.count("status")); };
  int before = changes - status_answers();
  f.clock.advance(2000ms);  // a query, the same answer
  f.settle();
  EXPECT_EQ(changes - status_answers(), before);
  windows::service::ServiceStatus running;
  running.state = windows::service::ServiceState::Running;
  running.pid = 42;
  f.service_answer = running;
  // Taken anew just before the different answer is due; the single redraw expected below is the
  // one for the change to running.
  before = changes - status_answers();
  f.clock.advance(2000ms);
  f.settle();
  EXPECT_EQ(changes - status_answers(), before + 1);
  EXPECT_EQ(app->service_info(), service::QueryAnswer(running));
}

TEST_F(KespAppTest, TheNetworkLoopAsksEverySecondAndForStatisticsEveryFifth) {
  loaded(Page::Network);
  EXPECT_TRUE(app->network_page().network_loop_running());
  EXPECT_EQ(f.service.count("traffic.live"), 1u);
  EXPECT_EQ(f.service.count("traffic.stats"), 1u);
  // Five steps of one second, so each tick's replies are applied before the next tick. The live
  // traffic goes from 1 to 6, and the statistics, due at the fifth tick, from 1 to 2.
  for (int s = 1; s <= 5; ++s) f.advance(1s);
  EXPECT_EQ(f.service.count("traffic.live"), 6u);
  EXPECT_EQ(f.service.count("traffic.stats"), 2u);
  EXPECT_EQ(f.service.count("connections.list"), 2u);

  // Another page ends the loop at its next tick; coming back starts a new one.
  app->show_page(Page::Overview);
  // The loop looks at the page when it ticks, so it takes this second before it reports that it
  // has stopped.
  f.advance(1s);
  EXPECT_FALSE(app->network_page().network_loop_running());
  const std::size_t live = f.service.count("traffic.live");
  app->show_page(Page::Network);
  f.settle();
  EXPECT_EQ(f.service.count("traffic.live"), live + 1);
  // Returning to the page brought the third statistics request. Four ticks add none and the fifth
  // adds the fourth, so the count to five starts from 0 with the new loop.
  for (int s = 1; s <= 4; ++s) f.advance(1s);
  EXPECT_EQ(f.service.count("traffic.stats"), 3u);
  f.advance(1s);
  EXPECT_EQ(f.service.count("traffic.stats"), 4u);
}

TEST_F(KespAppTest, TheNetworkLoopSendsNothingWhileTheServiceIsAway) {
  loaded(Page::Network);
  f.service.set_reply("status", Reply::drop());
  f.advance(3s);  // the status loop notices
  ASSERT_TRUE(std::holds_alternative<logic::StatusFailed>(app->status()));
  // Counted after the failure is known, since ticks before it may still have asked.
  const std::size_t live = f.service.count("traffic.live");
  f.advance(1s);
  f.advance(1s);
  EXPECT_EQ(f.service.count("traffic.live"), live);
  // The ticks go on and only the requests are left out, so nothing has to start the loop again
  // when the service returns.
  EXPECT_TRUE(app->network_page().network_loop_running());
}

TEST_F(KespAppTest, ARequestWhoseWindowIsGoneChangesNothing) {
  make(Page::Rules);
  // The request must have reached the service before the window goes, so that its reply arrives
  // for a window that no longer exists.
  ASSERT_TRUE(f.service.wait_lines(2));
  app.reset();
  f.settle();
  // The status reply came back, but the page load that would follow it is never sent, and no
  // changed signal is counted.
  EXPECT_EQ(f.service.requests(), (std::vector<Request>{{"status", "{}"}}));
  EXPECT_EQ(changes, 0);
}

TEST_F(KespAppTest, TheSystemPageChecksTheAiClientsOnceAtATime) {
  loaded(Page::System);
  EXPECT_EQ(f.ai_checks, 1);
  EXPECT_TRUE(app->system_page().ai_clients());
  EXPECT_FALSE(app->system_page().ai_clients_checking());
  app->system_page().check_ai_clients();
  // Dropped, not queued: a check is already running, so the total is 2. This differs from the
  // rules, where a load asked for during another runs after it.
  app->system_page().check_ai_clients();
  EXPECT_TRUE(app->system_page().ai_clients_checking());
  f.settle();
  EXPECT_EQ(f.ai_checks, 2);
}

TEST_F(KespAppTest, AShowPageRequestSwitchesThePage) {
  loaded(Page::Overview);
  app->apply_request(ShowPage{Page::Audit});
  EXPECT_EQ(app->page(), Page::Audit);
}

}  // namespace
}  // namespace kesp::ui::app
