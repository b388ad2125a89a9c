/*
 * Builds the menu of a row as a list of entries, each with a label, an action and an enabled flag.
 * `menu_for` picks the builder for the row's kind, and the builders share small helpers for
 * lookups, file location, timed durations and copying. An entry that does not apply is usually
 * shown disabled; a few, such as the link to a related rule, are left out instead. The functions
 * keep no state: they work from the record and the flags passed in, and put the values an action
 * needs into the action itself.
 */
#include "ui/row_menu/menus.hpp"

#include <array>
#include <utility>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/menu_text.hpp"

namespace kesp::ui::row_menu {

namespace {

using core::model::ObjectType;
using core::text::format;
using A = RowAction;

// The order here is the order of the entries in both timed submenus.
constexpr std::array<TimedDuration, 3> kDurations = {
    TimedDuration::FiveMinutes, TimedDuration::OneHour, TimedDuration::UntilRestart};

// Takes the entries by value and moves them, so a helper's result can be added in the middle of a
// menu.
void append(MenuModel& model, std::vector<MenuEntry> entries) {
  for (MenuEntry& e : entries) model.push_back(std::move(e));
}

// The exception that covers every program of the path's folder: "C:\Tools\**" for
// "C:\Tools\x.exe". Only a backslash separates folders here, and a path whose only backslash
// starts it has no folder.
std::optional<std::string> never_ask_folder(std::string_view path) {
  const std::string_view p = core::text::trim(path);
  const std::size_t last = p.rfind('\\');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  // For `C:\x.exe` the last backslash is at index 2, so the folder is `C:` and the result `C:\**`.
  return format("{}\\**", p.substr(0, last));
}

// Allow, Allow temporarily, Block, Block temporarily, all with one enabled flag.
void append_allow_block(MenuModel& model, bool on) {
  // These actions carry no program, so whoever handles them must know which row the menu belongs
  // to. The timed submenus and the items inside them take the same flag.
  model.push_back(MenuEntry::item("Allow this program", A::Allow{}, on));
  model.push_back(MenuEntry::submenu("Allow temporarily", duration_items(true, on), on));
  model.push_back(MenuEntry::item("Block this program", A::Block{}, on));
  model.push_back(MenuEntry::submenu("Block temporarily", duration_items(false, on), on));
}

}  // namespace

// The alert and audit menus use this for the jump to the object a record is about. None means that
// the caller leaves the entry out, not that it shows a disabled one.
std::optional<MenuEntry> related_entries(const std::optional<core::model::ObjectRef>& object) {
  // Without an id there is nothing to show.
  if (!object || !object->id) return std::nullopt;
  switch (object->type) {
    case ObjectType::Rule:
    case ObjectType::Derived:
      return MenuEntry::item("Show rule", A::ShowRule{*object->id}, true);
    case ObjectType::Wildcard:
      // A rule's id is passed on as text, but a wildcard's must parse as a UUID; an id that does
      // not parse gives no entry.
      if (const auto id = core::uuid::Uuid::parse(*object->id)) {
        return MenuEntry::item("Show wildcard", A::ShowWildcard{*id}, true);
      }
      return std::nullopt;
    // These kinds give no entry. They are listed without a `default`, so a compiler that checks
    // enum switches can point out a newly added kind.
    case ObjectType::System:
    case ObjectType::Notification:
    case ObjectType::List:
    case ObjectType::Hash:
      break;
  }
  return std::nullopt;
}

std::vector<MenuEntry> lookup_entries(std::string_view address) {
  // One check serves both entries: the WHOIS query, too, needs text that passes as an IP address.
  // Text that fails still goes into the actions, but both entries are disabled.
  const bool on = lookups::check_value(LookupKind::Ip, address).has_value();
  std::vector<MenuEntry> out;
  out.push_back(MenuEntry::item("Start a WHOIS query",
                                A::Lookup{std::string(address), LookupKind::Whois}, on));
  out.push_back(MenuEntry::item("Verify this IP address",
                                A::Lookup{std::string(address), LookupKind::Ip}, on));
  return out;
}

MenuEntry port_entry(std::optional<std::uint16_t> port) {
  // A missing port keeps its place in the menu as a disabled entry without a number. Port 0 is
  // different: it is written out as "Look up port 0", and disabled as well.
  if (!port) return MenuEntry::item("Look up port", A::Lookup{"", LookupKind::Port}, false);
  return MenuEntry::item(format("Look up port {}", *port),
                         A::Lookup{std::to_string(*port), LookupKind::Port}, *port != 0);
}

std::vector<MenuEntry> open_location_entry(std::string_view path) {
  const bool on = !path.empty();
  std::vector<MenuEntry> out;
  out.push_back(MenuEntry::item("Open file location", A::OpenLocation{std::string(path)}, on));
  // The action carries the path and not a hash, because getting the hash means a blocking read of
  // the file. `hash_menu` has the hash at hand and makes a lookup entry of its own.
  out.push_back(MenuEntry::item("Check this file", A::CheckFile{std::string(path)}, on));
  return out;
}

std::vector<MenuEntry> duration_items(bool allow, bool enabled) {
  std::vector<MenuEntry> out;
  for (const TimedDuration d : kDurations) {
    // `AllowFor` and `BlockFor` are different types, so each branch is wrapped in `RowAction` to
    // give the conditional one common type.
    RowAction action = allow ? RowAction(A::AllowFor{d}) : RowAction(A::BlockFor{d});
    out.push_back(MenuEntry::item(std::string(duration_label(d)), std::move(action), enabled));
  }
  return out;
}

std::vector<MenuEntry> copy_items(std::span<const CopyPair> pairs) {
  std::vector<MenuEntry> out;
  out.reserve(pairs.size());
  for (const CopyPair& pair : pairs) {
    // A pair without text stays in the list as a disabled item, so the items match the pairs one
    // to one and in order.
    out.push_back(MenuEntry::item(pair.label, A::Copy{pair.text}, !pair.text.empty()));
  }
  return out;
}

MenuEntry copy_submenu(std::span<const CopyPair> pairs) {
  bool any = false;
  // The submenu opens when at least one pair has text. With no pairs, or just empty ones, it is
  // disabled as a whole.
  for (const CopyPair& pair : pairs) any = any || !pair.text.empty();
  return MenuEntry::submenu("Copy", copy_items(pairs), any);
}

MenuModel blocked_menu(const core::model::BlockedConnection& connection, bool enabled,
                       bool editor_open) {
  // A connection without a program and one with an empty program are treated alike from here on.
  const std::string program = connection.program.value_or("");
  const bool has_program = !program.empty();
  // Each flag narrows the one before it: `write` needs a program, `edit` also needs the editor to
  // be closed, and `folder` also needs a pattern for the program's folder. With a known program
  // and the editor open, Allow and Block stay usable while the two entries that end in an ellipsis
  // are disabled.
  const bool write = enabled && has_program;
  const bool edit = write && !editor_open;
  const bool folder = edit && logic::folder_pattern(program).has_value();

  MenuModel m;
  append_allow_block(m, write);
  m.push_back(MenuEntry::item("Customize and create\u2026", A::Customize{}, edit));
  m.push_back(MenuEntry::item("Wildcard for the folder\u2026", A::WildcardForFolder{}, folder));
  m.push_back(MenuEntry::separator());
  // Opening, looking up, searching and copying do not depend on `enabled`, so they stay usable
  // when changes are not possible.
  append(m, open_location_entry(program));
  append(m, lookup_entries(connection.remote_address));
  m.push_back(port_entry(connection.remote_port));
  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::item("Search rules", A::SearchRules{program}, has_program));
  const std::array<CopyPair, 3> pairs = {
      CopyPair{"Program path", program}, CopyPair{"Remote address", connection.remote_address},
      CopyPair{"Whole line", logic::copy_line_blocked(connection)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel notification_menu(const core::api::Notification& notification, bool enabled,
                            bool editor_open) {
  const std::string& program = notification.program;
  const bool has_program = !program.empty();
  // A decision on a program that runs several services would cover all of them.
  const bool decide = enabled && notification.services.size() < 2;
  // An open editor holds back just the customize and wildcard entries; ignoring and the never-ask
  // entries do not look at it. With two services and a known program, Allow and Block are disabled
  // but those others can still be used.
  const bool edit = enabled && !editor_open && has_program;
  const bool folder = edit && logic::folder_pattern(program).has_value();
  const bool never_ask = enabled && has_program;
  // Worked out apart from the flags, because it supplies both the text of the folder action and
  // part of its condition.
  const std::optional<std::string> folder_exception = never_ask_folder(program);

  MenuModel m;
  append_allow_block(m, decide);
  m.push_back(MenuEntry::item("Ignore for a while", A::Ignore{}, enabled));
  m.push_back(MenuEntry::item("Never ask for this program", A::NeverAsk{program}, never_ask));
  // Without a folder the action holds an empty string. The condition disables the entry in that
  // case, so keep the two together: an empty exception must not be selectable.
  m.push_back(MenuEntry::item("Never ask for programs in this folder",
                              A::NeverAsk{folder_exception.value_or("")},
                              never_ask && folder_exception.has_value()));
  m.push_back(MenuEntry::item("Customize and create\u2026", A::Customize{}, edit));
  m.push_back(MenuEntry::item("Wildcard for the folder\u2026", A::WildcardForFolder{}, folder));
  m.push_back(MenuEntry::separator());
  append(m, open_location_entry(program));
  append(m, lookup_entries(notification.remote_address));
  m.push_back(port_entry(notification.remote_port));
  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::item("Search rules", A::SearchRules{program}, has_program));
  const std::array<CopyPair, 3> pairs = {
      CopyPair{"Program path", program}, CopyPair{"Remote address", notification.remote_address},
      CopyPair{"Whole line", logic::copy_line_notification(notification)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

// Takes no `enabled` flag, since nothing in this menu changes a rule; an empty path disables the
// entries instead.
MenuModel program_menu(std::string_view path) {
  MenuModel m;
  append(m, open_location_entry(path));
  m.push_back(MenuEntry::item("Search rules", A::SearchRules{std::string(path)}, !path.empty()));
  const std::array<CopyPair, 1> pairs = {CopyPair{"Program path", std::string(path)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel connection_menu(std::string_view address) {
  MenuModel m;
  append(m, lookup_entries(address));
  m.push_back(MenuEntry::separator());
  // The address is copied as it was given, even when it fails the check that enables the two
  // lookups above.
  const std::array<CopyPair, 1> pairs = {CopyPair{"Remote address", std::string(address)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel wildcard_menu(const core::api::WildcardView& wildcard, bool enabled, bool editor_open) {
  const bool on = wildcard.spec.enabled;
  MenuModel m;
  m.push_back(MenuEntry::item("Edit\u2026", A::Edit{}, enabled && !editor_open));
  // Enable and Disable are both in the menu, and at most one of them is usable, depending on the
  // wildcard's present state. Neither they nor Delete wait for the editor to close.
  m.push_back(MenuEntry::item("Enable", A::Enable{}, enabled && !on));
  m.push_back(MenuEntry::item("Disable", A::Disable{}, enabled && on));
  m.push_back(MenuEntry::item("Delete", A::Delete{}, enabled));
  m.push_back(MenuEntry::separator());
  // Opens the wildcard's base folder, not a program file, so it does not go through
  // `open_location_entry`, which would add a file check.
  m.push_back(
      MenuEntry::item("Open base folder", A::OpenLocation{wildcard.base}, !wildcard.base.empty()));
  const std::array<CopyPair, 2> pairs = {CopyPair{"Name", wildcard.spec.name},
                                         CopyPair{"Pattern", wildcard.spec.pattern}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel rule_menu(const core::api::RuleView& rule, const logic::RuleLock& link, bool enabled,
                    bool editor_open) {
  using core::model::GuardDecision;
  using core::model::ReviewState;
  // A rule with any kind of lock cannot be changed from here, whatever `enabled` says. The entries
  // that alter the rule itself use this flag; those that leave it as it is do not.
  const bool change = link.kind == logic::RuleLock::Kind::None && enabled;
  const bool blocks = rule.action == core::model::Action::Block;

  MenuModel m;
  if (rule.review) {
    // A rule in review gets its guard decisions at the top. If the guard state is Disabled the one
    // choice is to enable it again; in any other state it can be accepted or disabled. These
    // entries use `enabled` and not `change`, so a lock does not hold back the decision.
    if (rule.review->state == ReviewState::Disabled) {
      m.push_back(MenuEntry::item("Enable again (rule guard)",
                                  A::GuardDecide{GuardDecision::Enable}, enabled));
    } else {
      m.push_back(
          MenuEntry::item("Accept (rule guard)", A::GuardDecide{GuardDecision::Accept}, enabled));
      m.push_back(
          MenuEntry::item("Disable (rule guard)", A::GuardDecide{GuardDecision::Disable}, enabled));
    }
    m.push_back(MenuEntry::separator());
  }
  // The entry that would repeat the present state is disabled. For an unlocked, enabled rule that
  // blocks, Allow and Disable are usable while Block and Enable are not.
  m.push_back(MenuEntry::item("Allow", A::Allow{}, change && blocks));
  m.push_back(MenuEntry::item("Block", A::Block{}, change && !blocks));
  m.push_back(MenuEntry::item("Enable", A::Enable{}, change && !rule.enabled));
  m.push_back(MenuEntry::item("Disable", A::Disable{}, change && rule.enabled));
  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::item("Properties", A::Properties{}, true));
  m.push_back(MenuEntry::item("Edit\u2026", A::Edit{}, change && !editor_open));
  // Uses `enabled` and not `change`: a duplicate leaves the original alone, so a locked rule can
  // be copied too.
  m.push_back(MenuEntry::item("Create duplicate\u2026", A::Duplicate{}, enabled && !editor_open));
  // Present just for a rule that carries a wildcard id, and usable even when changes are not.
  if (rule.wildcard_id) {
    m.push_back(MenuEntry::item("Show wildcard", A::ShowWildcard{*rule.wildcard_id}, true));
  }
  m.push_back(MenuEntry::item("Delete", A::Delete{}, change));
  m.push_back(MenuEntry::separator());
  const std::string program = rule.program.value_or("");
  append(m, open_location_entry(program));
  m.push_back(MenuEntry::separator());
  const std::array<CopyPair, 3> pairs = {CopyPair{"Name", rule.name},
                                         CopyPair{"Program path", program},
                                         CopyPair{"Whole rule", logic::copy_line_rule(rule)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel alert_menu(const core::model::Alert& alert, bool enabled) {
  MenuModel m;
  // An alert that is no longer open keeps the entry, disabled.
  m.push_back(MenuEntry::item("Acknowledge", A::Acknowledge{},
                              enabled && alert.state == core::model::AlertState::Open));
  if (auto related = related_entries(alert.object)) m.push_back(std::move(*related));
  m.push_back(MenuEntry::separator());
  const std::array<CopyPair, 2> pairs = {CopyPair{"Message", alert.message},
                                         CopyPair{"Whole line", logic::copy_line_alert(alert)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel audit_menu(const core::audit::AuditEntry& entry) {
  MenuModel m;
  // The separator is added together with the entry. Without a related object the menu would
  // otherwise begin with a separator, which cannot happen in `alert_menu`, where Acknowledge comes
  // first.
  if (auto related = related_entries(entry.object)) {
    m.push_back(std::move(*related));
    m.push_back(MenuEntry::separator());
  }
  const std::array<CopyPair, 3> pairs = {CopyPair{"Action", entry.action},
                                         CopyPair{"Object", logic::object_text(entry.object)},
                                         CopyPair{"Whole line", logic::copy_line_audit(entry)}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel list_menu(const core::api::ListView& list, bool enabled, bool downloads_off) {
  MenuModel m;
  m.push_back(MenuEntry::item("Enable", A::Enable{}, enabled && !list.enabled));
  m.push_back(MenuEntry::item("Disable", A::Disable{}, enabled && list.enabled));
  // An update needs a list that is enabled and not updating already, and downloads that are not
  // turned off.
  m.push_back(MenuEntry::item("Update now", A::UpdateNow{},
                              enabled && list.enabled && !list.updating && !downloads_off));
  // A built-in list can be switched off but not removed. The label says Remove while the action is
  // the `Delete` that rules and wildcards use as well.
  m.push_back(MenuEntry::item("Remove", A::Delete{}, enabled && !list.builtin));
  m.push_back(MenuEntry::separator());
  const std::array<CopyPair, 2> pairs = {CopyPair{"Name", list.name},
                                         CopyPair{"Address", list.url}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel hash_menu(const core::model::HashMatch& match, bool enabled) {
  const bool has_path = !match.path.empty();
  MenuModel m;
  m.push_back(MenuEntry::item("Allow this file", A::AllowFile{}, enabled));
  m.push_back(MenuEntry::separator());
  m.push_back(MenuEntry::item("Open file location", A::OpenLocation{match.path}, has_path));
  // The record already holds the hash, so this goes straight to the lookup and works without a
  // path. That is why `open_location_entry`, whose check starts from the path, is not used here.
  m.push_back(
      MenuEntry::item("Check this file", A::Lookup{match.sha256, LookupKind::Sha256}, true));
  m.push_back(MenuEntry::item("Search rules", A::SearchRules{match.path}, has_path));
  const std::array<CopyPair, 2> pairs = {CopyPair{"Program path", match.path},
                                         CopyPair{"SHA-256", match.sha256}};
  m.push_back(copy_submenu(pairs));
  return m;
}

MenuModel menu_for(const RowTarget& target, bool enabled, bool editor_open,
                   std::span<const core::api::WildcardView> wildcards) {
  using T = RowTarget;
  // One overload per kind, so a new kind cannot go without a menu.
  struct Builder {
    // `menu_for` fills these fields by position. The two flags are both `bool`, so swapping them
    // here or there would still compile and mix up their meaning.
    bool enabled;
    bool editor_open;
    std::span<const core::api::WildcardView> wildcards;

    MenuModel operator()(const T::BlockedConnection& t) const {
      return blocked_menu(t.record, enabled, editor_open);
    }
    // Monitor rows hold the same kind of record as blocked ones and get the same menu.
    MenuModel operator()(const T::MonitorConnection& t) const {
      return blocked_menu(t.record, enabled, editor_open);
    }
    MenuModel operator()(const T::Notification& t) const {
      return notification_menu(t.record, enabled, editor_open);
    }
    // Rules are the one kind that needs the wildcards: the lookup among them gives the lock that
    // decides whether the rule can be changed.
    MenuModel operator()(const T::Rule& t) const {
      return rule_menu(t.record, logic::wildcard_name_of(t.record, wildcards), enabled,
                       editor_open);
    }
    MenuModel operator()(const T::Wildcard& t) const {
      return wildcard_menu(t.record, enabled, editor_open);
    }
    MenuModel operator()(const T::Alert& t) const { return alert_menu(t.record, enabled); }
    // Neither flag matters for a change log row, whose entries just show or copy.
    MenuModel operator()(const T::ChangeLogEntry& t) const { return audit_menu(t.record); }
    MenuModel operator()(const T::FilterList& t) const {
      return list_menu(t.record, enabled, t.downloads_off);
    }
    MenuModel operator()(const T::HashMatch& t) const { return hash_menu(t.record, enabled); }
    MenuModel operator()(const T::NetworkProgram& t) const { return program_menu(t.path); }
    MenuModel operator()(const T::NetworkConnection& t) const { return connection_menu(t.address); }
  };
  return std::visit(Builder{enabled, editor_open, wildcards}, target.value());
}

}  // namespace kesp::ui::row_menu
