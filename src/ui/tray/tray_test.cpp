// The tray over a fake facility: the menu it builds, what each state shows, and the commands
// its clicks give.
#include "ui/tray/tray.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/icon_render/icon_render.hpp"
#include "ui/tray/testing/fake_facility.hpp"

namespace kesp::ui::tray {
namespace {

using controller::TrayCommand;
using controller::TrayState;
using core::model::Profile;
using testing::FakeEntry;
using testing::FakeFacility;
using testing::FakeTrayState;

// In the order of the enum's values, so index i here also serves kNames, kProfileTexts and,
// shifted by one, kProfileTints.
constexpr std::array<Profile, 4> kAll = {Profile::High, Profile::Medium, Profile::Low,
                                         Profile::Off};
// Spelled out instead of joined from kProfileTexts, so a change to a name, a description or the
// dash between them fails the tests.
const std::array<std::string, 4> kItemTexts = {
    "High \u2013 all traffic blocked, even programs with an allow rule",
    "Medium \u2013 outbound only with an allow rule; blocked programs ask",
    "Low \u2013 all outbound allowed except block rules",
    "Off \u2013 firewall turned off",
};
// Serves as the expected submenu texts and as the profile part of the tooltips that reachable()
// makes.
const std::array<std::string, 4> kNames = {"High", "Medium", "Low", "Off"};

// A state as a running service would give it. The tooltip is composed here because the tray only
// copies it to the icon and the title; it never derives it from the other fields.
TrayState reachable(bool enabled, std::optional<Profile> profile, bool notifications = true,
                    bool learning = false, std::uint64_t open = 0) {
  TrayState s;
  s.tooltip = "kesp \u2013 " +
              (profile ? kNames[static_cast<std::size_t>(*profile)] : std::string("Not managed"));
  s.open_notifications = open;
  s.reachable = true;
  s.enabled = enabled;
  s.notifications_enabled = notifications;
  s.learning = learning;
  s.profile = profile;
  return s;
}

// Each test starts with a tray that create() has already updated once with the unreachable state.
// The tests act on it through `fake`, which the facility shares, and read the results back from
// there.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads the member at every call, so a test that assigns `size` changes the next
    // image drawn.
    auto made = Tray::create(std::make_unique<FakeFacility>(fake), [this] { return size; });
    ASSERT_TRUE(made) << made.error();
    tray = std::move(*made);
  }
  // Looks up by the text the entry was made with, so "kesp" still finds the title after an update
  // has replaced its visible text.
  FakeEntry* root(const std::string& text) { return fake->entry(text); }
  FakeEntry* timed(Profile p, const std::string& text) {
    // The parent has to be named: "15 minutes" exists once under each of the four profiles, and
    // the lookup returns the first match within one menu.
    FakeEntry* menu = fake->entry(kNames[static_cast<std::size_t>(p)], root("For a while")->id);
    return fake->entry(text, menu->id);
  }
  FakeEntry* profile_item(Profile p) { return root(kItemTexts[static_cast<std::size_t>(p)]); }
  // The state applied and the change count reset.
  void show(const TrayState& s) {
    // Has to precede the reset, because its own writes are counted too.
    tray->update(s);
    fake->changes = 0;
  }

  std::shared_ptr<FakeTrayState> fake = std::make_shared<FakeTrayState>();
  std::uint32_t size = 16;
  // Declared after `size`, so it is destroyed first and its size callback never outlives the
  // member it reads.
  std::unique_ptr<Tray> tray;
};

