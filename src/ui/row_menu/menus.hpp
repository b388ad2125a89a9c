// The context menus of the main window's rows, built from the row's record and two flags:
// `enabled` (the last status says kesp is enabled; false while none is known) disables every
// item that writes through the service or opens an editor for such a write, `editor_open` (the
// rule or the wildcard editor is open) every item that would open an editor. Nothing here calls
// the service or reads a file; the flags are judged once, when the menu is built.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/logic/record_text.hpp"
#include "ui/logic/row_menu_model.hpp"

namespace kesp::ui::row_menu {

// A "Copy" item: its label and the text it copies.
struct CopyPair {
  std::string label;
  std::string text;
};

// ---- entries the menus share ----

// "Show rule" for a rule or derived object with an id, "Show wildcard" for a wildcard whose id
// is a UUID; none for anything else.
[[nodiscard]] std::optional<MenuEntry> related_entries(
    const std::optional<core::model::ObjectRef>& object);
// "Start a WHOIS query" and "Verify this IP address", enabled for a public IP address only.
[[nodiscard]] std::vector<MenuEntry> lookup_entries(std::string_view address);
// "Look up port {}" (disabled for 0), or a disabled "Look up port" without a port.
[[nodiscard]] MenuEntry port_entry(std::optional<std::uint16_t> port);
// "Open file location" and "Check this file", enabled for a non-empty path (an absent one is
// empty).
[[nodiscard]] std::vector<MenuEntry> open_location_entry(std::string_view path);
// "5 minutes", "1 hour", "Until restart" as AllowFor or BlockFor.
[[nodiscard]] std::vector<MenuEntry> duration_items(bool allow, bool enabled);
// One item per pair, enabled when its text is not empty.
[[nodiscard]] std::vector<MenuEntry> copy_items(std::span<const CopyPair> pairs);
// The "Copy" submenu of those items, enabled when one of them is.
[[nodiscard]] MenuEntry copy_submenu(std::span<const CopyPair> pairs);

// ---- the menus ----

[[nodiscard]] MenuModel blocked_menu(const core::model::BlockedConnection& connection, bool enabled,
                                     bool editor_open);
[[nodiscard]] MenuModel notification_menu(const core::api::Notification& notification, bool enabled,
                                          bool editor_open);
[[nodiscard]] MenuModel program_menu(std::string_view path);
[[nodiscard]] MenuModel connection_menu(std::string_view address);
[[nodiscard]] MenuModel wildcard_menu(const core::api::WildcardView& wildcard, bool enabled,
                                      bool editor_open);
// `link` is the rule's wildcard lock (logic::wildcard_name_of): only a rule with none (kesp's
// own, not derived) can be changed from its menu.
[[nodiscard]] MenuModel rule_menu(const core::api::RuleView& rule, const logic::RuleLock& link,
                                  bool enabled, bool editor_open);
[[nodiscard]] MenuModel alert_menu(const core::model::Alert& alert, bool enabled);
[[nodiscard]] MenuModel audit_menu(const core::audit::AuditEntry& entry);
// "Update now" only while the service downloads at all.
[[nodiscard]] MenuModel list_menu(const core::api::ListView& list, bool enabled,
                                  bool downloads_off);
[[nodiscard]] MenuModel hash_menu(const core::model::HashMatch& match, bool enabled);

// The menu of a row: the builder of the target's kind. `wildcards` (the window's list) names the
// wildcard a rule derives from.
[[nodiscard]] MenuModel menu_for(const RowTarget& target, bool enabled, bool editor_open,
                                 std::span<const core::api::WildcardView> wildcards);

}  // namespace kesp::ui::row_menu
