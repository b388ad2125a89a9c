// The text keys of the rows that have no id of their own: blocked connections, change-log
// entries and connection-log entries. The rows, the keyboard's row list, scrolling and the row
// menu all compute them with these functions and compare them byte for byte.
#pragma once

#include <string>

#include "core/audit/audit_log.hpp"
#include "core/model/blocked.hpp"
#include "core/model/monitor_records.hpp"

namespace kesp::ui::logic {

// "{unix ms}|{program}|{remote address}|Some({port})" ("None" without a port; an empty program
// without one).
[[nodiscard]] std::string blocked_row_key(const core::model::BlockedConnection& record);

// "{unix ns}|{action}|{object id}": 0 for a time beyond a signed 64-bit nanosecond count, an
// empty id without one.
[[nodiscard]] std::string audit_row_key(const core::audit::AuditEntry& entry);

// "{first, unix ms}|{key}|{protocol}|{remote address}|{port}|{direction}", the direction as
// "in", "out" or "none".
[[nodiscard]] std::string connection_row_key(const core::model::ConnectionEntry& entry);

}  // namespace kesp::ui::logic