// Checks the specs passed to add(), then what the first update made of them. The two differ:
// Notifications is made checked and ends up unchecked.
TEST_F(TrayTest, TheMenuInItsOrderWithTheStatesItIsMadeWith) {
  struct Made {
    std::string menu;  // the parent's text, "" for the icon's menu
    EntryKind kind;
    std::string text;
    bool enabled;
    bool checked;
  };
  std::vector<Made> want = {
      {"", EntryKind::Item, "kesp", false, false},
      {"", EntryKind::Item, "Open kesp", true, false},
      {"", EntryKind::Separator, "", true, false},
  };
  for (const auto& text : kItemTexts)
    want.push_back({"", EntryKind::CheckItem, text, false, false});
  want.push_back({"", EntryKind::Submenu, "For a while", false, false});
  // Each submenu is followed directly by its three lengths, since build() fills one before adding
  // the next. The whole list has 30 entries: 8 up to "For a while", 16 for the profiles and 6
  // after them.
  for (const auto& name : kNames) {
    want.push_back({"For a while", EntryKind::Submenu, name, true, false});
    for (const char* t : {"15 minutes", "1 hour", "4 hours"})
      want.push_back({name, EntryKind::Item, t, true, false});
  }
  want.push_back({"", EntryKind::Item, "Give the firewall back (release profile)", false, false});
  want.push_back({"", EntryKind::Separator, "", true, false});
  want.push_back({"", EntryKind::CheckItem, "Notifications", false, true});
  want.push_back({"", EntryKind::CheckItem, "Learn: allow signed programs", false, false});
  want.push_back({"", EntryKind::Separator, "", true, false});
  want.push_back({"", EntryKind::Item, "Quit kesp-ui", true, false});

  // An ASSERT, because the loop below indexes the fake's entries by the length of `want`.
  ASSERT_EQ(fake->entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const FakeEntry& e = fake->entries[i];
    // Resolves the parent's id to its text, so the table above does not depend on how the fake
    // numbers its entries.
    const FakeEntry* parent = e.menu.empty() ? nullptr : fake->find(e.menu);
    EXPECT_EQ(parent ? parent->created.text : "", want[i].menu) << i;
    EXPECT_EQ(e.created.kind, want[i].kind) << i;
    // Compares `created`, which keeps the values from add(); `text`, `enabled` and `checked` have
    // been overwritten by the first update.
    EXPECT_EQ(e.created.text, want[i].text) << i;
    EXPECT_EQ(e.created.enabled, want[i].enabled) << i;
    EXPECT_EQ(e.created.checked, want[i].checked) << i;
  }
  // The first update set every entry from the unreachable state.
  EXPECT_TRUE(fake->shown);
  EXPECT_EQ(fake->tooltip, "kesp \u2013 service not reachable");
  EXPECT_EQ(root("kesp")->text, "kesp \u2013 service not reachable");
  EXPECT_FALSE(root("Notifications")->checked);
  ASSERT_TRUE(tray->last_state());
  // create() records the state it applied, so an update with the same unreachable state right
  // after it would write nothing.
  EXPECT_EQ(*tray->last_state(), Tray::initial_state());
}

// What one state shows, entry by entry.
struct Shown {
  // Compared through the pixels: the test renders an image with this tint and dot and expects the
  // same bytes.
  icon::Tint tint;
  bool dot = false;
  std::optional<Profile> checked_profile;
  bool service_items = false;  // the profile, Notifications and Learn items enabled
  bool timed = false;          // "For a while"
  // The submenu of the profile in force, which stays disabled even when "For a while" as a whole
  // is disabled too; empty when all four are enabled.
  std::optional<Profile> disabled_submenu;
  bool release = false;
  bool notifications_checked = false;
  bool learn_checked = false;
};

