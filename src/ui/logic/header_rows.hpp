// What the header strip, its status popover, its two menus and the system page show, worked out
// from the window's state as plain values: the views only lay these out. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/enums.hpp"
#include "core/model/profile_state.hpp"
#include "core/time/timestamp.hpp"
#include "ui/logic/status_text.hpp"
#include "ui/service/service.hpp"
#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::ui::logic {

// The pipe names an elevated run may carry after "--pipe": [A-Za-z0-9._-]{1,200}.
[[nodiscard]] bool safe_pipe_name(std::string_view pipe);

// The repair the window offers for the state of the Windows service.
struct ServiceFix {
  std::string hint;               // "The kesp service is stopped."
  std::string label;              // "Start service"
  std::vector<std::string> args;  // "service" and the action

  friend bool operator==(const ServiceFix&, const ServiceFix&) = default;
};
[[nodiscard]] ServiceFix service_fix(const std::optional<service::QueryAnswer>& state);

// "all traffic blocked, even programs with an allow rule" …; none: "kesp does not change …".
[[nodiscard]] std::string_view profile_description(std::optional<core::model::Profile> p);
// "High – all traffic blocked, even programs with an allow rule".
[[nodiscard]] std::string profile_tooltip(core::model::Profile p);
// "profile-high" …
[[nodiscard]] std::string profile_button_id(core::model::Profile p);

// The colour roles of the texts below.
enum class Tone : std::uint8_t { Foreground, Muted, Success, Warning, Danger };

// One line of a popover row's value: plain (value text size), or a small line (0.75 rem), or a
// detail at 0.875 rem.
struct RowLine {
  enum class Size : std::uint8_t { Plain, Small, Detail };
  std::string text;
  Tone tone = Tone::Foreground;
  Size size = Size::Plain;

  friend bool operator==(const RowLine&, const RowLine&) = default;
};

// What a popover button does when clicked.
enum class PopoverAction : std::uint8_t {
  FixService,
  ShowSystem,
  Enable,
  ReleaseProfile,
  SetNotifications,  // to `value`
  ShowBlocked,
  SetLearning,  // to `value`, for `hours` when set
  SetGuard,     // to `value`
  ShowReviews,
  ShowAlerts,
};

struct RowButton {
  std::string id;
  std::string label;
  std::string tooltip;
  bool enabled = true;
  PopoverAction action = PopoverAction::ShowSystem;
  bool value = false;  // taken when the row was made: the opposite of what it shows
  std::optional<std::uint32_t> hours;

  friend bool operator==(const RowButton&, const RowButton&) = default;
};

struct PopoverRow {
  std::string caption;
  std::vector<RowLine> lines;
  std::optional<std::string> command;  // shown in a command box under the lines
  std::vector<RowButton> buttons;

  friend bool operator==(const PopoverRow&, const PopoverRow&) = default;
};

// What the header hands its popover when it draws.
struct PopoverInput {
  HeaderStatus status;
  std::string pipe;
  ServiceFix fix;
  bool admin_available = false;  // kesp beside kesp-ui and no elevated run going on
  Timestamp now;
};

// The rows of the popover's body for every kind of status.
[[nodiscard]] std::vector<PopoverRow> popover_rows(const PopoverInput& in);

// One entry of the header's menus: a label that cannot be clicked, a submenu, or an item that
// sets `profile` (for `minutes` when set).
struct MenuEntry {
  enum class Kind : std::uint8_t { Label, Submenu, Item };
  Kind kind = Kind::Item;
  std::string text;
  bool enabled = true;
  core::model::Profile profile = core::model::Profile::High;
  std::optional<std::uint32_t> minutes;
  std::vector<MenuEntry> children;  // a submenu's items

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The right-click menu of the profile switch: "For a while, then back to {}" and a submenu per
// other profile with "15 minutes", "1 hour", "4 hours".
[[nodiscard]] std::vector<MenuEntry> profile_time_menu(std::optional<core::model::Profile> current,
                                                       std::optional<core::model::Profile> back,
                                                       bool enabled);
// The menu of the profile-return button: "Return to {} now", "Keep {}".
[[nodiscard]] std::vector<MenuEntry> profile_return_menu(core::model::Profile to,
                                                         core::model::Profile current,
                                                         bool enabled);

// ---- the system page

enum class McpLevel : std::uint8_t { Off, Read, Write };

// A button of the system page with the elevated run it starts.
struct AdminButton {
  std::string id;
  std::string label;
  std::string tooltip;
  bool enabled = false;
  bool selected = false;  // the current start type or access level: a click does nothing
  std::vector<std::string> args;
  std::string run_label;  // names the run in messages
  std::string done_text;  // the success sentence

  friend bool operator==(const AdminButton&, const AdminButton&) = default;
};

struct SystemInput {
  std::optional<service::QueryAnswer> service;
  // The last status when it was a reply: the MCP levels.
  std::optional<core::api::StatusResult> status;
  std::optional<std::string> server_version;
  std::string pipe;
  std::optional<std::string> admin_running;
  bool cli_found = false;
  std::optional<std::string> server_path;  // kesp-mcp's
  bool server_present = false;
  // The registrations of the last check (Claude Code's, then Claude Desktop's), none before.
  std::optional<windows::mcp_setup::McpClientStatus> claude_code;
  std::optional<windows::mcp_setup::McpClientStatus> claude_desktop;
  bool checking_clients = false;
  bool changing_client = false;
};

// The card of one AI client on the system page.
struct ClientCard {
  std::string id;  // "client-code", "client-desktop"
  std::string label;
  std::string state;
  bool registered = false;
  std::string add_label;  // "Add", "Update"
  bool add_enabled = false;
  std::string add_tooltip;
  bool remove_enabled = false;
  std::optional<std::string> note;

  friend bool operator==(const ClientCard&, const ClientCard&) = default;
};

struct SystemView {
  bool development = false;
  std::optional<std::string> development_warning;
  std::string state;
  Tone state_tone = Tone::Foreground;
  std::optional<std::string> start_type;
  std::optional<std::string> program;
  std::string version;
  bool actions_block = false;  // the actions row or the missing-kesp warning
  std::optional<std::string> cli_missing;
  std::vector<AdminButton> service_buttons;
  bool type_buttons_shown = false;
  std::vector<AdminButton> type_buttons;
  std::optional<std::string> waiting;  // "{}: waiting for the Windows prompt or the command…"
  std::vector<AdminButton> access_buttons;
  std::string access_text;
  std::optional<std::string> server_missing;
  std::string command;
  std::string json_entry;
  std::vector<ClientCard> cards;
  bool clients_refresh_enabled = false;
};

[[nodiscard]] SystemView system_view(const SystemInput& in);

}  // namespace kesp::ui::logic
