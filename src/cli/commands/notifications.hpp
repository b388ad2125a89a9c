// `kesp notifications …`: the open notifications, switching them on and off, the decisions,
// learning mode and the notification exceptions.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/notifications_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::profile {

// One service call; `commands::call` in the program, a script in tests.
using Caller =
    std::function<CliResult<core::json::Value>(std::string_view method, const core::json::Value&)>;

// The notification table: its headers, and one six-cell row per notification, in reply order.
[[nodiscard]] const std::vector<std::string>& notification_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_notification_rows(
    const std::vector<core::json::Value>& items);

// notifications.decide for allow or block (`decision`) and its line naming the created rule.
CliStatus decide_notification(const CliContext& ctx, const Caller& call, std::string_view id,
                              std::string_view decision, const DecideArgs& args);

CliStatus run_notifications(const CliContext& ctx, const NotificationsArgs& args,
                            const Caller& call);
// Reads the `notifications` level of the parse and runs it against the service.
CliStatus run_notifications(const CliContext& ctx, const args::Matches& notifications);

}  // namespace kesp::cli::commands::profile
