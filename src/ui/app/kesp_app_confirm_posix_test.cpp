// The click-twice controls of the main window against a scripted service on a manual clock: each
// asks for a redraw the moment its confirmation runs out, also when its timer comes early and
// while status polls keep arriving; a second click within the window acts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/logic/row_menu_model.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::app {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using runtime::testing::good_status;
using runtime::testing::StateFixture;
using namespace std::chrono_literals;

const core::uuid::Uuid kWildcard = *core::uuid::Uuid::parse("3a657a24-0000-4000-8000-000000000001");
const std::string kSha = std::string(64, 'a');
const std::string kProgram = "C:\\Tools\\app.exe";

model::BlockedConnection blocked_record() {
  model::BlockedConnection b;
  b.time = core::time::Timestamp::from_unix(1'700'000'100);
  b.program = kProgram;
  b.direction = model::Direction::Out;
  b.protocol = model::Protocol::tcp();
  b.remote_address = "203.0.113.5";
  b.remote_port = 443;
  return b;
}

// Runs every step a twentieth early, as a coarse timer of the event loop may.
class EarlyScheduler final : public runtime::Scheduler {
 public:
  explicit EarlyScheduler(runtime::Scheduler& exact) : exact_(exact) {}
  void after(std::chrono::milliseconds delay, std::function<void()> step) override {
    exact_.after(delay - delay / 20, std::move(step));
  }

 private:
  runtime::Scheduler& exact_;
};

struct Control {
  const char* name;
  Page page;
  std::string key;
  std::function<void(KespApp&)> click;
  const char* method;  // what the second click sends
};

std::vector<Control> controls() {
  return {
      {"rule delete", Page::Rules, "rule-delete:r1",
       [](KespApp& a) {
         a.select_row(RowKey::rule("r1"));
         a.rules_page().delete_rule();
       },
       "rules.delete"},
      {"wildcard delete", Page::Wildcards,
       pages::wildcards::WildcardsState::wildcard_delete_key(kWildcard),
       [](KespApp& a) { a.wildcards_page().delete_wildcard(kWildcard); }, "wildcards.delete"},
      {"profile Off", Page::Overview, "profile:off",
       [](KespApp& a) { a.choose_profile(model::Profile::Off); }, "profile.set"},
      {"history clear", Page::Network, "monitor:clear",
       [](KespApp& a) { a.network_page().clear_monitor(); }, "monitor.clear"},
      {"list removal", Page::Lists, pages::lists::ListsState::list_remove_key("mine"),
       [](KespApp& a) { a.lists_page().remove_list("mine"); }, "lists.remove"},
      {"file allow", Page::Lists, pages::lists::ListsState::hash_allow_key(kSha),
       [](KespApp& a) { a.lists_page().allow_hash(kSha); }, "hashes.allow"},
      {"blocked Allow", Page::Blocked, pages::blocked::BlockedState::allow_key(kProgram),
       [](KespApp& a) {
         a.blocked_page().allow_blocked_program(logic::blocked_row_key(blocked_record()));
       },
       "rules.create"},
      {"bell with waiting decisions", Page::Overview, std::string(KespApp::kNotificationsOffKey),
       [](KespApp& a) { a.toggle_notifications(true); }, "settings.set_notifications"},
  };
}

class ConfirmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api::StatusResult s = good_status();
    s.open_notifications = 5;
    f.service.set("status", json::to_text(s));
    api::RulesListResult rules;
    rules.items.resize(1);
    rules.items[0].id = "r1";
    rules.items[0].name = "allow tool";
    rules.total = 1;
    f.service.set("rules.list", json::to_text(rules));
    api::ItemsResult<api::WildcardView> wildcards;
    wildcards.items.resize(1);
    wildcards.items[0].id = kWildcard;
    wildcards.items[0].spec.name = "tools";
    f.service.set("wildcards.list", json::to_text(wildcards));
    api::BlockedListResult list;
    list.available = true;
    list.items = {blocked_record()};
    f.service.set("blocked.list", json::to_text(list));
  }

  void start(Page page) {
    app = std::make_unique<KespApp>(f.services, f.bridge, page);
    // Each redraw notes whether the armed label would still show.
    QObject::connect(app.get(), &KespApp::changed, [this] {
      if (!key.empty()) draws.push_back({f.clock.elapsed(), app->confirm_pending(key)});
    });
    f.settle();
  }

  // The time of the first redraw after `from` that draws the plain label; none without one.
  std::optional<std::chrono::milliseconds> fell_back_at(std::chrono::milliseconds from) const {
    for (const auto& d : draws)
      if (d.at >= from && !d.pending) return d.at;
    return std::nullopt;
  }

  // Status polls (every 3 s) keep arriving, each one different.
  void vary_status(int n) {
    api::StatusResult s = good_status();
    s.open_notifications = 5;
    s.counts.managed = static_cast<std::uint64_t>(n);
    f.service.set("status", json::to_text(s));
  }

  struct Draw {
    std::chrono::milliseconds at;
    bool pending;
  };
  StateFixture f;
  std::unique_ptr<KespApp> app;
  std::string key;
  std::vector<Draw> draws;
};

