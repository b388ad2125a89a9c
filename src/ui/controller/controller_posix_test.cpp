// The Controller against a scripted service, on a manual clock, with fakes of its ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/api/notification_results.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "ui/app/testing/kesp_app_host.hpp"
#include "ui/controller/controller.hpp"
#include "ui/controller/testing/fakes.hpp"
#include "ui/logic/status_text.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::controller {
namespace {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using app::testing::KespAppHost;
using runtime::testing::good_status;
using runtime::testing::Reply;
using runtime::testing::Request;
using runtime::testing::StateFixture;
using testing::FakeChannel;
using testing::FakeTray;
using namespace std::chrono_literals;

// Builds a notification whose other fields are fixed, so two calls with the same arguments give
// equal values and whole lists can be compared with ==. The id must be valid UUID text, because
// the parse result is dereferenced without a check.
api::Notification notification(const char* id, const char* program) {
  api::Notification n;
  n.id = *core::uuid::Uuid::parse(id);
  n.program = program;
  n.program_name = program;
  n.remote_address = "203.0.113.5";
  n.remote_port = 443;
  n.protocol = model::Protocol::tcp();
  n.first_time = core::time::Timestamp::from_unix(1'700'000'000);
  n.last_time = n.first_time;
  n.attempts = 1;
  return n;
}

// Three distinct ids. kA also appears as text in the params expected of notifications.decide.
const char* const kA = "11111111-1111-4111-8111-111111111111";
const char* const kB = "22222222-2222-4222-8222-222222222222";
const char* const kC = "33333333-3333-4333-8333-333333333333";

// Writes the reply through the result type itself, so its fields keep the names the reader
// expects. With enabled false the items still stay in the list, which lets a test tell "switched
// off" from "empty".
std::string list_json(const std::vector<api::Notification>& items, bool enabled = true) {
  api::NotificationsListResult list;
  list.enabled = enabled;
  list.available = true;
  list.items = items;
  return json::to_text(list);
}

// The fixture keeps the fakes' logs outside the Controller, so they can be read after it is gone.
// The Controller is declared last and therefore destroyed first: it holds a raw pointer to the
// host, which has to outlive it.
class ControllerTest : public ::testing::Test {
 protected:
  // Builds the Setup and the Controller in one go. Replies for the first polls must be scripted
  // before this call, because both polls go out without a clock advance.
  void start(bool with_tray, bool background, Page start_page = Page::Overview) {
    Controller::Setup setup;
    setup.bridge = f.bridge;
    setup.start_page = start_page;
    // The channel shares its queue with the fixture, so a test can go on posting second-start
    // messages after the Setup has been moved away.
    setup.instance_requests = std::make_unique<FakeChannel>(instance);
    setup.background = background;
    if (with_tray) {
      setup.tray = std::unique_ptr<TrayPort>(std::make_unique<FakeTray>(tray));
    } else {
      setup.tray = std::unexpected(std::string("no notification area"));
    }
    setup.host = &host;
    setup.services = f.services;
    // The new Controller is made before the assignment destroys an old one, so a test that starts
    // twice calls controller.reset() first; otherwise the two would exist at once.
    controller = std::make_unique<Controller>(std::move(setup));
  }

  // The open main window's shell, which the Controller reaches as its state.
  app::KespApp* main_app() {
    // Looks the window up by id in the host and checks that it is the object main_state() returns.
    // Without a window both sides are null, so the check holds there too and the caller gets null.
    const auto id = controller->main_window();
    app::KespApp* app = id ? host.content(*id) : nullptr;
    EXPECT_EQ(static_cast<MainWindowState*>(app), controller->main_state());
    return app;
  }

  // The requests other than the two polled reads, in the order the service got them. Leaving the
  // polls out keeps an exact comparison independent of how far the clock has run.
  std::vector<Request> writes() const {
    std::vector<Request> out;
    for (auto& r : f.service.requests())
      if (r.method != "status" && r.method != "notifications.list") out.push_back(r);
    return out;
  }

  StateFixture f;
  KespAppHost host;
  std::shared_ptr<FakeTray::Log> tray = std::make_shared<FakeTray::Log>();
  // An empty optional stands for a second start that names no page.
  std::shared_ptr<std::deque<std::optional<Page>>> instance =
      std::make_shared<std::deque<std::optional<Page>>>();
  std::unique_ptr<Controller> controller;
};

// Pins where an interval starts: at the moment a result is applied, not when its request was sent.
// With both results applied at 10 s, lists are due at 11 s and 12 s and the next status at 13 s.
TEST_F(ControllerTest, PollsGoOutAtOnceAndEachNextOneAnIntervalAfterItsResultWasApplied) {
  ASSERT_TRUE(f.service.ok());
  start(true, true);
  ASSERT_TRUE(f.service.wait_lines(3));  // hello, then both polls
  EXPECT_EQ(f.service.requests(),
            (std::vector<Request>{{"notifications.list", "{}"}, {"status", "{}"}}));

  // Time passes, but no result was applied yet: nothing more goes out.
  f.clock.advance(10s);
  // A real pause, as the manual clock does not make the service receive anything: a request sent
  // by mistake gets time to arrive before the count is read.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.service.requests().size(), 2u);

  f.settle();  // both results applied at 10 s
  ASSERT_TRUE(controller->last_status());
  f.advance(999ms);
  EXPECT_EQ(f.service.count("notifications.list"), 1u);
  f.advance(1ms);
  EXPECT_EQ(f.service.count("notifications.list"), 2u);
  EXPECT_EQ(f.service.count("status"), 1u);
  // From 11 s to 12.999 s: the list due at 12 s goes out as the third one, while the status due at
  // 13 s is still 1 ms away.
  f.advance(1999ms);
  EXPECT_EQ(f.service.count("notifications.list"), 3u);
  EXPECT_EQ(f.service.count("status"), 1u);
  f.advance(1ms);
  EXPECT_EQ(f.service.count("status"), 2u);
}

TEST_F(ControllerTest, TicksAre100MillisecondsApart) {
  start(true, true);
  f.settle();
  EXPECT_EQ(tray->takes, 1u);  // the first tick runs as soon as the tick task starts
  f.clock.advance(99ms);
  EXPECT_EQ(tray->takes, 1u);
  f.clock.advance(1ms);
  EXPECT_EQ(tray->takes, 2u);
  // Ten whole ticks fit into 1000 ms, so the count goes from 2 to 12: a long advance runs the
  // ticks in between instead of folding them into one.
  f.clock.advance(1000ms);
  EXPECT_EQ(tray->takes, 12u);
}

// Takes one Controller through three outcomes of the status poll: a good reply, a dropped
// connection and a reply that does not decode. Both failures clear last_status(), but they leave
// the tray in different states.
TEST_F(ControllerTest, TrayStateFollowsEachStatusReply) {
  api::StatusResult s = good_status();
  s.open_notifications = 2;
  s.learning = true;
  s.profile = model::Profile::High;
  f.service.set("status", json::to_text(s));
  start(true, true);
  f.settle();
  ASSERT_FALSE(tray->updates.empty());
  const TrayState good{
      logic::tray_tooltip(s, f.clock.now(), "p"), 2, true, true, true, true, model::Profile::High};
  EXPECT_EQ(tray->updates.back(), good);
  // The state above gets its tooltip from logic::tray_tooltip, so the text is also checked against
  // a literal.
  EXPECT_EQ(tray->updates.back().tooltip, "kesp \u2013 High \u00b7 2 notifications");

  // Not reachable: the unreachable state, the status forgotten.
  f.service.set_reply("status", Reply::drop());
  // One status interval, so exactly the next read meets the dropped reply.
  f.advance(3s);
  EXPECT_FALSE(controller->last_status());
  EXPECT_EQ(tray->updates.back(),
            (TrayState{"kesp \u2013 service not reachable", 0, false, false, false, false, {}}));

  // A reply the desktop cannot read: the service is there, its state unknown.
  auto unreadable = *json::parse(json::to_text(s));
  // Still valid JSON, but with one field gone. The whole status is then refused, not kept in part,
  // and the tooltip names the missing field. The first flag stays true, since a service that
  // answers is reachable.
  unreadable.erase("counts");
  f.service.set("status", json::dump(unreadable));
  f.advance(3s);
  EXPECT_FALSE(controller->last_status());
  EXPECT_EQ(tray->updates.back(),
            (TrayState{"kesp \u2013 status unreadable: missing field `counts`",
                       0,
                       true,
                       false,
                       false,
                       false,
                       {}}));
}

// Follows one popup through a repeated list, a hidden notification, its removal, its return and
// the switch-off. A hidden id is kept only while the service still lists it.
TEST_F(ControllerTest, AnEqualListChangesNothingAndAHiddenIdThatLeftTheListIsForgotten) {
  const auto a = notification(kA, "C:\\a.exe");
  const auto b = notification(kB, "C:\\b.exe");
  f.service.set("notifications.list", list_json({a, b}));
  start(true, false);
  f.settle();
  ASSERT_TRUE(controller->popup_window());
  auto* popup = host.find_popup(*controller->popup_window());
  ASSERT_NE(popup, nullptr);
  // The fake popup records each list it is handed, so the length of this record shows whether an
  // update was passed on at all.
  ASSERT_EQ(popup->lists.size(), 1u);
  EXPECT_EQ(popup->lists[0], (std::vector<api::Notification>{a, b}));
  ASSERT_NE(main_app(), nullptr);
  EXPECT_EQ(main_app()->notifications(), controller->last_notifications());

  f.advance(1s);  // the same list again
  EXPECT_EQ(popup->lists.size(), 1u);
  EXPECT_EQ(host.popup_opens, 1);

  // Takes effect at once: the popup gets the shortened list without waiting for the next poll.
  controller->hide_from_popup({a.id});
  EXPECT_EQ(popup->lists.back(), (std::vector<api::Notification>{b}));
  EXPECT_TRUE(controller->hidden_ids().contains(a.id));

  // The service drops a, so its id leaves the hidden set. Without that step a would stay out of
  // the popup when it is listed again below.
  f.service.set("notifications.list", list_json({b}));
  f.advance(1s);
  EXPECT_TRUE(controller->hidden_ids().empty());

  // Listed again later, it shows again.
  f.service.set("notifications.list", list_json({a, b}));
  f.advance(1s);
  EXPECT_EQ(popup->lists.back(), (std::vector<api::Notification>{a, b}));

  // Notifications off: the popup closes; the user's closing keeps the hidden set.
  f.service.set("notifications.list", list_json({a, b}, false));
  f.advance(1s);
  EXPECT_FALSE(controller->popup_window());
  // The host counts closings made by the program apart from host.close(), which plays the user.
  EXPECT_EQ(host.program_closes, 1);
}

// Closing the popup's window is not the same as hide_from_popup(): no id is hidden. When the list
// grows from {a} to {a, b}, nothing holds a back and a second popup opens.
TEST_F(ControllerTest, APopupClosedByTheUserOpensAgainWithTheNextChangedList) {
  const auto a = notification(kA, "C:\\a.exe");
  const auto b = notification(kB, "C:\\b.exe");
  f.service.set("notifications.list", list_json({a}));
  start(true, true);
  f.settle();
  ASSERT_TRUE(controller->popup_window());
  host.close(*controller->popup_window());
  f.settle();
  EXPECT_FALSE(controller->popup_window());
  EXPECT_TRUE(controller->hidden_ids().empty());

  f.service.set("notifications.list", list_json({a, b}));
  f.advance(1s);
  ASSERT_TRUE(controller->popup_window());
  EXPECT_EQ(host.popup_opens, 2);
}

// The popup keeps off an editor opened from it: it closes while the editor is open, whatever
// the lists bring meanwhile, and comes back with what still waits once the editor closes.
TEST_F(ControllerTest, ThePopupStaysAwayWhileAnEditorOpenedFromItIsOpen) {
  const auto a = notification(kA, "C:\\Tools\\a.exe");
  const auto b = notification(kB, "C:\\Tools\\b.exe");
  f.service.set("notifications.list", list_json({a, b}));
  start(true, false);
  f.settle();
  ASSERT_TRUE(controller->popup_window());
  // Both kinds of editor target run on the same Controller, so the second round starts with a
  // already hidden by the first. The steps at the end of the loop restore the list for it.
  for (const window_request::EditorTarget& target :
       {window_request::EditorTarget(window_request::RuleFromNotification{a}),
        window_request::EditorTarget(window_request::FolderWildcard{a.program})}) {
    controller->edit_from_popup(target, a.id);
    f.settle();
    ASSERT_NE(main_app(), nullptr);
    ASSERT_TRUE(main_app()->editor_open());
    EXPECT_FALSE(controller->popup_window());
    f.service.set("notifications.list", list_json({a, b, notification(kC, "C:\\Tools\\c.exe")}));
    // Two list intervals pass, and the list now holds a new notification. That would normally
    // bring the popup up, but the open editor keeps it away.
    f.advance(2s);
    EXPECT_FALSE(controller->popup_window());

    main_app()->editors().close_editor();
    // One tick is enough for the Controller to see that the editor has closed; no new list is
    // needed to bring the popup back.
    f.advance(100ms);
    ASSERT_TRUE(controller->popup_window());
    auto* popup = host.find_popup(*controller->popup_window());
    ASSERT_NE(popup, nullptr);
    ASSERT_FALSE(popup->lists.empty());
    // Three are listed and a is hidden since its editor button was used, which leaves b and c.
    EXPECT_EQ(popup->lists.back().size(), 2u);
    // Drops c, so the next round's list is a change again. a stays listed and therefore stays
    // hidden, which gives the second round the same count of two.
    f.service.set("notifications.list", list_json({a, b}));
    f.advance(1s);
  }
}

// The first failed list already forgets the last list and closes the popup. The second finds
// nothing open, so the host's count of closings stays at 1.
TEST_F(ControllerTest, TwoFailedListsInARowCloseThePopupOnce) {
  f.service.set("notifications.list", list_json({notification(kA, "C:\\a.exe")}));
  start(true, true);
  f.settle();
  ASSERT_TRUE(controller->popup_window());
  f.service.set_reply("notifications.list", Reply::error("E_INTERNAL", "broken"));
  f.advance(1s);
  EXPECT_FALSE(controller->last_notifications());
  EXPECT_FALSE(controller->popup_window());
  EXPECT_EQ(host.program_closes, 1);
  f.advance(1s);
  EXPECT_EQ(host.program_closes, 1);
}

// The messages waiting at a tick are drained together and only the last one counts. Rules followed
// by "no page" therefore opens on the start page and not on Rules.
TEST_F(ControllerTest, OfTwoInstanceMessagesInATickTheLastWins) {
  start(true, true);
  f.settle();
  instance->emplace_back(Page::Rules);
  instance->emplace_back(std::nullopt);
  f.advance(100ms);
  EXPECT_EQ(host.main_opens, 1);
  ASSERT_NE(main_app(), nullptr);
  EXPECT_EQ(main_app()->page(), Page::Overview);  // a new window on the start page

  // Now a window is open, so the winning message raises it and moves it to Alerts; no second
  // window is opened.
  instance->emplace_back(std::nullopt);
  instance->emplace_back(Page::Alerts);
  f.advance(100ms);
  EXPECT_EQ(host.main_opens, 1);
  EXPECT_EQ(host.activations, 1);
  EXPECT_EQ(main_app()->page(), Page::Alerts);
}

// All four combinations of tray and --background. Only a background start with a tray leaves the
// window closed; without a tray the user would have nothing to open it from.
TEST_F(ControllerTest, BackgroundOpensNoWindowOnlyWithATray) {
  struct Case {
    bool tray, background;
    int opens;
  };
  for (const Case c :
       {Case{true, true, 0}, Case{true, false, 1}, Case{false, true, 1}, Case{false, false, 1}}) {
    SCOPED_TRACE(::testing::Message() << "tray " << c.tray << " background " << c.background);
    // The old Controller goes first, so that what it does on its way out falls before the counter
    // is read and the diagnostics are cleared.
    controller.reset();
    // The host is shared by the four cases and keeps counting, so each case checks the difference.
    const int before = host.main_opens;
    f.diagnostics.str("");
    start(c.tray, c.background, Page::Lists);
    // Checked before anything is settled: the window opens while the Controller is being
    // constructed.
    EXPECT_EQ(host.main_opens - before, c.opens);
    if (c.opens == 1) {
      ASSERT_NE(main_app(), nullptr);
      EXPECT_EQ(main_app()->page(), Page::Lists);
      EXPECT_EQ(host.title(*controller->main_window()), "kesp (p)");
    }
    EXPECT_EQ(f.diagnostics.str(), c.tray ? "" : "kesp-ui: no tray icon: no notification area\n");
    f.settle();
  }
}

// With a tray the program outlives its main window and can open a new one; without a tray, closing
// the window ends the program. The two halves use separate Controllers on the same host, so the
// quit count must still be 0 when the second begins.
TEST_F(ControllerTest, ClosingTheMainWindowQuitsOnlyWithoutATray) {
  f.service.set("notifications.list", list_json({notification(kA, "C:\\a.exe")}));
  start(true, false, Page::Rules);
  f.settle();
  ASSERT_TRUE(controller->main_window());
  host.close(*controller->main_window());
  f.settle();
  EXPECT_FALSE(controller->main_window());
  EXPECT_EQ(host.quits, 0);

  // The tray's open: a new window on the start page, with the last list already in it.
  tray->commands.push_back(TrayCommand::open());
  f.advance(100ms);
  ASSERT_NE(main_app(), nullptr);
  EXPECT_EQ(host.main_opens, 2);
  EXPECT_EQ(main_app()->page(), Page::Rules);
  EXPECT_EQ(main_app()->notifications(), controller->last_notifications());

  controller.reset();
  start(false, false);
  f.settle();
  host.close(*controller->main_window());
  EXPECT_EQ(host.quits, 0);  // the closing is handled after the close itself
  f.settle();
  EXPECT_EQ(host.quits, 1);
}

// Without a tray and without a window the program could not be reached, so it quits. The count is
// already 1 after construction, and the tray's diagnostic comes before the window's.
TEST_F(ControllerTest, AMainWindowThatCannotOpenQuitsWithoutATray) {
  host.fail_main = true;
  start(false, false);
  EXPECT_EQ(f.diagnostics.str(),
            "kesp-ui: no tray icon: no notification area\n"
            "kesp-ui: cannot open the main window: no display\n");
  EXPECT_EQ(host.quits, 1);
}

TEST_F(ControllerTest, TrayChoicesSendTheirParamsAndOneStatusEach) {
  start(true, true);
  f.settle();
  ASSERT_EQ(f.service.count("status"), 1u);
  // Five choices wait for the same tick and are carried out in this order. A profile without a
  // time limit leaves "minutes" out of its params instead of sending null.
  tray->commands = {TrayCommand::set_profile_for(model::Profile::High, 15),
                    TrayCommand::set_profile(model::Profile::Low),
                    TrayCommand::set_notifications(false), TrayCommand::set_learning(true),
                    TrayCommand::release()};
  f.advance(100ms);
  EXPECT_EQ(writes(),
            (std::vector<Request>{
                {"profile.set", R"({"profile":"high","minutes":15,"reason":"via kesp-ui"})"},
                {"profile.set", R"({"profile":"low","reason":"via kesp-ui"})"},
                {"settings.set_notifications", R"({"enabled":false,"reason":"via kesp-ui"})"},
                {"settings.set_learning", R"({"enabled":true,"reason":"via kesp-ui"})"},
                {"profile.release", R"({"reason":"via kesp-ui"})"},
            }));
  // The first poll plus one read after each of the five writes. Only 100 ms have passed, so no
  // status from the 3 s poll is mixed in.
  EXPECT_EQ(f.service.count("status"), 6u);
  EXPECT_EQ(host.main_opens, 0);

  tray->commands = {TrayCommand::quit()};
  f.advance(100ms);
  EXPECT_EQ(host.quits, 1);
  EXPECT_TRUE(tray->removed);  // at the click, with the windows
  // Quitting sends nothing to the service: the five writes from before are still the only ones.
  EXPECT_EQ(writes().size(), 5u);
}

// The program starts in the background, so a failed tray write has no window to report in; the
// Controller opens one for the sentence.
TEST_F(ControllerTest, AFailedWriteOpensTheMainWindowWithItsSentence) {
  start(true, true);
  f.settle();
  f.service.set_reply("profile.set", Reply::error("E_ADMIN_REQUIRED", "run it elevated"));
  tray->commands = {TrayCommand::set_profile(model::Profile::Off)};
  f.advance(100ms);
  ASSERT_NE(main_app(), nullptr);
  EXPECT_EQ(main_app()->status_message(), "run it elevated");
  EXPECT_TRUE(main_app()->status_message_is_error());

  // Unreachable: the window's banner shows why (not its status line too), and the status that
  // follows leaves the tray grey.
  main_app()->dismiss_status_message();
  // Both the write and the status read that follows it lose their connection. The earlier message
  // was dismissed first, so one left over cannot be taken for a new one below.
  f.service.set_reply("settings.set_learning", Reply::drop());
  f.service.set_reply("status", Reply::drop());
  tray->commands = {TrayCommand::set_learning(false)};
  f.advance(100ms);
  const auto* failed = std::get_if<logic::StatusFailed>(&main_app()->status());
  ASSERT_NE(failed, nullptr);
  // Only the start of the sentence is compared; the rest is the connection's own reason.
  EXPECT_EQ(failed->sentence.rfind("Service not reachable: ", 0), 0u) << failed->sentence;
  EXPECT_FALSE(main_app()->status_message());
  EXPECT_FALSE(tray->updates.back().reachable);
}

// The window asks through the callback in its MainWindowSetup. One read serves both sides: the
// count rises by one, and the window and the tray both show the Low profile.
TEST_F(ControllerTest, TheWindowsStatusRefreshGoesThroughTheController) {
  start(true, false);
  f.settle();
  auto* app = main_app();
  ASSERT_NE(app, nullptr);
  const std::size_t before = f.service.count("status");
  api::StatusResult s = good_status();
  s.profile = model::Profile::Low;
  f.service.set("status", json::to_text(s));
  app->refresh_status();
  f.settle();
  EXPECT_EQ(f.service.count("status"), before + 1);
  ASSERT_TRUE(std::holds_alternative<api::StatusResult>(app->status()));
  EXPECT_EQ(std::get<api::StatusResult>(app->status()).profile, model::Profile::Low);
  EXPECT_EQ(tray->updates.back().profile, model::Profile::Low);
}

// Compares what follows a decision that succeeds with what follows one that fails. Success marks
// the notification done in the popup and reads the list again at once; failure hands the popup the
// id with the service's message and reads no list.
TEST_F(ControllerTest, DecisionsSendNoServiceAndAFailedOneNoList) {
  const auto a = notification(kA, "C:\\a.exe");
  f.service.set("notifications.list", list_json({a}));
  start(true, true);
  f.settle();
  ASSERT_TRUE(controller->popup_window());
  auto* popup = host.find_popup(*controller->popup_window());
  ASSERT_NE(popup, nullptr);

  f.service.set("notifications.decide", R"({"rule":null})");
  std::size_t lists = f.service.count("notifications.list");
  controller->decide_notification(a, model::Decision::Allow, model::RuleDuration::OneHour);
  f.settle();
  EXPECT_EQ(f.service.requests("notifications.decide").back().params,
            R"({"id":")" + std::string(kA) +
                R"(","decision":"allow","duration":"1h","reason":"via kesp-ui"})");
  EXPECT_EQ(popup->done, std::vector<core::uuid::Uuid>{a.id});
  // The clock has not moved since the count was taken, so the extra list comes from the decision
  // and not from the poll.
  EXPECT_EQ(f.service.count("notifications.list"), lists + 1);

