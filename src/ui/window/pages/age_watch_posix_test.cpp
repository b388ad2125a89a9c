// The pages' relative ages follow the clock while their records stay the same: a main window's
// KespApp and its page models against a scripted service on a manual clock. The texts are read
// right after the clock moved, before any reply of the service could be applied, so that what
// moves them is the clock alone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/monitor_records.hpp"
#include "core/json/codec.hpp"
#include "core/model/alert.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/overview/overview_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"
#include "ui/window/pages/age_watch.hpp"
#include "ui/window/pages/alerts_model.hpp"
#include "ui/window/pages/blocked_model.hpp"
#include "ui/window/pages/blocked_rows_model.hpp"
#include "ui/window/pages/network_model.hpp"
#include "ui/window/pages/overview_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::window::pages {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using core::time::Timestamp;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

// A record this long before the manual clock's start.
Timestamp ago(std::chrono::milliseconds span) { return runtime::ManualClock().now().minus(span); }

std::string field(QObject* rows, int row, const char* name) {
  const auto& all = static_cast<VariantRowsModel*>(rows)->rows();
  return row < all.size()
             ? all[row].toMap().value(QString::fromLatin1(name)).toString().toStdString()
             : "<no row>";
}

TEST(PageAges, MoveOnWithTheClockWhileTheRecordStays) {
  struct Case {
    const char* name;
    Page page;
    std::function<void(StateFixture&, std::chrono::milliseconds age)> serve;
    // The page's model, and the text of its first row's age.
    std::function<std::unique_ptr<PageModel>(app::KespApp&)> make;
    std::function<std::string(PageModel&)> age;
  };
  const std::vector<Case> cases = {
      {"the network page's connection log", Page::Network,
       [](StateFixture& f, std::chrono::milliseconds age) {
         api::ConnectionsListResult log;
         log.monitor.enabled = log.monitor.available = true;
         model::ConnectionEntry e;
         e.key = "k1";
         e.label = "app.exe";
         e.remote_address = "203.0.113.5";
         e.port = 443;
         e.first = e.last = ago(age);
         log.items.push_back(e);
         log.total = 1;
         f.service.set("connections.list", json::to_text(log));
       },
       [](app::KespApp& a) -> std::unique_ptr<PageModel> {
         return std::make_unique<NetworkModel>(a.network_page());
       },
       [](PageModel& m) { return field(static_cast<NetworkModel&>(m).connections(), 0, "last"); }},
      {"the alerts page", Page::Alerts,
       [](StateFixture& f, std::chrono::milliseconds age) {
         api::ItemsResult<model::Alert> list;
         model::Alert a;
         a.id = core::uuid::Uuid(core::uuid::Uuid::Bytes{1});
         a.time = ago(age);
         a.kind = model::AlertKind::HashMatch;
         a.message = "m";
         list.items.push_back(a);
         f.service.set("alerts.list", json::to_text(list));
       },
       [](app::KespApp& a) -> std::unique_ptr<PageModel> {
         return std::make_unique<AlertsModel>(a.alerts_page());
       },
       [](PageModel& m) { return field(static_cast<AlertsModel&>(m).rows(), 0, "age"); }},
      {"the overview's top programs", Page::Overview,
       [](StateFixture& f, std::chrono::milliseconds age) {
         api::BlockedStats stats;
         stats.available = true;
         api::ProgramStat p;
         p.program = "C:\\Apps\\a.exe";
         p.attempts = 3;
         p.last_time = ago(age);
         stats.top_programs.push_back(p);
         f.service.set("blocked.stats", json::to_text(stats));
       },
       [](app::KespApp& a) -> std::unique_ptr<PageModel> {
         return std::make_unique<OverviewModel>(a.overview_page());
       },
       [](PageModel& m) { return field(static_cast<OverviewModel&>(m).programs(), 0, "age"); }},
      {"the blocked page", Page::Blocked,
       [](StateFixture& f, std::chrono::milliseconds age) {
         api::BlockedListResult list;
         list.available = true;
         model::BlockedConnection b;
         b.time = ago(age);
         b.program = "C:\\Apps\\a.exe";
         b.remote_address = "203.0.113.5";
         list.items.push_back(b);
         f.service.set("blocked.list", json::to_text(list));
       },
       [](app::KespApp& a) -> std::unique_ptr<PageModel> {
         return std::make_unique<BlockedModel>(a.blocked_page());
       },
       [](PageModel& m) {
         auto* rows = static_cast<QAbstractListModel*>(static_cast<BlockedModel&>(m).rows());
         return rows->data(rows->index(0), BlockedRowsModel::AgeRole).toString().toStdString();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateFixture f;
    // 22 min 59.5 s old: "22 min ago" now, "23 min ago" half a second later.
    c.serve(f, 22min + 59500ms);
    app::KespApp app(f.services, f.bridge, c.page);
    const auto page = c.make(app);
    f.settle();
    ASSERT_EQ(c.age(*page), "22 min ago");
    f.advance(400ms);
    EXPECT_EQ(c.age(*page), "22 min ago");
    f.advance(600ms);
    EXPECT_EQ(c.age(*page), "23 min ago");
    f.advance(2min);
    EXPECT_EQ(c.age(*page), "25 min ago");
    // The service's answers meanwhile were the same record: nothing else moved the text.
    f.settle();
    EXPECT_EQ(c.age(*page), "25 min ago");
  }
}

TEST(PageAges, OnlyRowsWhoseAgeReadsOtherwiseDrawAgain) {
  StateFixture f;
  api::BlockedListResult list;
  list.available = true;
  for (const auto age : {3s, 600s}) {
    model::BlockedConnection b;
    b.time = ago(age);
    b.program = "C:\\Apps\\a" + std::to_string(age.count()) + ".exe";
    b.remote_address = "203.0.113.5";
    list.items.push_back(b);
  }
  f.service.set("blocked.list", json::to_text(list));
  app::KespApp app(f.services, f.bridge, Page::Blocked);
  BlockedModel page(app.blocked_page());
  f.settle();
  auto* rows = static_cast<QAbstractListModel*>(page.rows());
  ASSERT_EQ(rows->rowCount(), 2);
  const auto age = [&](int row) {
    return rows->data(rows->index(row), BlockedRowsModel::AgeRole).toString().toStdString();
  };
  ASSERT_EQ(age(0), "just now");
  ASSERT_EQ(age(1), "10 min ago");
  std::vector<int> told;
  QObject::connect(rows, &QAbstractListModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) {
                     for (int r = from.row(); r <= to.row(); ++r) told.push_back(r);
                   });
  f.advance(2s);
  EXPECT_EQ(age(0), "5 s ago");
  EXPECT_EQ(told, std::vector<int>{0});
  // Out of sight nothing is told; shown again, the ages are those of now.
  app.show_page(Page::Alerts);
  told.clear();
  f.advance(60s);
  EXPECT_TRUE(told.empty());
  app.show_page(Page::Blocked);
  EXPECT_EQ(age(0), "1 min ago");
  EXPECT_EQ(age(1), "11 min ago");
}

}  // namespace
}  // namespace kesp::ui::window::pages
