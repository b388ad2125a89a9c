/*
 * Builds the tray menu through a facility, shows the controller's state on it and turns clicks
 * into commands. create() makes the entries, shows the icon and applies the unreachable state, so
 * a Tray it hands out has its entry ids and a last applied state. From then on update() writes a
 * state only when it differs from the last one, and take_commands() drains the facility's queues
 * and matches ids to commands. The two meet in last_state_: a check, profile or timed choice
 * clears it, so the next update() writes everything again even for an equal state.
 */
#include "ui/tray/tray.hpp"

#include <utility>

#include "ui/icon_render/icon_render.hpp"
#include "ui/logic/status_text.hpp"

namespace kesp::ui::tray {

namespace {

using controller::TrayCommand;
using controller::TrayState;
using core::model::Profile;

// Gives both the order in the menu and the slot order of profile_items_ and timed_menus_, whose
// sizes must match this one.
constexpr std::array<Profile, 4> kProfiles = {Profile::High, Profile::Medium, Profile::Low,
                                              Profile::Off};

struct Timed {
  std::uint32_t minutes;
  std::string_view text;
};
// One length for each slot of TimedMenu::entries; the minutes go into the command, the text only
// into the menu.
constexpr std::array<Timed, 3> kTimes = {{{15, "15 minutes"}, {60, "1 hour"}, {240, "4 hours"}}};

// Indexes by the enum's numeric value, so High, Medium, Low and Off must be 0 to 3 in that order.
const ProfileText& text_of(Profile p) { return kProfileTexts[static_cast<std::size_t>(p)]; }

// The name, an en dash and the description.
std::string profile_item_text(Profile p) {
  std::string text(text_of(p).name);
  text += " \u2013 ";
  text += text_of(p).description;
  return text;
}

}  // namespace

Tray::Tray(std::unique_ptr<TrayFacility> facility, IconSize icon_size)
    : facility_(std::move(facility)), icon_size_(std::move(icon_size)) {}

Tray::~Tray() = default;

TrayState Tray::initial_state() {
  TrayState state;
  state.tooltip = logic::tray_tooltip(std::nullopt, core::time::Timestamp{});
  return state;
}

// Entries appear in the order they are added, and the first failure ends the build with that
// entry's error.
std::expected<void, std::string> Tray::build() {
  TrayFacility& f = *facility_;
  // Fills `out` only on success; the id stored there is how update() and take_commands() name the
  // entry later.
  const auto item = [&](const EntryId& menu, EntryKind kind, std::string_view text, bool enabled,
                        bool checked, EntryId& out) -> std::expected<void, std::string> {
    auto id = f.add(menu, EntrySpec{kind, std::string(text), enabled, checked});
    if (!id) return std::unexpected(std::move(id.error()));
    out = std::move(*id);
    return {};
  };
  const auto separator = [&]() -> std::expected<void, std::string> {
    // The id is dropped because no state is ever applied to a separator.
    auto id = f.add(kRootMenu, EntrySpec{EntryKind::Separator, {}, true, false});
    if (!id) return std::unexpected(std::move(id.error()));
    return {};
  };

  // The states until the first update, which sets every one from the initial state.
  if (auto r = item(kRootMenu, EntryKind::Item, "kesp", false, false, title_item_); !r) return r;
  if (auto r = item(kRootMenu, EntryKind::Item, "Open kesp", true, false, open_item_); !r) {
    return r;
  }
  if (auto r = separator(); !r) return r;
  for (std::size_t i = 0; i < kProfiles.size(); ++i) {
    profile_items_[i].first = kProfiles[i];
    if (auto r = item(kRootMenu, EntryKind::CheckItem, profile_item_text(kProfiles[i]), false,
                      false, profile_items_[i].second);
        !r) {
      return r;
    }
  }
  // Must be added before the profile submenus below, which need its id as their parent.
  if (auto r = item(kRootMenu, EntryKind::Submenu, "For a while", false, false, timed_item_); !r) {
    return r;
  }
  for (std::size_t i = 0; i < kProfiles.size(); ++i) {
    TimedMenu& menu = timed_menus_[i];
    menu.profile = kProfiles[i];
    if (auto r = item(timed_item_, EntryKind::Submenu, text_of(kProfiles[i]).name, true, false,
                      menu.submenu);
        !r) {
      return r;
    }
    for (std::size_t t = 0; t < kTimes.size(); ++t) {
      menu.entries[t].minutes = kTimes[t].minutes;
      if (auto r = item(menu.submenu, EntryKind::Item, kTimes[t].text, true, false,
                        menu.entries[t].item);
          !r) {
        return r;
      }
    }
  }
  if (auto r = item(kRootMenu, EntryKind::Item, "Give the firewall back (release profile)", false,
                    false, release_item_);
      !r) {
    return r;
  }
  if (auto r = separator(); !r) return r;
  if (auto r =
          item(kRootMenu, EntryKind::CheckItem, "Notifications", false, true, notifications_item_);
      !r) {
    return r;
  }
  if (auto r = item(kRootMenu, EntryKind::CheckItem, "Learn: allow signed programs", false, false,
                    learn_item_);
      !r) {
    return r;
  }
  if (auto r = separator(); !r) return r;
  return item(kRootMenu, EntryKind::Item, "Quit kesp-ui", true, false, quit_item_);
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    std::unique_ptr<TrayFacility> facility, IconSize icon_size) {
  // Uses new because the constructor is private, out of reach of std::make_unique.
  std::unique_ptr<Tray> tray(new Tray(std::move(facility), std::move(icon_size)));
  // Comes before show(), so a menu that cannot be made never puts an icon on the screen.
  if (auto built = tray->build(); !built) return std::unexpected(std::move(built.error()));
  const TrayState initial = initial_state();
  if (auto shown = tray->facility_->show(initial.tooltip, icon_for(initial, tray->icon_size_()));
      !shown) {
    return std::unexpected(std::move(shown.error()));
  }
  // last_state_ is still empty here, so this update cannot be skipped as a repeat.
  tray->update(initial);
  return tray;
}

std::optional<TrayImage> Tray::icon_for(const TrayState& state) {
  return icon_for(state, icon::tray_icon_size());
}

std::optional<TrayImage> Tray::icon_for(const TrayState& state, std::uint32_t size) {
  if (size == 0) return std::nullopt;
  // Reachability is tested first, so a profile still in the state does not colour the icon. Slot 0
  // means no profile, hence the + 1: Low has value 2 and takes slot 3.
  const icon::Tint tint = !state.reachable ? kUnreachableTint
                          : state.profile
                              ? kProfileTints[static_cast<std::size_t>(*state.profile) + 1]
                              : kProfileTints[0];
  // The dot depends on the count alone, not on reachability or profile.
  TrayImage image{size, icon::render_straight(size, tint, state.open_notifications != 0)};
  // Four bytes a pixel: size 16 needs 1024 bytes, and a rendering of another length gives no
  // image.
  if (image.rgba.size() != std::size_t{size} * size * 4) return std::nullopt;
  return image;
}

void Tray::update(const TrayState& state) {
  // The icon size is not compared, so a new display scaling shows only with the next state
  // applied.
  if (last_state_ && *last_state_ == state) return;
  TrayFacility& f = *facility_;
  f.set_image(icon_for(state, icon_size_()));
  f.set_tooltip(state.tooltip);
  f.set_text(title_item_, state.tooltip);
  for (const auto& [profile, entry] : profile_items_) {
    // An empty profile equals none of the four, so without a profile no item is checked.
    f.set_checked(entry, state.profile == profile);
    f.set_enabled(entry, state.enabled);
  }
  f.set_enabled(timed_item_, state.profile.has_value() && state.enabled);
  for (const TimedMenu& menu : timed_menus_) {
    // Only the current profile's submenu is disabled; without a profile all four are enabled, but
    // their parent is not.
    f.set_enabled(menu.submenu, state.profile != menu.profile);
  }
  f.set_enabled(release_item_, state.profile.has_value() && state.enabled);
  f.set_checked(notifications_item_, state.notifications_enabled);
  f.set_enabled(notifications_item_, state.enabled);
  f.set_checked(learn_item_, state.learning);
  f.set_enabled(learn_item_, state.enabled);
  last_state_ = state;
}

std::vector<TrayCommand> Tray::take_commands() {
  std::vector<TrayCommand> commands;
  for (IconClick click : facility_->take_clicks()) {
    // A double click can yield two Opens in a row, which the last loop merges into one.
    if (click == IconClick::LeftUp || click == IconClick::LeftDouble) {
      commands.push_back(TrayCommand::open());
    }
  }
  for (const EntryId& id : facility_->take_menu_events()) {
    // A click toggles a check mark by itself; only the service's answer may set it, so the next
    // update applies every state again.
    const auto resync = [&](TrayCommand command) {
      commands.push_back(command);
      last_state_.reset();
    };
    if (id == open_item_) {
      commands.push_back(TrayCommand::open());
    } else if (id == release_item_) {
      commands.push_back(TrayCommand::release());
    } else if (id == notifications_item_) {
      // The click has already toggled the mark, so it now holds the wanted value: a checked item
      // reads false.
      resync(TrayCommand::set_notifications(facility_->checked(id)));
    } else if (id == learn_item_) {
      resync(TrayCommand::set_learning(facility_->checked(id)));
    } else if (id == quit_item_) {
      commands.push_back(TrayCommand::quit());
    } else {
      // Ids that match nothing below, such as the title's or a submenu's, give no command.
      bool matched = false;
      for (const TimedMenu& menu : timed_menus_) {
        for (const TimedEntry& entry : menu.entries) {
          if (!matched && id == entry.item) {
            resync(TrayCommand::set_profile_for(menu.profile, entry.minutes));
            matched = true;
          }
        }
      }
      for (const auto& [profile, entry] : profile_items_) {
        if (!matched && id == entry) {
          resync(TrayCommand::set_profile(profile));
          matched = true;
        }
      }
    }
  }
  // Two clicks within one tick read the same check state: the second adds nothing.
  std::vector<TrayCommand> out;
  out.reserve(commands.size());
  for (const TrayCommand& c : commands) {
    // Compares only with the command kept last: Open, Open, Quit, Open becomes Open, Quit, Open.
    if (out.empty() || !(out.back() == c)) out.push_back(c);
  }
  return out;
}

}  // namespace kesp::ui::tray