  f.service.set_reply("notifications.decide", Reply::error("E_NOT_FOUND", "no such notification"));
  lists = f.service.count("notifications.list");
  controller->decide_notification(a, model::Decision::Ignore, model::RuleDuration::FiveMinutes);
  f.settle();
  ASSERT_EQ(popup->failed.size(), 1u);
  EXPECT_EQ(popup->failed[0], std::make_pair(a.id, std::string("no such notification")));
  EXPECT_EQ(popup->done.size(), 1u);
  EXPECT_EQ(f.service.count("notifications.list"), lists);
}

// The popup's allow looks at the program's rules first. A block rule kesp may not change: the
// reason, nothing sent. kesp's own block rule: the reason and the offer, and a second Allow
// decides, then removes that rule. A timed allow under a permanent decision goes the same way.
TEST_F(ControllerTest, AnAllowFromThePopupReplacesOnlyWhatWouldStillBlock) {
  const auto a = notification(kA, "C:\\a.exe");
  f.service.set("notifications.list", list_json({a}));
  start(true, true);
  f.settle();
  ASSERT_TRUE(controller->popup_window());
  auto* popup = host.find_popup(*controller->popup_window());
  ASSERT_NE(popup, nullptr);
  f.service.set("notifications.decide", R"({"rule":null})");
  f.service.set("rules.delete", "null");
  // Scripts a rules.list reply with a single rule. Its program is C:\A.exe while the notification
  // names C:\a.exe, so the rule is found only if paths are compared without regard to case.
  // `extra` goes in before the closing brace and has to bring its own leading comma.
  const auto rules = [&](const char* owner, const char* origin, const char* action,
                         const char* extra) {
    f.service.set("rules.list",
                  std::string(R"({"total":1,"items":[{"id":"r1","owner":")") + owner +
                      R"(","origin":")" + origin +
                      R"(","firewall_name":"n","name":"the rule","program":"C:\\A.exe",)"
                      R"("direction":"out","protocol":"any","local_ports":"","remote_ports":"",)"
                      R"("remote_addresses":"","description":"","grouping":"kesp","action":")" +
                      action + R"(","enabled":true)" + extra + "}]}");
  };
  // Clears the popup's records first, so the checks after a call see the outcome of that call
  // alone.
  const auto allow = [&](model::RuleDuration duration) {
    popup->failed.clear();
    popup->done.clear();
    controller->decide_notification(a, model::Decision::Allow, duration);
    f.settle();
  };

  rules("foreign", "manual", "block", "");
  allow(model::RuleDuration::Permanent);
  ASSERT_EQ(popup->failed.size(), 1u);
  EXPECT_EQ(popup->failed[0].second,
            "C:\\a.exe stays blocked by the rule \"the rule\", which is not kesp's: change it in "
            "Windows Defender Firewall.");
  EXPECT_EQ(f.service.count("notifications.decide"), 0u);

  rules("kesp", "notification", "block", "");
  allow(model::RuleDuration::Permanent);
  ASSERT_EQ(popup->failed.size(), 1u);
  EXPECT_EQ(popup->failed[0].second,
            "C:\\a.exe is blocked by the rule \"the rule\", which would win over an allow rule: "
            "Allow again to replace it.");
  EXPECT_EQ(f.service.count("notifications.decide"), 0u);
  // The second Allow has another duration and still counts as the confirmation: what the
  // Controller remembers is the notification's id, not the choice made with it.
  allow(model::RuleDuration::OneHour);
  EXPECT_TRUE(popup->failed.empty());
  EXPECT_EQ(popup->done, std::vector<core::uuid::Uuid>{a.id});
  EXPECT_EQ(f.service.count("notifications.decide"), 1u);
  ASSERT_EQ(f.service.count("rules.delete"), 1u);
  EXPECT_EQ(f.service.requests("rules.delete").back().params,
            R"({"id":"r1","reason":"via kesp-ui"})");
  // The decision went before the removal: the program is never left without a rule.
  const auto sent = f.service.requests();
  // The position of the first request with this method, or the number of requests when there is
  // none.
  const auto at = [&](const std::string& method) {
    return std::find_if(sent.begin(), sent.end(),
                        [&](const Request& r) { return r.method == method; }) -
           sent.begin();
  };
  EXPECT_LT(at("notifications.decide"), at("rules.delete"));

  // A timed allow: a timed decision keeps it, a permanent one replaces it.
  rules("kesp", "manual", "allow", R"(,"expires_at":"2030-01-01T00:00:00Z")");
  // Five minutes under an existing timed allow: the decision is sent and the rule stays, so the
  // removals remain at 1. The permanent allow below sends its decision and removes the rule in one
  // go, because only a block rule asks for a second Allow. That makes 3 decisions and 2 removals.
  allow(model::RuleDuration::FiveMinutes);
  EXPECT_EQ(f.service.count("rules.delete"), 1u);
  allow(model::RuleDuration::Permanent);
  EXPECT_EQ(f.service.count("notifications.decide"), 3u);
  EXPECT_EQ(f.service.count("rules.delete"), 2u);
}

