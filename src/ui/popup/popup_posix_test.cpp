/*
 * Tests the popup on two levels. Paging, list changes and texts run on a Popup with a null
 * dispatcher, since they post nothing. The actions run with a StateFixture, whose dispatcher holds
 * the posted steps until settle(), and mostly with a real Controller over a scripted service and a
 * fake window host. The Popup under test is built by the test itself and is not the one the
 * Controller opened, so the Controller's lists and answers do not reach it; the tests feed those
 * in by hand.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "ui/app/testing/kesp_app_host.hpp"
#include "ui/controller/controller.hpp"
#include "ui/controller/testing/fakes.hpp"
#include "ui/popup/popup.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::popup {
namespace {

namespace api = core::api;
using runtime::testing::StateFixture;

// One digit makes a whole notification: '1' gives the id 11111111-1111-4111-8111-111111111111,
// where the fixed 4 and 8 stand at the places of a UUID's version and variant. The digit has to be
// a hexadecimal one, as the parse result is used unchecked. The fixed times make two calls with
// the same digit compare equal.
api::Notification notification(char digit) {
  api::Notification n;
  const std::string id = std::string(8, digit) + "-" + std::string(4, digit) + "-4" +
                         std::string(3, digit) + "-8" + std::string(3, digit) + "-" +
                         std::string(12, digit);
  n.id = *core::uuid::Uuid::parse(id);
  n.program = std::string("C:\\Apps\\") + digit + ".exe";
  n.program_name = std::string(1, digit) + ".exe";
  n.first_time = core::time::Timestamp::from_unix(1'700'000'000);
  n.last_time = n.first_time;
  n.attempts = 1;
  return n;
}

// One notification per character, in the order of the string.
std::vector<api::Notification> list(const std::string& digits) {
  std::vector<api::Notification> out;
  for (char d : digits) out.push_back(notification(d));
  return out;
}

TEST(Popup, NewListKeepsTheShownNotificationOrTakesTheOneInItsPlace) {
  struct Case {
    const char* what;
    std::string before;
    std::size_t index;
    std::string after;
    std::size_t want;
  };
  // In "still listed, moved" the shown 2 is found at place 2 of the new list. In "the last one
  // went" 3 is not found, and its index 2 is cut to 1, the end of the shorter list. In "only
  // others" index 1 still fits, so the unrelated 5 shows.
  const Case cases[] = {
      {"still listed, moved", "123", 1, "0123", 2},
      {"still listed, first", "123", 2, "312", 0},
      {"decided: the next moves into its place", "123", 1, "13", 1},
      {"the last one went: the new last", "123", 2, "12", 1},
      {"all went", "123", 1, "", 0},
      {"from empty", "", 0, "45", 0},
      {"only others", "12", 1, "45", 1},
  };
  for (const Case& c : cases) {
    Popup popup(list(c.before), nullptr);
    // The index is reached by paging, as a user would; each start index lies inside its list, so
    // this does not wrap.
    for (std::size_t i = 0; i < c.index; ++i) popup.showNext();
    ASSERT_EQ(popup.index(), c.index) << c.what;
    popup.set_notifications(list(c.after));
    EXPECT_EQ(popup.index(), c.want) << c.what;
    EXPECT_EQ(popup.notifications(), list(c.after)) << c.what;
    EXPECT_EQ(popup.count(), static_cast<int>(c.after.size())) << c.what;
  }
}

TEST(Popup, PagingWrapsAndClearsTheMessageWhichANewListKeeps) {
  Popup popup(list("123"), nullptr);
  popup.showPrevious();
  EXPECT_EQ(popup.index(), 2u);
  EXPECT_EQ(popup.counter().toStdString(), "3 of 3");
  popup.showNext();
  EXPECT_EQ(popup.index(), 0u);

  // No decision was sent for this id, so there is no mark to clear and only the message is set.
  popup.decision_failed(notification('1').id, "kesp service is not reachable");
  // Notification 1 is still listed and shown; the message stays, because a new list does not touch
  // it.
  popup.set_notifications(list("12"));
  EXPECT_EQ(popup.message().toStdString(), "kesp service is not reachable");
  popup.showNext();
  EXPECT_EQ(popup.message().toStdString(), "");

  Popup one(list("1"), nullptr);
  EXPECT_EQ(one.counter().toStdString(), "");  // no counter for one
  Popup none({}, nullptr);
  // Paging an empty popup has to return early, before the index is taken modulo the count.
  none.showNext();
  EXPECT_EQ(none.index(), 0u);
  EXPECT_EQ(none.shown(), nullptr);
  EXPECT_EQ(none.program_path().toStdString(), "");
}

TEST(Popup, ShowsEveryProgramByItsPath) {
  Popup popup(list("12"), nullptr);
  ASSERT_EQ(popup.paths().size(), 2);
  EXPECT_EQ(popup.paths()[0].toStdString(), "C:\\Apps\\1.exe");
  EXPECT_EQ(popup.paths()[1].toStdString(), "C:\\Apps\\2.exe");
  EXPECT_EQ(popup.program_name().toStdString(), "1.exe");
}

// The close: every held id goes into the Controller's hidden set after the click's own event,
// and the Controller closes the popup; with the Controller gone nothing happens.
TEST(Popup, HideAllHidesEveryHeldNotificationThroughTheController) {
  StateFixture f;
  api::NotificationsListResult listed;
  listed.enabled = true;
  listed.available = true;
  listed.items = list("123");
  // Scripted before the Controller is built, so that its first load already gets the three
  // notifications.
  f.service.set("notifications.list", core::json::to_text(listed));
  app::testing::KespAppHost host;
  controller::Controller::Setup setup;
  setup.bridge = f.bridge;
  setup.tray = std::unexpected(std::string("none"));
  setup.host = &host;
  setup.services = f.services;
  auto controller = std::make_unique<controller::Controller>(std::move(setup));
  f.settle();
  // The Controller has opened a popup of its own; the rest of the test depends on it being there.
  ASSERT_TRUE(controller->popup_window());

  // A second popup holding only 1 and 2, so that 3 is left over and shows that just the held ids
  // are hidden.
  Popup popup(list("12"), f.services.dispatcher);
  popup.hideAll();
  EXPECT_TRUE(controller->hidden_ids().empty());  // not inside the click
  f.settle();
  EXPECT_EQ(controller->hidden_ids().size(), 2u);
  EXPECT_TRUE(controller->hidden_ids().contains(notification('1').id));
  EXPECT_TRUE(controller->hidden_ids().contains(notification('2').id));
  // The third is still to be shown: the popup stays, with only it.
  ASSERT_TRUE(controller->popup_window());
  // Looks up the popup the Controller opened through the host, which records each list it was fed;
  // the last one must be without the hidden ids.
  auto* shown =
      dynamic_cast<controller::testing::FakePopup*>(host.popup(*controller->popup_window()));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->lists.back(), list("3"));

  // The popup outlives the Controller here. The posted step finds no global Controller, and the
  // test passes by getting through settle() without a crash.
  controller.reset();
  popup.hideAll();
  f.settle();  // dropped without a Controller
}

// A controller with a fake host over the scripted service, listing `listed`.
struct Running {
  // The fixture must outlive this object, because the Controller works on its bridge and services;
  // the tests declare it first for that reason. The reply is scripted before the Controller
  // exists, and settle() lets the first load finish.
  explicit Running(StateFixture& f, const std::string& digits) {
    api::NotificationsListResult listed;
    listed.enabled = true;
    listed.available = true;
    listed.items = list(digits);
    f.service.set("notifications.list", core::json::to_text(listed));
    controller::Controller::Setup setup;
    setup.bridge = f.bridge;
    setup.tray = std::unexpected(std::string("none"));
    setup.host = &host;
    setup.services = f.services;
    setup.background = false;
    controller = std::make_unique<controller::Controller>(std::move(setup));
    f.settle();
  }
  // Declared before the Controller, and so destroyed after it: the Controller holds a pointer to
  // this host.
  app::testing::KespAppHost host;
  std::unique_ptr<controller::Controller> controller;
};

TEST(Popup, DecideSendsTheChosenDurationWithoutAServiceAfterTheClick) {
  StateFixture f;
  Running run(f, "123");
  f.service.set("notifications.decide", R"({"rule":null})");
  Popup popup(list("123"), f.services.dispatcher);
  EXPECT_EQ(popup.duration_index(), 0);
  // Place 2 in kDurations is "1 hour", which is expected as "1h" in the request below.
  popup.chooseDuration(2);
  popup.showNext();
  popup.set_notifications(list("1234"));  // the choice outlives a new list and paging
  EXPECT_EQ(popup.chosen_duration(), core::model::RuleDuration::OneHour);
  popup.decide(QStringLiteral("allow"));
  EXPECT_TRUE(popup.busy());
  EXPECT_EQ(f.service.count("notifications.decide"), 0u);  // not inside the click
  f.settle();
  ASSERT_EQ(f.service.count("notifications.decide"), 1u);
  const std::string id = notification('2').id.to_string();
  // The whole text is compared, so an added field such as a service would fail here, as would
  // another order of the keys.
  EXPECT_EQ(f.service.requests("notifications.decide").back().params,
            R"({"id":")" + id + R"(","decision":"allow","duration":"1h","reason":"via kesp-ui"})");

  const struct {
    const char* word;
    const char* wire;
    int duration;
    const char* sent;
  } cases[] = {{"block", "block", 0, "permanent"},
               {"ignore", "ignore", 1, "5m"},
               {"allow", "allow", 3, "until_restart"}};
  // No answer reaches this popup, so notification 2 stays shown and marked, and each round decides
  // it again with another word and duration.
  for (const auto& c : cases) {
    popup.chooseDuration(c.duration);
    popup.decide(QString::fromLatin1(c.word));
    f.settle();
    const std::string params = f.service.requests("notifications.decide").back().params;
    EXPECT_NE(params.find(std::string(R"("decision":")") + c.wire + "\""), std::string::npos)
        << params;
    EXPECT_NE(params.find(std::string(R"("duration":")") + c.sent + "\""), std::string::npos)
        << params;
  }
  // Neither call may change anything: the count stays at the first decision plus the three rounds,
  // and the duration at place 3 from the last round.
  popup.decide(QStringLiteral("maybe"));  // no such decision
  popup.chooseDuration(7);                // no such duration: the last choice stays
  f.settle();
  EXPECT_EQ(f.service.count("notifications.decide"), 4u);
  EXPECT_EQ(popup.duration_index(), 3);
}

// Two decisions at once: each answer takes away only its own busy mark.
TEST(Popup, EachDecisionInFlightKeepsItsOwnMark) {
  const auto one = notification('1').id;
  StateFixture f;
  // There is no Controller and settle() is not called, so the decisions stay queued and the test
  // plays the answers itself.
  Popup sending(list("123"), f.services.dispatcher);
  sending.decide(core::model::Decision::Allow);
  sending.showNext();
  EXPECT_FALSE(sending.busy());  // another notification's buttons are enabled
  sending.decide(core::model::Decision::Block);
  EXPECT_EQ(sending.deciding().size(), 2u);
  // The failure is for 1 while 2 is shown: its sentence appears, yet the shown notification stays
  // busy.
  sending.decision_failed(one, "kesp service is not reachable");
  EXPECT_TRUE(sending.busy());  // the second one's mark stays
  EXPECT_EQ(sending.message().toStdString(), "kesp service is not reachable");
  sending.showPrevious();
  EXPECT_FALSE(sending.busy());
  EXPECT_EQ(sending.message().toStdString(), "");  // paging clears it
  sending.showNext();
  // The mark of 1 was already cleared by the failure, so this erases nothing.
  sending.decision_done(one);  // an answer for another id changes nothing here
  EXPECT_TRUE(sending.busy());
  // Index 1 now shows 3, and as 2 is no longer listed, its mark is dropped although no answer came
  // for it.
  sending.set_notifications(list("13"));  // the second went: its mark goes with it
  EXPECT_TRUE(sending.deciding().empty());
  // Without a shown notification nothing is decided.
  Popup none({}, f.services.dispatcher);
  none.decide(core::model::Decision::Allow);
  EXPECT_TRUE(none.deciding().empty());
}

TEST(Popup, TextsOfTheShownNotification) {
  auto n = notification('1');
  n.program = "C:\\Tools\\app.exe";
  n.program_name = "app.exe";
  n.remote_address = "203.0.113.5";
  n.remote_port = 443;
  n.protocol = core::model::Protocol::tcp();
  // The attempts line measures from the last attempt to the current time, so the fixed time of
  // notification() would not read "just now".
  n.last_time = core::time::Timestamp::now();
  Popup popup({n}, nullptr);
  // The direction is left at its default here; the popup writes "Out" for whatever is not In.
  EXPECT_EQ(popup.endpoint().toStdString(), "Out 203.0.113.5:443 TCP");
  EXPECT_EQ(popup.attempts().toStdString(), "1 attempt · last just now");
  EXPECT_FALSE(popup.has_publisher());
  EXPECT_FALSE(popup.several_services());
  EXPECT_EQ(popup.services().toStdString(), "");

  n.direction = core::model::Direction::In;
  n.publisher = "Acme";
  n.services = {"A", "B"};
  n.program = "C:\\" + std::string(100, 'd') + "\\app.exe";
  // The same id with new contents: the notification stays shown and its texts follow the new list.
  popup.set_notifications({n});
  EXPECT_TRUE(popup.endpoint().startsWith("In 203.0.113.5:443"));
  EXPECT_EQ(popup.publisher().toStdString(), "Acme");
  EXPECT_TRUE(popup.several_services());
  EXPECT_EQ(popup.services().toStdString(), "Services: A, B");
  // Whole: the view cuts it to its width, keeping the file name.
  EXPECT_EQ(popup.program_path().toStdString(), n.program);
  EXPECT_EQ(Popup::duration_keys(), (QStringList{"permanent", "5 min", "1 hour", "until restart"}));
  EXPECT_EQ(Popup::duration_labels(),
            (QStringList{"Permanent", "5 min", "1 hour", "Until restart"}));
}

// The editor buttons: the notification is hidden from the popup, and the main window shows the
// editor's page with the editor open on the draft; a path without a folder does nothing.
TEST(Popup, OpenInEditorHidesTheNotificationAndOpensTheEditorOnIt) {
  StateFixture f;
  Running run(f, "12");
  ASSERT_TRUE(run.controller->popup_window());
  Popup popup(list("12"), f.services.dispatcher);
  popup.open_in_editor(app::EditorKind::Rule);
  // As with the other actions, nothing has reached the Controller before settle().
  EXPECT_TRUE(run.controller->hidden_ids().empty());
  f.settle();
  EXPECT_TRUE(run.controller->hidden_ids().contains(notification('1').id));
  ASSERT_TRUE(run.controller->main_window());
  app::KespApp* main = run.host.content(*run.controller->main_window());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page(), Page::Rules);
  ASSERT_TRUE(main->editor());
  EXPECT_EQ(main->editor()->kind, app::EditorKind::Rule);
  EXPECT_EQ(main->editor()->target,
            app::EditorTarget(app::RuleFromNotification{notification('1')}));
  EXPECT_EQ(f.service.count("notifications.decide"), 0u);  // nothing is sent

  // Notification 1 is hidden only in the Controller's set; this popup still holds both, so the
  // test pages to 2 itself.
  popup.showNext();
  popup.openInEditor(true);
  f.settle();
  EXPECT_EQ(main->page(), Page::Wildcards);
  EXPECT_EQ(main->editor()->target, app::EditorTarget(app::FolderWildcard{"C:\\Apps\\2.exe"}));
  // With 1 and 2 both hidden, the Controller has no notification left and closes its own popup.
  EXPECT_EQ(run.controller->hidden_ids().size(), 2u);
  EXPECT_FALSE(run.controller->popup_window());  // nothing left to show

  auto bare = notification('3');
  // Without a folder in the path there is no folder pattern, and the action returns before it
  // posts a step.
  bare.program = "x.exe";
  Popup other({bare}, f.services.dispatcher);
  other.openInEditor(true);
  f.settle();
  // This is the check that tells: the page below was already Wildcards from the step before.
  EXPECT_FALSE(run.controller->hidden_ids().contains(bare.id));
  EXPECT_EQ(main->page(), Page::Wildcards);
}

}  // namespace
}  // namespace kesp::ui::popup