// Every case is applied over the same busy state, so an entry that update() forgot to write would
// keep the earlier value and fail.
TEST_F(TrayTest, EachStateShowsItsIconTooltipAndEntries) {
  struct Case {
    std::string name;
    TrayState state;
    Shown shown;
  };
  // The cases keep two conditions apart: `enabled` alone opens the profile, Notifications and
  // Learn items, while "For a while" and the release item also need a profile. "no profile,
  // enabled" shows the difference.
  const std::vector<Case> cases = {
      {"not reachable",
       Tray::initial_state(),
       {{0x8a, 0x8a, 0x8a}, false, std::nullopt, false, false, std::nullopt, false, false, false}},
      {"reachable, disabled, no profile",
       reachable(false, std::nullopt, true, true, 0),
       {{0x00, 0x67, 0xc0}, false, std::nullopt, false, false, std::nullopt, false, true, true}},
      {"reachable, disabled, Low",
       reachable(false, Profile::Low),
       {{0xca, 0x8a, 0x04}, false, Profile::Low, false, false, Profile::Low, false, true, false}},
      {"Medium for good with two notifications",
       reachable(true, Profile::Medium, true, false, 2),
       {{0x10, 0x7c, 0x10}, true, Profile::Medium, true, true, Profile::Medium, true, true, false}},
      {"no profile, enabled",
       reachable(true, std::nullopt, false, true),
       {{0x00, 0x67, 0xc0}, false, std::nullopt, true, false, std::nullopt, false, false, true}},
      {"High",
       reachable(true, Profile::High, false, false, 1),
       {{0xc4, 0x2b, 0x1c}, true, Profile::High, true, true, Profile::High, true, false, false}},
      {"Off",
       reachable(true, Profile::Off),
       {{0x44, 0x44, 0x44}, false, Profile::Off, true, true, Profile::Off, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // From a state with everything on and a dot, so nothing of it may stay.
    show(reachable(true, Profile::High, true, true, 7));
    tray->update(c.state);
    const Shown& w = c.shown;
    // An ASSERT, because the lines below dereference the image.
    ASSERT_TRUE(fake->image);
    EXPECT_EQ(fake->image->size, 16u);
    EXPECT_TRUE(fake->image->rgba == icon::render_straight(16, w.tint, w.dot));
    EXPECT_EQ(fake->tooltip, c.state.tooltip);
    EXPECT_EQ(root("kesp")->text, c.state.tooltip);
    for (Profile p : kAll) {
      // An empty checked_profile equals no profile, so these cases expect all four items
      // unchecked.
      EXPECT_EQ(profile_item(p)->checked, w.checked_profile == p);
      EXPECT_EQ(profile_item(p)->enabled, w.service_items);
      EXPECT_EQ(fake->entry(kNames[static_cast<std::size_t>(p)], root("For a while")->id)->enabled,
                w.disabled_submenu != p);
    }
    EXPECT_EQ(root("For a while")->enabled, w.timed);
    EXPECT_EQ(root("Give the firewall back (release profile)")->enabled, w.release);
    EXPECT_EQ(root("Notifications")->checked, w.notifications_checked);
    EXPECT_EQ(root("Notifications")->enabled, w.service_items);
    EXPECT_EQ(root("Learn: allow signed programs")->checked, w.learn_checked);
    EXPECT_EQ(root("Learn: allow signed programs")->enabled, w.service_items);
    // Only "Open kesp" and "Quit kesp-ui" work whatever the state.
    EXPECT_TRUE(root("Open kesp")->enabled);
    EXPECT_TRUE(root("Quit kesp-ui")->enabled);
    EXPECT_FALSE(root("kesp")->enabled);
  }
}

// The controller updates from every status, so equal states must cost no calls to the facility.
TEST_F(TrayTest, TheSameStateAgainChangesNothing) {
  const TrayState s = reachable(true, Profile::Medium, true, false, 1);
  show(s);
  for (int i = 0; i < 5; ++i) tray->update(s);
  EXPECT_EQ(fake->changes, 0u);
  // Differs in the tooltip alone, which is enough to make the states unequal; the title has to
  // follow it.
  TrayState other = s;
  other.tooltip += ", back to Low at 10:00";
  tray->update(other);
  EXPECT_GT(fake->changes, 0u);
  EXPECT_EQ(root("kesp")->text, other.tooltip);
}

// Clicks every kind of entry before one drain. Neighbouring commands all differ in kind or
// argument, so none is dropped as a repeat: 24 clicks give 21 commands, the other three being the
// title and two submenus.
TEST_F(TrayTest, EveryEntryGivesItsCommand) {
  show(reachable(true, Profile::Medium, true, false));
  std::vector<TrayCommand> want;
  fake->click(root("Open kesp"));
  want.push_back(TrayCommand::open());
  for (Profile p : kAll) {
    fake->click(profile_item(p));
    want.push_back(TrayCommand::set_profile(p));
    // The minutes are written out here, so a text paired with the wrong length in the tray's table
    // fails.
    for (auto [text, minutes] :
         {std::pair{"15 minutes", 15u}, {"1 hour", 60u}, {"4 hours", 240u}}) {
      fake->click(timed(p, text));
      want.push_back(TrayCommand::set_profile_for(p, minutes));
    }
  }
  fake->click(root("Give the firewall back (release profile)"));
  want.push_back(TrayCommand::release());
  fake->click(root("Notifications"));  // was checked: the click unchecks it
  want.push_back(TrayCommand::set_notifications(false));
  fake->click(root("Learn: allow signed programs"));
  want.push_back(TrayCommand::set_learning(true));
  // The title and the submenus give nothing.
  fake->click(root("kesp"));
  fake->click(root("For a while"));
  fake->click(fake->entry("Low", root("For a while")->id));
  fake->click(root("Quit kesp-ui"));
  want.push_back(TrayCommand::quit());
  EXPECT_EQ(tray->take_commands(), want);
  // The first call emptied the queues, so no choice is carried out twice.
  EXPECT_TRUE(tray->take_commands().empty());
}

TEST_F(TrayTest, ClicksOnTheIconOpenTheWindowOtherButtonsNothing) {
  using enum IconClick;
  // Only the release of the left button counts; the Other clicks around it leave a single Open.
  fake->clicks = {Other, LeftUp, Other};
  EXPECT_EQ(tray->take_commands(), std::vector<TrayCommand>{TrayCommand::open()});
  // A double click comes after the first click's release: one Open.
  fake->clicks = {LeftUp, LeftDouble};
  EXPECT_EQ(tray->take_commands(), std::vector<TrayCommand>{TrayCommand::open()});
  fake->clicks = {Other};
  EXPECT_TRUE(tray->take_commands().empty());
  // The icon's clicks come before the menu's choices.
  fake->click(root("Quit kesp-ui"));
  // Set after the menu click, yet Open is expected first: take_commands() drains the icon's queue
  // before the menu's, whatever the order in time.
  fake->clicks = {LeftUp};
  EXPECT_EQ(tray->take_commands(),
            (std::vector<TrayCommand>{TrayCommand::open(), TrayCommand::quit()}));
}

// Repeats are dropped only when they are neighbours with equal arguments, which the three parts
// below check in turn.
TEST_F(TrayTest, TwoClicksInOneTickGiveOneCommandOnlyARepeatIsDropped) {
  show(reachable(true, Profile::Medium, true, false));
  // Both events read the check state as it is when they are drained: checked again.
  fake->click(root("Notifications"));
  // The mark goes from checked to unchecked and back, so both events read true and give the same
  // command, of which one is kept.
  fake->click(root("Notifications"));
  EXPECT_EQ(tray->take_commands(), std::vector<TrayCommand>{TrayCommand::set_notifications(true)});
  fake->click(root("Open kesp"));
  fake->click(root("Open kesp"));
  EXPECT_EQ(tray->take_commands(), std::vector<TrayCommand>{TrayCommand::open()});
  // Not next to each other: both stay; another argument is another command.
  fake->click(root("Open kesp"));
  fake->click(root("Quit kesp-ui"));
  // The same command as two clicks before, kept because Quit lies between them.
  fake->click(root("Open kesp"));
  fake->click(timed(Profile::Low, "1 hour"));
  // Same profile and kind as the click before, but 240 minutes instead of 60, so it is not a
  // repeat.
  fake->click(timed(Profile::Low, "4 hours"));
  EXPECT_EQ(tray->take_commands(),
            (std::vector<TrayCommand>{TrayCommand::open(), TrayCommand::quit(), TrayCommand::open(),
                                      TrayCommand::set_profile_for(Profile::Low, 60),
                                      TrayCommand::set_profile_for(Profile::Low, 240)}));
}

// A native check item changes its mark on a click before the service has agreed. Clearing the last
// state lets an unchanged status undo that; without it update() would return early and the wrong
// mark would stay.
TEST_F(TrayTest, AClickOnACheckOrProfileEntryMakesTheNextUpdateApplyEverythingAgain) {
  const TrayState s = reachable(true, Profile::Medium, true, false);
  show(s);
  // Open, Release and Quit change no check mark: the same state stays applied.
  fake->click(root("Open kesp"));
  fake->click(root("Give the firewall back (release profile)"));
  fake->click(root("Quit kesp-ui"));
  (void)tray->take_commands();
  // An equal state after commands that left last_state_ in place, so the early return is taken and
  // no change is counted.
  tray->update(s);
  EXPECT_EQ(fake->changes, 0u);

  // The service refuses learning: the next status brings the mark back.
  fake->click(root("Learn: allow signed programs"));
  // The fake has toggled the mark by itself, as a native menu does; the tray has written nothing
  // yet.
  EXPECT_TRUE(root("Learn: allow signed programs")->checked);
  EXPECT_EQ(tray->take_commands(), std::vector<TrayCommand>{TrayCommand::set_learning(true)});
  // Cleared by take_commands(), not by the click, so the commands must be drained before the next
  // update for the mark to be restored.
  EXPECT_FALSE(tray->last_state());
  tray->update(s);
  EXPECT_FALSE(root("Learn: allow signed programs")->checked);

  // A profile chosen for a while, or for good, is shown as the service reports it.
  for (FakeEntry* e : {timed(Profile::High, "15 minutes"), profile_item(Profile::Low)}) {
    fake->changes = 0;
    fake->click(e);
    (void)tray->take_commands();
    tray->update(s);
    EXPECT_GT(fake->changes, 0u);
    // The state still says Medium, so its mark is back even after a click on Low, and the timed
    // choice has moved no mark.
    EXPECT_TRUE(profile_item(Profile::Medium)->checked);
  }
}

// Size is asked for only when an image is drawn, and an image is drawn only when a state is
// applied.
TEST_F(TrayTest, TheIconFollowsTheDisplayScalingAtTheNextChange) {
  const TrayState s = reachable(true, Profile::Low);
  show(s);
  size = 20;
  tray->update(s);
  // The equal state returned before asking for the size, so the 16 pixel image is still shown.
  EXPECT_EQ(fake->image->size, 16u);
  tray->update(reachable(true, Profile::High));
  ASSERT_TRUE(fake->image);
  EXPECT_EQ(fake->image->size, 20u);
  // Four bytes for each of the 400 pixels, 1600 in all.
  EXPECT_EQ(fake->image->rgba.size(), 20u * 20u * 4u);
}

// Covers the two places where create() can fail and checks that the facility's own error text
// comes back unchanged.
TEST(TrayCreate, AnEntryOrTheIconThatCannotBeMadeFailsTheTray) {
  auto no_menu = std::make_shared<FakeTrayState>();
  // An entry near the end of the menu, so the failure arrives after most entries were added;
  // show() must still not be reached.
  no_menu->fail_add_at = "Notifications";
  auto made = Tray::create(std::make_unique<FakeFacility>(no_menu));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no menu");
  EXPECT_FALSE(no_menu->shown);

  auto no_icon = std::make_shared<FakeTrayState>();
  // Here the whole menu is built and only the icon fails, so the error takes the second way out of
  // create().
  no_icon->fail_show = "no system tray";
  made = Tray::create(std::make_unique<FakeFacility>(no_icon));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no system tray");
}

// The tray's own tint table and the icon library's function must agree, since the tray draws from
// the table and never calls tray_tint().
TEST(TrayTables, TheTintsAreTheIconsTrayTints) {
  EXPECT_EQ(kProfileTints[0], icon::tray_tint(true, std::nullopt));
  // Slot 0 is the tint without a profile, so profile i sits at i + 1. The loop also ties the order
  // of kProfileTexts to the enum's order.
  for (std::size_t i = 0; i < kAll.size(); ++i) {
    EXPECT_EQ(kProfileTints[i + 1], icon::tray_tint(true, kAll[i]));
    // Being unreachable wins over the profile, so all four give the same tint.
    EXPECT_EQ(icon::tray_tint(false, kAll[i]), kUnreachableTint);
    EXPECT_EQ(kProfileTexts[i].name, kNames[i]);
  }
  // The image is drawn at the size asked for, grey without a dot while unreachable.
  TrayState s = Tray::initial_state();
  s.open_notifications = 3;
  // This overload is static and takes the size directly, so it needs neither a tray nor a
  // facility.
  const auto image = Tray::icon_for(s, 24);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size, 24u);
  EXPECT_TRUE(image->rgba == icon::render_straight(24, kUnreachableTint, true));
  // A size of 0 gives no image at all, not one with empty pixels.
  EXPECT_FALSE(Tray::icon_for(s, 0));
}

}  // namespace
}  // namespace kesp::ui::tray
