// The context menu of a table row as plain data: the window turns a MenuModel into its popup and
// runs the chosen item's RowAction against the RowTarget the menu was opened for. Below the row
// menus (ui/row_menu, whose namespace it shares) because the menu texts of this floor spell it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/api/list_records.hpp"
#include "core/api/notification.hpp"
#include "core/api/rule_results.hpp"
#include "core/audit/audit_log.hpp"
#include "core/model/alert.hpp"
#include "core/model/blocked.hpp"
#include "core/model/enums.hpp"
#include "core/model/lists_state.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/lookups/lookups.hpp"

namespace kesp::ui::row_menu {

// The choices of "Allow temporarily" and "Block temporarily"; a permanent choice is the plain
// Allow or Block.
enum class TimedDuration : std::uint8_t { FiveMinutes, OneHour, UntilRestart };

// "5 minutes", "1 hour", "Until restart".
[[nodiscard]] constexpr std::string_view duration_label(TimedDuration d) {
  switch (d) {
    case TimedDuration::FiveMinutes:
      return "5 minutes";
    case TimedDuration::OneHour:
      return "1 hour";
    case TimedDuration::UntilRestart:
      break;
  }
  return "Until restart";
}

// Which online lookup template an item uses: ip, sha256, whois, port.
using LookupKind = lookups::LookupKind;

// What a menu item does. The variants' order is their identity; two actions are equal when they
// are the same variant with equal payloads.
class RowAction {
 public:
  struct Allow {
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  struct Block {
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct AllowFor {
    TimedDuration duration = TimedDuration::FiveMinutes;
    friend bool operator==(const AllowFor&, const AllowFor&) = default;
  };
  struct BlockFor {
    TimedDuration duration = TimedDuration::FiveMinutes;
    friend bool operator==(const BlockFor&, const BlockFor&) = default;
  };
  struct Ignore {
    friend bool operator==(const Ignore&, const Ignore&) = default;
  };
  // A program path or a folder pattern for the notification exceptions.
  struct NeverAsk {
    std::string text;
    friend bool operator==(const NeverAsk&, const NeverAsk&) = default;
  };
  struct Customize {
    friend bool operator==(const Customize&, const Customize&) = default;
  };
  struct WildcardForFolder {
    friend bool operator==(const WildcardForFolder&, const WildcardForFolder&) = default;
  };
  struct Enable {
    friend bool operator==(const Enable&, const Enable&) = default;
  };
  struct Disable {
    friend bool operator==(const Disable&, const Disable&) = default;
  };
  struct Properties {
    friend bool operator==(const Properties&, const Properties&) = default;
  };
  struct Edit {
    friend bool operator==(const Edit&, const Edit&) = default;
  };
  struct Duplicate {
    friend bool operator==(const Duplicate&, const Duplicate&) = default;
  };
  struct Delete {
    friend bool operator==(const Delete&, const Delete&) = default;
  };
  struct Acknowledge {
    friend bool operator==(const Acknowledge&, const Acknowledge&) = default;
  };
  struct UpdateNow {
    friend bool operator==(const UpdateNow&, const UpdateNow&) = default;
  };
  struct AllowFile {
    friend bool operator==(const AllowFile&, const AllowFile&) = default;
  };
  struct ShowRule {
    std::string id;
    friend bool operator==(const ShowRule&, const ShowRule&) = default;
  };
  struct ShowWildcard {
    core::uuid::Uuid id;
    friend bool operator==(const ShowWildcard&, const ShowWildcard&) = default;
  };
  struct OpenLocation {
    std::string path;
    friend bool operator==(const OpenLocation&, const OpenLocation&) = default;
  };
  // A program path whose SHA-256 is looked up.
  struct CheckFile {
    std::string path;
    friend bool operator==(const CheckFile&, const CheckFile&) = default;
  };
  struct Lookup {
    std::string value;
    LookupKind kind = LookupKind::Ip;
    friend bool operator==(const Lookup&, const Lookup&) = default;
  };
  // A program path for the rules search.
  struct SearchRules {
    std::string text;
    friend bool operator==(const SearchRules&, const SearchRules&) = default;
  };
  struct Copy {
    std::string text;
    friend bool operator==(const Copy&, const Copy&) = default;
  };
  struct GuardDecide {
    core::model::GuardDecision decision = core::model::GuardDecision::Accept;
    friend bool operator==(const GuardDecide&, const GuardDecide&) = default;
  };

  using Variant = std::variant<Allow, Block, AllowFor, BlockFor, Ignore, NeverAsk, Customize,
                               WildcardForFolder, Enable, Disable, Properties, Edit, Duplicate,
                               Delete, Acknowledge, UpdateNow, AllowFile, ShowRule, ShowWildcard,
                               OpenLocation, CheckFile, Lookup, SearchRules, Copy, GuardDecide>;
  static constexpr std::size_t kVariants = std::variant_size_v<Variant>;

  // Any variant converts: RowAction action = RowAction::Allow{};
  template <class T>
  requires std::is_constructible_v<Variant, T> RowAction(T action) : value_(std::move(action)) {}

  [[nodiscard]] const Variant& value() const { return value_; }
  // The variant's number, 0 (Allow) to 24 (GuardDecide).
  [[nodiscard]] std::size_t index() const { return value_.index(); }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&value_);
  }

