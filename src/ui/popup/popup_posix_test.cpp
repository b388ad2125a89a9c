#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "ui/controller/controller.hpp"
#include "ui/controller/testing/fakes.hpp"
#include "ui/popup/popup.hpp"
#include "ui/runtime/testing/state_fixture_posix.hpp"

namespace kesp::ui::popup {
namespace {

namespace api = core::api;
using runtime::testing::StateFixture;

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

  popup.decision_failed(notification('1').id, "kesp service is not reachable");
  popup.set_notifications(list("12"));
  EXPECT_EQ(popup.message().toStdString(), "kesp service is not reachable");
  popup.showNext();
  EXPECT_EQ(popup.message().toStdString(), "");

  Popup one(list("1"), nullptr);
  EXPECT_EQ(one.counter().toStdString(), "");  // no counter for one
  Popup none({}, nullptr);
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
  f.service.set("notifications.list", core::json::to_text(listed));
  controller::testing::FakeHost host;
  controller::Controller::Setup setup;
  setup.bridge = f.bridge;
  setup.tray = std::unexpected(std::string("none"));
  setup.host = &host;
  setup.services = f.services;
  auto controller = std::make_unique<controller::Controller>(std::move(setup));
  f.settle();
  ASSERT_TRUE(controller->popup_window());

  Popup popup(list("12"), f.services.dispatcher);
  popup.hideAll();
  EXPECT_TRUE(controller->hidden_ids().empty());  // not inside the click
  f.settle();
  EXPECT_EQ(controller->hidden_ids().size(), 2u);
  EXPECT_TRUE(controller->hidden_ids().contains(notification('1').id));
  EXPECT_TRUE(controller->hidden_ids().contains(notification('2').id));
  // The third is still to be shown: the popup stays, with only it.
  ASSERT_TRUE(controller->popup_window());
  auto* shown =
      dynamic_cast<controller::testing::FakePopup*>(host.popup(*controller->popup_window()));
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->lists.back(), list("3"));

  controller.reset();
  popup.hideAll();
  f.settle();  // dropped without a Controller
}

}  // namespace
}  // namespace kesp::ui::popup