TEST_F(ConfirmTest, EachControlFallsBackWhenItsWindowEndsAndASecondClickWithinActs) {
  for (const bool early : {false, true}) {
    for (const Control& c : controls()) {
      SCOPED_TRACE(std::string(c.name) + (early ? ", early timers" : ""));
      EarlyScheduler coarse(f.clock);
      if (early) f.services.scheduler = &coarse;
      start(c.page);
      key = c.key;
      draws.clear();

      const std::size_t sent = f.service.count(c.method);
      const auto armed = f.clock.elapsed();
      c.click(*app);
      ASSERT_TRUE(app->confirm_pending(c.key));
      draws.clear();  // a selection the click made was drawn before the arming
      for (int i = 0; i < 7; ++i) {
        vary_status(i);
        f.advance(500ms);
        ASSERT_TRUE(app->confirm_pending(c.key)) << "after " << (i + 1) * 500 << " ms";
      }
      f.advance(499ms);
      EXPECT_TRUE(app->confirm_pending(c.key));
      EXPECT_EQ(fell_back_at(armed), std::nullopt);
      // 4 s after the click the label is plain again, and the window was asked to draw it
      // within a millisecond; no status poll falls there.
      f.advance(2ms);
      EXPECT_FALSE(app->confirm_pending(c.key));
      const auto back = fell_back_at(armed);
      ASSERT_TRUE(back);
      EXPECT_LE(*back - armed, 4001ms);
      EXPECT_EQ(f.service.count(c.method), sent);

      // Clicked again within the window: it acts, once.
      c.click(*app);
      f.advance(3900ms);
      EXPECT_EQ(f.service.count(c.method), sent);
      c.click(*app);
      f.settle();
      EXPECT_EQ(f.service.count(c.method), sent + 1);
      EXPECT_FALSE(app->confirm_pending(c.key));

      app.reset();
      f.services.scheduler = &f.clock;
      f.settle();
    }
  }
}

TEST_F(ConfirmTest, AClickTwiceHintGoesWhenItsControlFallsBack) {
  struct Case {
    const char* name;
    Page page;
    std::function<void(KespApp&)> click;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"the row menu's Delete", Page::Wildcards,
       [](KespApp& a) {
         const auto target =
             a.row_menus().row_target(RowKey::of_uuid(RowKind::Wildcard, kWildcard));
         ASSERT_TRUE(target);
         a.row_menus().run_action(*target, row_menu::RowAction::Delete{});
       },
       "Choose \"Delete\" again within 4 seconds to confirm (tools)."},
      {"the history's clear", Page::Network, [](KespApp& a) { a.network_page().clear_monitor(); },
       "Click \"Confirm clear\" within 4 seconds to delete the traffic statistics and the "
       "connection log."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.page);
    c.click(*app);
    EXPECT_EQ(app->status_message(), c.hint);
    f.advance(3900ms);
    EXPECT_EQ(app->status_message(), c.hint);
    // The control reads its plain label again: a hint to choose it again would be wrong now.
    f.advance(200ms);
    EXPECT_FALSE(app->status_message());

    // A message that came after the hint stays when the confirmation runs out.
    c.click(*app);
    f.settle();
    app->set_status_message("Copied to the clipboard.", false);
    f.advance(4100ms);
    EXPECT_EQ(app->status_message(), "Copied to the clipboard.");
    app.reset();
    f.settle();
  }
}

TEST_F(ConfirmTest, TheBellAsksOnlyWithDecisionsWaiting) {
  start(Page::Overview);
  key = std::string(KespApp::kNotificationsOffKey);
  EXPECT_EQ(app->waiting_decisions(), 5u);
  app->toggle_notifications(true);
  f.settle();
  EXPECT_EQ(f.service.count("settings.set_notifications"), 0u);
  EXPECT_TRUE(app->confirm_pending(key));

  // Nothing waiting: one click turns them off; turning them on never asks.
  api::StatusResult none = good_status();
  none.open_notifications = 0;
  f.service.set("status", json::to_text(none));
  f.advance(3s);
  EXPECT_EQ(app->waiting_decisions(), 0u);
  app->toggle_notifications(true);
  f.settle();
  ASSERT_EQ(f.service.count("settings.set_notifications"), 1u);
  EXPECT_EQ(f.service.requests("settings.set_notifications")[0].params,
            R"({"enabled":false,"reason":"via kesp-ui"})");
  app->toggle_notifications(false);
  f.settle();
  ASSERT_EQ(f.service.count("settings.set_notifications"), 2u);
  EXPECT_EQ(f.service.requests("settings.set_notifications")[1].params,
            R"({"enabled":true,"reason":"via kesp-ui"})");

  // Switched off already, the open ones are not waiting for a decision of the user.
  api::StatusResult off = good_status();
  off.notifications_enabled = false;
  off.open_notifications = 3;
  f.service.set("status", json::to_text(off));
  f.advance(3s);
  EXPECT_EQ(app->waiting_decisions(), 0u);
}

}  // namespace
}  // namespace kesp::ui::app
