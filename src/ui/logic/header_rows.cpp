/*
 * Turns the service's status, the state of the Windows service and the MCP client registrations
 * into plain data for the window: popover rows, profile menus and the System page. Nothing here
 * runs a command or changes a setting; buttons and menu entries only carry an action, a value or
 * arguments for the caller to act on. The popover is built either from a status reply or from a
 * failure together with a suggested repair, while the System page combines several inputs that can
 * each be absent. No state is kept between calls: the current time and the flags for work in
 * progress come with the input.
 */
#include "ui/logic/header_rows.hpp"

#include <array>
#include <tuple>
#include <utility>
#include <variant>

#include "core/api/version.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "ui/logic/line_dot.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/service_hints.hpp"

namespace kesp::ui::logic {

namespace model = core::model;
using core::text::format;
using windows::service::ServiceState;
using windows::service::StartType;

namespace {

// The order in which profile_time_menu offers the profiles, from all traffic blocked to firewall
// off.
constexpr std::array<model::Profile, 4> kProfiles = {model::Profile::High, model::Profile::Medium,
                                                     model::Profile::Low, model::Profile::Off};

// The three line makers differ in size; only this one has a default tone, so small and detail make
// the caller choose.
RowLine plain(std::string text, Tone tone = Tone::Foreground) {
  return {std::move(text), tone, RowLine::Size::Plain};
}
RowLine small(std::string text, Tone tone) { return {std::move(text), tone, RowLine::Size::Small}; }
RowLine detail(std::string text, Tone tone) {
  return {std::move(text), tone, RowLine::Size::Detail};
}

// Fills only the common fields. A button that switches something gets its value, and hours if
// needed, from the caller before it is moved into a row.
RowButton button(std::string id, std::string label, bool enabled, PopoverAction action,
                 std::string tooltip = {}) {
  RowButton b;
  b.id = std::move(id);
  b.label = std::move(label);
  b.tooltip = std::move(tooltip);
  b.enabled = enabled;
  b.action = action;
  return b;
}

// Builds the rows for an answered status in display order. Every row is present whatever the reply
// holds, except "Last check", which needs a reconcile time. The enabled flag, held in on, greys
// the switches for notifications, learning and the guard; buttons that only open a page stay
// usable.
std::vector<PopoverRow> reply_rows(const core::api::StatusResult& s, const PopoverInput& in) {
  const bool on = s.enabled;
  std::vector<PopoverRow> rows;
  rows.push_back({"Service",
                  {plain(format("connected via pipe {}{}backend {}", safe_text(in.pipe), kDot,
                                safe_text(s.backend)))},
                  std::nullopt,
                  {}});
  if (s.enabled) {
    rows.push_back({"kesp", {plain("enabled")}, std::nullopt, {}});
  } else {
    // Enabling needs administrator rights, so the button follows admin_available; the row also
    // carries the command for use without the button.
    rows.push_back({"kesp",
                    {detail("disabled after a reset", Tone::Danger)},
                    std::string(kEnableCommand),
                    {button("popover-enable", "Run as administrator", in.admin_available,
                            PopoverAction::Enable)}});
  }

  PopoverRow profile{"Filter profile", {}, std::nullopt, {}};
  profile.lines.push_back(
      plain(format("{} \u2013 {}", s.profile ? profile_name(*s.profile) : "Not managed",
                   profile_description(s.profile))));
  // The conflict wins over "not applied yet", so at most one of these warnings shows. The second
  // also needs a managed profile, as without one there is nothing to apply.
  if (s.profile_conflict) {
    profile.lines.push_back(
        small("changed by another program: kesp stopped restoring it", Tone::Warning));
  } else if (s.profile && !s.profile_applied) {
    profile.lines.push_back(small("not applied yet", Tone::Warning));
  }
  if (s.profile_return) {
    profile.lines.push_back(small(profile_return_text(*s.profile_return, in.now), Tone::Muted));
  }
  // Only a managed profile can be given back. The button stays usable while kesp is disabled,
  // unlike the switches in the rows below.
  if (s.profile) {
    profile.buttons.push_back(button("profile-release", "Give the firewall back", true,
                                     PopoverAction::ReleaseProfile,
                                     "Restore the firewall settings saved before kesp managed "
                                     "them"));
  }
  rows.push_back(std::move(profile));

  PopoverRow notes{"Notifications", {}, std::nullopt, {}};
  const std::uint64_t n = s.open_notifications;
  // The off text wins over the count, but the Show button further down goes by the count alone, so
  // open notifications can still be reached while asking is off.
  if (!s.notifications_enabled) {
    notes.lines.push_back(plain("off: blocked programs without a rule do not ask"));
  } else if (n > 0) {
    notes.lines.push_back(plain(format("on{}{} waiting for a decision", kDot, n)));
  } else {
    notes.lines.push_back(plain("on: blocked programs without a rule ask"));
  }
  RowButton toggle =
      button("popover-notifications", s.notifications_enabled ? "Turn off" : "Turn on", on,
             PopoverAction::SetNotifications);
  // Value is the setting wanted, not the present one: with notifications on, the button sends
  // false.
  toggle.value = !s.notifications_enabled;
  notes.buttons.push_back(std::move(toggle));
  if (n > 0) {
    notes.buttons.push_back(
        button("popover-show-notifications", "Show", true, PopoverAction::ShowBlocked));
  }
  rows.push_back(std::move(notes));

  PopoverRow learning{"Learning", {plain(learning_text(s, in.now))}, std::nullopt, {}};
  if (s.learning) {
    // Leaves value at its default; the two buttons that start learning set it to true themselves.
    learning.buttons.push_back(
        button("popover-learning-off", "Turn off", on, PopoverAction::SetLearning));
  } else {
    RowButton start = button("popover-learning-on", "Turn on", on, PopoverAction::SetLearning,
                             "Signed programs get an allow rule without asking; unsigned ones "
                             "still ask");
    start.value = true;
    learning.buttons.push_back(std::move(start));
    RowButton days = button("popover-learning-3d", "For 3 days", on, PopoverAction::SetLearning,
                            "Learn for 72 hours, e.g. right after switching from another firewall");
    // Same action as "Turn on"; only hours tells the two apart. The 72 must agree with the label
    // and the tooltip: 3 days of 24 hours.
    days.value = true;
    days.hours = 72;
    learning.buttons.push_back(std::move(days));
  }
  rows.push_back(std::move(learning));

  // Pending reviews count only while the guard is on. With it off, a count above zero gives
  // neither the warning tone nor the Review button.
  const bool reviews = s.guard_enabled && s.guard_pending > 0;
  PopoverRow guard{"Rule guard",
                   {reviews ? detail(guard_text(s), Tone::Warning) : plain(guard_text(s))},
                   std::nullopt,
                   {}};
  RowButton guard_toggle =
      button("popover-guard", s.guard_enabled ? "Turn off" : "Turn on", on, PopoverAction::SetGuard,
             s.guard_enabled ? ""
                             : "Accept the current rules of other programs and report new or "
                               "changed ones");
  guard_toggle.value = !s.guard_enabled;
  guard.buttons.push_back(std::move(guard_toggle));
  if (reviews) {
    guard.buttons.push_back(
        button("popover-show-reviews", "Review", true, PopoverAction::ShowReviews));
  }
  rows.push_back(std::move(guard));

  // The placeholders without text between them take the separators, so the argument order matters:
  // managed count, dot, wildcard count, dot, derived count.
  PopoverRow rules{"Rules",
                   {plain(format("{} manual{}{}{}{} derived", s.counts.managed, kDot,
                                 plural(s.counts.wildcards, "wildcard"), kDot, s.counts.derived))},
                   std::nullopt,
                   {}};
  if (s.counts.derived_conflict > 0) {
    rules.lines.push_back(
        small(plural(s.counts.derived_conflict, "derived rule") + " in conflict", Tone::Warning));
  }
  rows.push_back(std::move(rules));

  rows.push_back({"Alerts",
                  {s.open_alerts == 0 ? plain("none open")
                                      : detail(plural(s.open_alerts, "open alert"), Tone::Warning)},
                  std::nullopt,
                  {button("popover-alerts", "Show alerts", true, PopoverAction::ShowAlerts)}});

  if (s.block_events.available) {
    rows.push_back({"Block events", {plain("recorded")}, std::nullopt, {}});
  } else {
    // The reason comes from the service, so it passes through safe_text before it is shown; a
    // reply without one reads "off (unknown reason)".
    const std::string reason =
        s.block_events.reason ? safe_text(*s.block_events.reason) : "unknown reason";
    rows.push_back({"Block events",
                    {detail(format("off ({})", reason), Tone::Warning),
                     small("New programs are only found by the file watcher. Enable the audit "
                           "policy in an elevated shell:",
                           Tone::Muted)},
                    std::string(kAuditPolicyCommand),
                    {}});
  }

  std::string watcher;
  if (!s.watcher.healthy) {
    rows.push_back(
        {"File watcher",
         {detail("problem: new programs are found by the periodic rescan only", Tone::Warning)},
         std::nullopt,
         {}});
  } else {
    // A healthy watcher without roots reads just "healthy", so a count of 0 folders does not
    // appear.
    const auto roots = s.watcher.roots.size();
    watcher =
        roots == 0 ? std::string("healthy") : format("healthy{}{}", kDot, plural(roots, "folder"));
    rows.push_back({"File watcher", {plain(std::move(watcher))}, std::nullopt, {}});
  }

  // Off is tested first, so a write flag that is still set while MCP is off has no effect on the
  // text. system_view derives its level in the same order; change both together.
  std::string mcp = !s.mcp_enabled        ? "off: kesp refuses its MCP server"
                    : s.mcp_write_enabled ? "agents may change rules"
                                          : "read-only for agents";
  rows.push_back({"MCP",
                  {plain(std::move(mcp))},
                  std::nullopt,
                  {button("popover-mcp", "Change", true, PopoverAction::ShowSystem,
                          "Access of AI agents and their registration: System page")}});

  if (s.last_reconcile) {
    rows.push_back(
        {"Last check", {plain(relative_time(*s.last_reconcile, in.now))}, std::nullopt, {}});
  }
  return rows;
}

}  // namespace

// Accepts 1 to 200 ASCII letters, digits, dots, underscores and hyphens; a blank, quote or
// backslash gives false. The spelled-out ranges do not depend on the locale, and bytes above 127
// fail them whether char is signed or not.
bool safe_pipe_name(std::string_view pipe) {
  if (pipe.empty() || pipe.size() > 200) return false;
  for (const char c : pipe) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Picks the sentence, the button label and the kesp arguments for getting an unreachable service
// back. The tests run from what is least known to most: no answer or a failed query, not
// installed, disabled, then the reported state.
ServiceFix service_fix(const std::optional<service::QueryAnswer>& state) {
  if (!state || std::holds_alternative<service::QueryFailed>(*state))
    return {"The kesp service is not reachable.", "Start service", {"service", "start"}};
  if (std::holds_alternative<service::NotInstalled>(*state)) {
    // The button beside it installs the service: the sentence names that command.
    return {"The kesp service is not installed (install it with 'kesp service install').",
            "Install service",
            {"service", "install"}};
  }
  // std::get throws when the answer holds another type, so this line relies on the two tests
  // above. A new kind of answer needs its own test before it.
  const auto& s = std::get<service::ServiceStatus>(*state);
  // Comes before the state because Windows does not start a disabled service: one that is both
  // disabled and stopped must get "service enable", not "service start".
  if (s.start_type == StartType::Disabled) {
    return {"The kesp service is disabled.", "Enable and start", {"service", "enable"}};
  }
  switch (s.state) {
    case ServiceState::Stopped:
      return {"The kesp service is stopped.", "Start service", {"service", "start"}};
    case ServiceState::StartPending:
    case ServiceState::StopPending:
    case ServiceState::ContinuePending:
    case ServiceState::PausePending:
      return {
          "The kesp service is starting or stopping.", "Restart service", {"service", "restart"}};
    // Paused is treated like running: the service exists and was started, so the pipe is what
    // fails. Both leave the switch for the answer below it, which also covers a state value not
    // listed here.
    case ServiceState::Running:
    case ServiceState::Paused:
      break;
  }
  return {"The kesp service runs, but its pipe does not answer.",
          "Restart service",
          {"service", "restart"}};
}

// No profile means that kesp leaves the firewall alone, which is not the same as Off. Off leaves
// the switch and is answered after it, so the function returns for every value, and one outside
// the four reads as Off. The views point to string literals and stay valid.
std::string_view profile_description(std::optional<model::Profile> p) {
  if (!p) return "kesp does not change firewall on/off or default actions";
  switch (*p) {
    case model::Profile::High:
      return "all traffic blocked, even programs with an allow rule";
    case model::Profile::Medium:
      return "outbound only with an allow rule; blocked programs ask";
    case model::Profile::Low:
      return "all outbound allowed except block rules";
    case model::Profile::Off:
      break;
  }
  return "firewall turned off";
}

std::string profile_tooltip(model::Profile p) {
  return format("{} \u2013 {}", profile_name(p), profile_description(p));
}

// Answers Off after the switch in the same way, so an unlisted value gives "profile-off".
std::string profile_button_id(model::Profile p) {
  switch (p) {
    case model::Profile::High:
      return "profile-high";
    case model::Profile::Medium:
      return "profile-medium";
    case model::Profile::Low:
      return "profile-low";
    case model::Profile::Off:
      break;
  }
  return "profile-off";
}

// Connecting gives one row without buttons, and a reply goes to reply_rows. What is left has to be
// StatusFailed, as std::get throws for anything else.
std::vector<PopoverRow> popover_rows(const PopoverInput& in) {
  if (std::holds_alternative<Connecting>(in.status)) {
    return {{"Service",
             {plain(format("connecting to pipe {}\u2026", safe_text(in.pipe)))},
             std::nullopt,
             {}}};
  }
  if (const auto* s = std::get_if<core::api::StatusResult>(&in.status)) return reply_rows(*s, in);
  // The title above already says that the service is not reachable: the row gives the reason.
  std::string_view reason = std::get<StatusFailed>(in.status).sentence;
  constexpr std::string_view kUnreachable = "Service not reachable: ";
  // Cuts the part the title already says: "Service not reachable: timeout" becomes "timeout". A
  // sentence with another beginning is shown whole.
  if (reason.starts_with(kUnreachable)) reason.remove_prefix(kUnreachable.size());
  PopoverRow row{"Service", {detail(std::string(reason), Tone::Danger)}, std::nullopt, {}};
  // The repair concerns the installed Windows service, so it is offered for the default pipe only.
  // On another pipe the row just says to start the development service, with no command or button.
  if (in.pipe == core::api::kDefaultPipeName) {
    row.lines.push_back(
        small(format("{} Fix it here or in an elevated shell:", in.fix.hint), Tone::Muted));
    row.command = command_text(in.fix.args);
    row.buttons.push_back(
        button("popover-service-fix", in.fix.label, in.admin_available, PopoverAction::FixService));
    row.buttons.push_back(button("popover-system", "System page", true, PopoverAction::ShowSystem));
  } else {
    row.lines.push_back(small(
        format("Start the development service on pipe {}.", safe_text(in.pipe)), Tone::Muted));
  }
  return {std::move(row)};
}

// Gives the menu for choosing a profile for a limited time. With Medium as both current and back,
// it holds a heading that names Medium, then submenus for High, Low and Off with three limits
// each. When no choice is possible, the menu is a single disabled label that says why; a missing
// profile is reported before a disabled kesp.
std::vector<MenuEntry> profile_time_menu(std::optional<model::Profile> current,
                                         std::optional<model::Profile> back, bool enabled) {
  auto label = [](std::string text) {
    MenuEntry e;
    e.kind = MenuEntry::Kind::Label;
    e.text = std::move(text);
    e.enabled = false;
    return e;
  };
  if (!current || !back) return {label("Choose a profile first; a time limit returns to it.")};
  if (!enabled) return {label("kesp is disabled.")};
  std::vector<MenuEntry> menu{label(format("For a while, then back to {}", profile_name(*back)))};
  // Text and minutes are written separately and must agree: "4 hours" is 4 × 60 = 240. Only the
  // minutes and the profile travel with the choice.
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 3> kLimits = {
      {{"15 minutes", 15}, {"1 hour", 60}, {"4 hours", 240}}};
  for (const model::Profile p : kProfiles) {
    if (p == *current) continue;
    MenuEntry sub;
    sub.kind = MenuEntry::Kind::Submenu;
    sub.text = std::string(profile_name(p));
    sub.profile = p;
    for (const auto& [text, minutes] : kLimits) {
      MenuEntry item;
      item.text = std::string(text);
      item.profile = p;
      item.minutes = minutes;
      sub.children.push_back(std::move(item));
    }
    menu.push_back(std::move(sub));
  }
  return menu;
}

// Both entries name a profile and leave minutes at its default: one names the profile to go back
// to, the other the one in force.
std::vector<MenuEntry> profile_return_menu(model::Profile to, model::Profile current,
                                           bool enabled) {
  MenuEntry back;
  back.text = format("Return to {} now", profile_name(to));
  back.profile = to;
  back.enabled = enabled;
  MenuEntry keep;
  keep.text = format("Keep {}", profile_name(current));
  keep.profile = current;
  keep.enabled = enabled;
  return {std::move(back), std::move(keep)};
}

namespace {

std::string_view start_type_words(StartType t) {
  switch (t) {
    case StartType::Automatic:
      return "automatic: starts with Windows";
    case StartType::Manual:
      return "manual: starts only when asked";
    case StartType::Disabled:
      return "disabled: cannot be started";
    case StartType::Boot:
      return "boot";
    case StartType::System:
      break;
  }
  return "system";
}

AdminButton admin_button(std::string id, std::string label, bool enabled,
                         std::vector<std::string> args, std::string run_label) {
  AdminButton b;
  b.id = std::move(id);
  b.label = std::move(label);
  b.enabled = enabled;
  // Must come before the move below: afterwards args would no longer hold the command that the
  // text is made from.
  b.done_text = admin_done_text(args);
  b.args = std::move(args);
  b.run_label = std::move(run_label);
  return b;
}

// Makes the card of one client. "checking…" shows only while a check runs and no earlier status is
// held; a held status stays visible during a new check.
ClientCard client_card(std::string id, std::string label,
                       const std::optional<windows::mcp_setup::McpClientStatus>& status,
                       std::string_view unavailable, bool show_detail, const SystemInput& in,
                       bool development) {
  ClientCard c;
  c.label = std::move(label);
  c.state = status || !in.checking_clients ? registration_text(status, unavailable, show_detail)
                                           : std::string("checking\u2026");
  // A status with an error does not count as registered even if its flag is set, so the card then
  // offers Add and keeps Remove disabled.
  c.registered = status && !status->error && status->available && status->registered;
  c.add_label = c.registered ? "Update" : "Add";
  // Adding, which also serves as updating, needs kesp-mcp.exe, no other change under way and the
  // default pipe. An absent status is handled like an unavailable client.
  if (status && status->available) {
    c.add_enabled = in.server_present && !in.changing_client && !development;
    if (development) c.add_tooltip = "Development service: register by hand with the command below";
  } else {
    c.add_tooltip = std::string(unavailable);
  }
  // Needs neither kesp-mcp.exe nor the default pipe, so an existing registration can still be
  // removed without them.
  c.remove_enabled = c.registered && !in.changing_client;
  c.id = std::move(id);
  return c;
}

}  // namespace

// Fills the System page in three parts: the Windows service and its administrator buttons, the MCP
// access level, and the client registrations with a command and JSON to copy. The first part reads
// in.service, what Windows reports, and the second in.status, what the connected service answered.
// Either can be absent without the other, so each part does its own test.
SystemView system_view(const SystemInput& in) {
  SystemView v;
  v.development = in.pipe != core::api::kDefaultPipeName;
  const std::string pipe = safe_text(in.pipe);
  if (v.development) {
    v.development_warning = format(
        "This window uses the development service on pipe {}. The state below is the Windows "
        "service kesp; its actions are hidden.",
        pipe);
  }
  // The common condition of the service buttons; each button adds its own test of the service
  // state. A running administrator command disables them all, so a second one cannot be started
  // from here.
  const bool possible = in.cli_found && !in.admin_running && !v.development;
  // Null when there is no answer, the query failed or the service is not installed, so it is
  // tested before each use.
  const service::ServiceStatus* status =
      in.service ? std::get_if<service::ServiceStatus>(&*in.service) : nullptr;

  v.state = service_state_text(in.service);
  if (status) {
    // Paused and the pending states share the warning tone.
    v.state_tone = status->state == ServiceState::Stopped   ? Tone::Danger
                   : status->state == ServiceState::Running ? Tone::Success
                                                            : Tone::Warning;
    v.start_type = std::string(start_type_words(status->start_type));
    v.program = safe_text(status->binary);
  }
  // A version alone is not enough: without a status the page reads "not connected" even if a
  // version is held.
  if (!in.status || !in.server_version) {
    v.version = "\u2013 (not connected)";
  } else {
    v.version = safe_text(*in.server_version);
    if (v.development) v.version += " (development service)";
  }

  if (!v.development) {
    v.actions_block = true;
    // Without kesp.exe there are no buttons, only the text with the command to type. If the state
    // could not be read, neither is added, and v.state alone tells the user.
    if (!in.cli_found) {
      v.cli_missing =
          "kesp.exe was not found next to kesp-ui.exe, so the window cannot run the actions. Use "
          "an elevated shell: kesp service start | stop | restart.";
    } else if (in.service && std::holds_alternative<service::NotInstalled>(*in.service)) {
      v.service_buttons.push_back(admin_button("system-install", "Install service", possible,
                                               {"service", "install"}, "Install service"));
    } else if (status) {
      const bool disabled = status->start_type == StartType::Disabled;
      const bool stopped = status->state == ServiceState::Stopped;
      const bool running = status->state == ServiceState::Running;
      const bool pending = status->state == ServiceState::StartPending ||
                           status->state == ServiceState::StopPending ||
                           status->state == ServiceState::ContinuePending ||
                           status->state == ServiceState::PausePending;
      // Both variants keep the id "system-start" and need a stopped service. A service can be
      // disabled while it still runs, so the start type does not replace that test.
      if (disabled) {
        v.service_buttons.push_back(admin_button("system-start", "Enable and start",
                                                 possible && stopped, {"service", "enable"},
                                                 "Enable service"));
      } else {
        v.service_buttons.push_back(admin_button("system-start", "Start", possible && stopped,
                                                 {"service", "start"}, "Start service"));
      }
      AdminButton stop = admin_button("system-stop", "Stop", possible && running,
                                      {"service", "stop"}, "Stop service");
      stop.tooltip = "Stop the service: rules stay in the firewall, nothing new is applied";
      v.service_buttons.push_back(std::move(stop));
      v.service_buttons.push_back(admin_button("system-restart", "Restart", possible && running,
                                               {"service", "restart"}, "Restart service"));
      v.type_buttons_shown = true;
      static constexpr std::array<std::tuple<std::string_view, std::string_view, StartType>, 3>
          kTypes = {{{"Automatic", "auto", StartType::Automatic},
                     {"Manual", "manual", StartType::Manual},
                     {"Disabled", "disabled", StartType::Disabled}}};
      for (const auto& [label, word, type] : kTypes) {
        AdminButton b =
            admin_button(format("system-type-{}", label), std::string(label), possible && !pending,
                         {"service", "startup", std::string(word)}, "Change the start type");
        b.selected = status->start_type == type;
        v.type_buttons.push_back(std::move(b));
      }
    }
    if (in.admin_running) {
      v.waiting =
          format("{}: waiting for the Windows prompt or the command\u2026", *in.admin_running);
    }
  }

  // Stays empty without a status, which disables the access buttons and selects the "Not
  // connected" text.
  std::optional<McpLevel> level;
  if (in.status) {
    level = !in.status->mcp_enabled        ? McpLevel::Off
            : in.status->mcp_write_enabled ? McpLevel::Write
                                           : McpLevel::Read;
  }
  const bool changeable = level && in.cli_found && !in.admin_running;
  static constexpr std::array<std::tuple<std::string_view, std::string_view, McpLevel>, 3> kLevels =
      {{{"off", "Off", McpLevel::Off},
        {"read", "Read-only", McpLevel::Read},
        {"write", "Read and write", McpLevel::Write}}};
  for (const auto& [word, label, which] : kLevels) {
    AdminButton b = admin_button(format("mcp-access-{}", word), std::string(label), changeable,
                                 {"mcp", "access", std::string(word)}, "Change the MCP access");
    // Replaces the text admin_button made from the arguments, so the message uses the label: "MCP
    // access: Read-only."
    b.done_text = format("MCP access: {}.", label);
    // An empty level equals none of the three, so no button is marked while the access is unknown.
    b.selected = level == which;
    v.access_buttons.push_back(std::move(b));
  }
  if (!level) {
    v.access_text = "Not connected to the service: the access is not known.";
  } else {
    switch (*level) {
      case McpLevel::Off:
        v.access_text =
            "kesp refuses every request of its MCP server kesp-mcp, reads included. An agent "
            "that may run programs can still use the kesp command line with your rights.";
        break;
      case McpLevel::Read:
        v.access_text =
            "Agents can read rules, blocked connections and the change log, and suggest "
            "changes; every change needs you.";
        break;
      case McpLevel::Write:
        v.access_text =
            "Agents can also create, change and delete kesp rules and wildcards. Every change "
            "is in the change log.";
        break;
    }
    v.access_text += in.cli_found ? " Changing it needs administrator rights."
                                  : " kesp.exe was not found next to kesp-ui.exe; change it in "
                                    "an elevated shell: kesp mcp access off | read | write.";
  }

  const std::string path = in.server_path.value_or("");
  if (!in.server_present) {
    v.server_missing = format("kesp-mcp.exe was not found ({}): registering is off.", path);
  }
  // A development window has to name its pipe, since the registered server would otherwise not be
  // told of it. For a pipe kesp-dev the command ends in "--pipe kesp-dev", and the JSON below
  // holds the same two words as separate strings in args.
  v.command = v.development ? format("{} --pipe {}", path, in.pipe) : path;
  core::json::Value entry = windows::mcp_setup::server_entry(path);
  if (v.development) {
    core::json::Value args = core::json::Value::array();
    args.push_back("--pipe");
    args.push_back(in.pipe);
    entry["args"] = std::move(args);
  }
  // Wraps the entry from the inside out as {"mcpServers": {"kesp": entry}}. Each level is moved
  // into the next, so the args must be in the entry before this point.
  core::json::Value servers = core::json::Value::object();
  servers["kesp"] = std::move(entry);
  core::json::Value root = core::json::Value::object();
  root["mcpServers"] = std::move(servers);
  v.json_entry = core::json::dump(root);

  v.cards.push_back(client_card("client-code", "Claude Code", in.claude_code,
                                "the program claude was not found in PATH", false, in,
                                v.development));
  v.cards.push_back(client_card("client-desktop", "Claude Desktop", in.claude_desktop,
                                "Claude Desktop is not installed for this user", true, in,
                                v.development));
  // back() is the Claude Desktop card just added; a card pushed in between would get the note
  // instead.
  v.cards.back().note = "Restart Claude Desktop after a change.";
  // Refreshing waits for a running check or change, so no second check starts beside it from this
  // button.
  v.clients_refresh_enabled = !in.checking_clients && !in.changing_client;
  return v;
}

}  // namespace kesp::ui::logic