// What the Controller hands the main window's state, in order, and what it built it from.
class RecordingWindow final : public MainWindowState {
 public:
  // Keeps the whole setup, including the refresh callback, so a test can call it as a real window
  // would.
  explicit RecordingWindow(MainWindowSetup made_from) : setup(std::move(made_from)) {}
  void set_notifications_list(api::NotificationsListResult list) override {
    calls.push_back("list of " + std::to_string(list.items.size()));
  }
  void set_status(const bridge::CallResult<api::StatusResult>& outcome) override {
    calls.emplace_back(outcome ? "status" : "failed status");
  }
  void show_call_error(const bridge::CallError& e) override {
    calls.push_back("error " + e.message);
  }
  void apply_request(const window_request::WindowRequest& request) override {
    calls.emplace_back("request");
    requests.push_back(request);
  }
  // No editor is ever reported open, so the popup is not held back on this window's account.
  [[nodiscard]] bool editor_open() const override { return false; }

  MainWindowSetup setup;
  std::vector<std::string> calls;
  std::vector<window_request::WindowRequest> requests;
};

// Checks the hand-over itself with a recording window in place of the real shell. The host and the
// fixture are declared before the Controller, so they are destroyed after it.
TEST(ControllerHandOver, ANewMainWindowHasTheListBeforeTheRequestAndReadsStatusThroughIt) {
  StateFixture f;
  f.service.set("notifications.list", list_json({notification(kA, "C:\\a.exe")}));
  testing::FakeHost<RecordingWindow> host;
  auto instance = std::make_shared<std::deque<std::optional<Page>>>();
  Controller::Setup setup;
  setup.bridge = f.bridge;
  setup.start_page = Page::Lists;
  setup.instance_requests = std::make_unique<FakeChannel>(instance);
  setup.background = true;
  setup.tray =
      std::unique_ptr<TrayPort>(std::make_unique<FakeTray>(std::make_shared<FakeTray::Log>()));
  setup.host = &host;
  setup.services = f.services;
  Controller controller(std::move(setup));
  f.settle();
  EXPECT_FALSE(controller.main_window());

  instance->emplace_back(Page::Rules);
  f.advance(100ms);
  ASSERT_TRUE(controller.main_window());
  RecordingWindow* window = host.content(*controller.main_window());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(controller.main_state(), window);
  // The page asked for does not replace the start page: the window is built with Lists, and Rules
  // reaches it separately through apply_request().
  EXPECT_EQ(window->setup.start_page, Page::Lists);
  EXPECT_EQ(window->setup.bridge, f.bridge);
  // The comparison is exact, so it also shows that opening pushes no status, although one has been
  // read by then. The window has to ask for it.
  EXPECT_EQ(window->calls, (std::vector<std::string>{"list of 1", "request"}));
  EXPECT_EQ(window->requests,
            std::vector<window_request::WindowRequest>{window_request::ShowPage{Page::Rules}});

  // The window's own status read goes out through the Controller, which hands the answer back.
  const std::size_t before = f.service.count("status");
  window->setup.refresh_status();
  f.settle();
  EXPECT_EQ(f.service.count("status"), before + 1);
  EXPECT_EQ(window->calls.back(), "status");

  // A failed write of the tray's shows its sentence in the open window.
  f.service.set_reply("profile.release", Reply::error("E_ADMIN_REQUIRED", "run it elevated"));
  controller.release_profile();
  f.settle();
  // Searched for instead of taken from the end, because a write is followed by a status read whose
  // answer may be recorded after the error.
  EXPECT_NE(std::find(window->calls.begin(), window->calls.end(), "error run it elevated"),
            window->calls.end());
}

// Waits until both polls have reached the service, then destroys the Controller before settling,
// so the replies arrive with nobody to take them. The tray's log belongs to the fixture as well
// and can still show that no update was made.
TEST_F(ControllerTest, AResultForAControllerThatIsGoneIsDropped) {
  start(true, true);
  ASSERT_TRUE(f.service.wait_lines(3));
  controller.reset();
  f.settle();
  EXPECT_TRUE(tray->updates.empty());
}

}  // namespace
}  // namespace kesp::ui::controller
