#pragma once

#include <array>
#include <string_view>

namespace kesp::core::api {

// The methods that change state. The service checks writes against it and kesp-mcp decides with it
// whether a broken call may be sent again.
inline constexpr std::array<std::string_view, 32> kWriteMethods = {
    "rules.create",
    "rules.update",
    "rules.delete",
    "rules.cleanup_orphans",
    "wildcards.create",
    "wildcards.update",
    "wildcards.delete",
    "alerts.ack",
    "settings.set_mcp_write",
    "settings.set_mcp_enabled",
    "service.set_enabled",
    "profile.set",
    "profile.release",
    "notifications.decide",
    "settings.set_notifications",
    "notifications.set_exceptions",
    "dev.inject_blocked",
    "dev.foreign_rule",
    "lists.set_enabled",
    "lists.update",
    "lists.add",
    "lists.remove",
    "lists.configure",
    "lists.set_exceptions",
    "hashes.allow",
    "hashes.disallow",
    "settings.set_learning",
    "guard.set",
    "guard.decide",
    "settings.set_monitor",
    "monitor.clear",
    "dev.traffic",
};

}  // namespace kesp::core::api
