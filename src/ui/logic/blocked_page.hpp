// Texts of the blocked page that are not shared with other pages: a blocked record's program
// name, the description above the list with the table's sort, and the rule draft a notification
// opens in the rule editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/blocked_records.hpp"
#include "core/api/notification.hpp"
#include "core/api/notification_results.hpp"
#include "core/model/blocked.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::logic {

// "unknown program" without a program; else the text after the last "\" or "/" (the whole path
// without one, empty when it ends with a separator).
[[nodiscard]] std::string blocked_program_name(const core::model::BlockedConnection& record);

// The sentence above the blocked list: the service's order, or the chosen sort in brackets.
[[nodiscard]] std::string blocked_description(const sorting::SortMap& sorts);

// What stands above the blocked list: nothing (no list yet, or no open notification), the hint
// that notifications are off, or the box of open notifications.
enum class NotificationArea : std::uint8_t { Nothing, Off, Box };
[[nodiscard]] NotificationArea notification_area(
    const std::optional<core::api::NotificationsListResult>& list);

// What the list area shows: "Loading…" before the reply, the records whenever some are held, else
// the empty line, or the notice that blocked-connection events are not available.
enum class BlockedArea : std::uint8_t { Loading, List, Empty, Notice };
[[nodiscard]] BlockedArea blocked_area(const std::optional<core::api::BlockedListResult>& list);

// "allow {file}" for the program, its service when it lists exactly one, and the description
// "from a notification", followed by the services in brackets when it lists several.
[[nodiscard]] RuleForm rule_form_from_notification(const core::api::Notification& n);

}  // namespace kesp::ui::logic
