// The tray icon and its menu: the icon's colour follows the service and the profile, a dot shows
// waiting notifications, the tooltip (also the menu's first line) says the same in words, and
// the menu opens the main window, switches the profile (for good or for a while), gives the
// firewall back, switches notifications and learning, and quits. The Controller updates it from
// every status and takes its choices at every tick, on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/enums.hpp"
#include "ui/controller/ports.hpp"
#include "ui/icon/icon.hpp"
#include "ui/tray/facility.hpp"

namespace kesp::ui::tray {

struct ProfileText {
  std::string_view name;
  std::string_view description;
};

// By profile: High, Medium, Low, Off.
inline constexpr std::array<ProfileText, 4> kProfileTexts = {{
    {"High", "all traffic blocked, even programs with an allow rule"},
    {"Medium", "outbound only with an allow rule; blocked programs ask"},
    {"Low", "all outbound allowed except block rules"},
    {"Off", "firewall turned off"},
}};

// The bricks' tint while the service answers: without a profile, then High, Medium, Low, Off.
// While it does not, kUnreachableTint whatever the profile.
inline constexpr std::array<icon::Tint, 5> kProfileTints = {{
    {0x00, 0x67, 0xc0},
    {0xc4, 0x2b, 0x1c},
    {0x10, 0x7c, 0x10},
    {0xca, 0x8a, 0x04},
    {0x44, 0x44, 0x44},
}};
inline constexpr icon::Tint kUnreachableTint = {0x8a, 0x8a, 0x8a};

class Tray final : public controller::TrayPort {
 public:
  // The icon's size in pixels, asked anew for every image.
  using IconSize = std::function<std::uint32_t()>;

  // Builds the menu, shows the icon in the state of an unreachable service and applies that
  // state to every entry; the facility's error when the menu or the icon cannot be made.
  [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(
      std::unique_ptr<TrayFacility> facility, IconSize icon_size = icon::tray_icon_size);
  ~Tray() override;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Applies a state that differs from the last one applied; an equal one changes nothing.
  void update(const controller::TrayState& state) override;
  // The clicks and menu choices since the last call, in order, a repeat of the command just
  // before dropped.
  std::vector<controller::TrayCommand> take_commands() override;

  // The icon's pixels for a state at the size for the user's display scaling; none when they
  // cannot be made.
  [[nodiscard]] static std::optional<TrayImage> icon_for(const controller::TrayState& state);
  [[nodiscard]] static std::optional<TrayImage> icon_for(const controller::TrayState& state,
                                                         std::uint32_t size);

  // The state an unreachable service shows: the tray's state before the first status.
  [[nodiscard]] static controller::TrayState initial_state();

  [[nodiscard]] const std::optional<controller::TrayState>& last_state() const {
    return last_state_;
  }

 private:
  struct TimedEntry {
    std::uint32_t minutes = 0;
    EntryId item;
  };
  struct TimedMenu {
    core::model::Profile profile = core::model::Profile::High;
    EntryId submenu;
    std::array<TimedEntry, 3> entries;
  };

  Tray(std::unique_ptr<TrayFacility> facility, IconSize icon_size);
  std::expected<void, std::string> build();

  std::unique_ptr<TrayFacility> facility_;
  IconSize icon_size_;
  std::array<std::pair<core::model::Profile, EntryId>, 4> profile_items_;
  std::array<TimedMenu, 4> timed_menus_;
  std::optional<controller::TrayState> last_state_;
  EntryId title_item_;
  EntryId open_item_;
  EntryId timed_item_;
  EntryId release_item_;
  EntryId notifications_item_;
  EntryId learn_item_;
  EntryId quit_item_;
};

// The tray of this desktop through Qt (QSystemTrayIcon and a native QMenu), or why there is
// none: no QApplication, or no system tray (offscreen and under Xvfb there is none).
[[nodiscard]] std::expected<std::unique_ptr<controller::TrayPort>, std::string> make_tray();

}  // namespace kesp::ui::tray