  friend bool operator==(const RowAction&, const RowAction&) = default;

 private:
  Variant value_;
};

// One line of a menu. A disabled item or submenu is shown but cannot be chosen.
struct MenuEntry {
  struct Item {
    std::string label;
    RowAction action;
    bool enabled = false;
    friend bool operator==(const Item&, const Item&) = default;
  };
  struct Separator {
    friend bool operator==(const Separator&, const Separator&) = default;
  };
  struct Submenu {
    std::string label;
    std::vector<MenuEntry> items;  // only items
    bool enabled = false;
    friend bool operator==(const Submenu&, const Submenu&) = default;
  };

  std::variant<Item, Separator, Submenu> value;

  [[nodiscard]] static MenuEntry item(std::string label, RowAction action, bool enabled) {
    return MenuEntry{Item{std::move(label), std::move(action), enabled}};
  }
  [[nodiscard]] static MenuEntry separator() { return MenuEntry{Separator{}}; }
  [[nodiscard]] static MenuEntry submenu(std::string label, std::vector<MenuEntry> items,
                                         bool enabled) {
    return MenuEntry{Submenu{std::move(label), std::move(items), enabled}};
  }

  [[nodiscard]] const Item* as_item() const { return std::get_if<Item>(&value); }
  [[nodiscard]] const Submenu* as_submenu() const { return std::get_if<Submenu>(&value); }
  [[nodiscard]] bool is_separator() const { return std::holds_alternative<Separator>(value); }

  friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// A menu, top to bottom. Built anew each time a menu opens.
using MenuModel = std::vector<MenuEntry>;

// The row a menu is for, with an owned copy of what the menu and its actions need. The kinds'
// order is their identity.
class RowTarget {
 public:
  struct BlockedConnection {
    core::model::BlockedConnection record;
    friend bool operator==(const BlockedConnection&, const BlockedConnection&) = default;
  };
  struct Notification {
    core::api::Notification record;
    friend bool operator==(const Notification&, const Notification&) = default;
  };
  struct Rule {
    core::api::RuleView record;
    friend bool operator==(const Rule&, const Rule&) = default;
  };
  struct Wildcard {
    core::api::WildcardView record;
    friend bool operator==(const Wildcard&, const Wildcard&) = default;
  };
  struct Alert {
    core::model::Alert record;
    friend bool operator==(const Alert&, const Alert&) = default;
  };
  struct ChangeLogEntry {
    core::audit::AuditEntry record;
    friend bool operator==(const ChangeLogEntry&, const ChangeLogEntry&) = default;
  };
  struct FilterList {
    core::api::ListView record;
    bool downloads_off = false;  // the service makes no download: "Update now" cannot work
    friend bool operator==(const FilterList&, const FilterList&) = default;
  };
  struct HashMatch {
    core::model::HashMatch record;
    friend bool operator==(const HashMatch&, const HashMatch&) = default;
  };
  struct NetworkProgram {
    std::string path;
    friend bool operator==(const NetworkProgram&, const NetworkProgram&) = default;
  };
  struct NetworkConnection {
    std::string address;  // the remote address
    friend bool operator==(const NetworkConnection&, const NetworkConnection&) = default;
  };
  // A connection-log row of the network page: its row key text and the record made from it.
  struct MonitorConnection {
    std::string key;
    core::model::BlockedConnection record;
    friend bool operator==(const MonitorConnection&, const MonitorConnection&) = default;
  };

  using Variant =
      std::variant<BlockedConnection, Notification, Rule, Wildcard, Alert, ChangeLogEntry,
                   FilterList, HashMatch, NetworkProgram, NetworkConnection, MonitorConnection>;
  static constexpr std::size_t kKinds = std::variant_size_v<Variant>;

  // Any kind converts: RowTarget target = RowTarget::NetworkProgram{path};
  template <class T>
  requires std::is_constructible_v<Variant, T> RowTarget(T target) : value_(std::move(target)) {}

  [[nodiscard]] const Variant& value() const { return value_; }
  // The kind's number, 0 (BlockedConnection) to 10 (MonitorConnection).
  [[nodiscard]] std::size_t index() const { return value_.index(); }
  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&value_);
  }

  friend bool operator==(const RowTarget&, const RowTarget&) = default;

 private:
  Variant value_;
};

}  // namespace kesp::ui::row_menu
