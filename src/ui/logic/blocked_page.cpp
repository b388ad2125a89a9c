/*
 * Derives what the blocked page shows from the service's replies: names, the description, which
 * area to display, and a rule draft from a notification. A reply that has not arrived is an empty
 * optional, kept apart from one that arrived without items.
 */
#include "ui/logic/blocked_page.hpp"

#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "ui/logic/sort_controls.hpp"

namespace kesp::ui::logic {

std::string blocked_program_name(const core::model::BlockedConnection& record) {
  if (!record.program) return "unknown program";
  const std::string_view path = *record.program;
  // For "C:\a\b.exe" the last separator is at index 4, so the name starts at 5: "b.exe".
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string blocked_description(const sorting::SortMap& sorts) {
  if (const auto caption = sort_caption(sorts, sorting::SortTable::Blocked))
    return core::text::format(
        "Connections blocked by the firewall in the last 7 days (newest 200 kept by the service, "
        "{}; repeated attempts within a minute are counted).",
        *caption);
  return "Connections blocked by the firewall in the last 7 days (kept by the service, newest "
         "first; repeated attempts within a minute are counted).";
}

NotificationArea notification_area(const std::optional<core::api::NotificationsListResult>& list) {
  if (!list) return NotificationArea::Nothing;
  // Tested before the items, so open notifications are not shown while the feature is off.
  if (!list->enabled) return NotificationArea::Off;
  return list->items.empty() ? NotificationArea::Nothing : NotificationArea::Box;
}

BlockedArea blocked_area(const std::optional<core::api::BlockedListResult>& list) {
  if (!list) return BlockedArea::Loading;
  // Records go first: those already held stay visible even when `available` is false.
  if (!list->items.empty()) return BlockedArea::List;
  return list->available ? BlockedArea::Empty : BlockedArea::Notice;
}

RuleForm rule_form_from_notification(const core::api::Notification& n) {
  RuleForm form = RuleForm::for_program(n.program);
  if (n.services.size() == 1) form.service = n.services.front();
  // Covers none and one; a single service is already in the form's own field, so the description
  // need not name it.
  if (n.services.size() < 2) {
    form.description = "from a notification";
  } else {
    std::string names;
    for (const auto& s : n.services) {
      if (!names.empty()) names += ", ";
      names += s;
    }
    form.description = core::text::format("from a notification (services: {})", names);
  }
  return form;
}

}  // namespace kesp::ui::logic
