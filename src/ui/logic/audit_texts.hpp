// The texts of the change log page: the caption above the table and the five cells of a row.
#pragma once

#include <string>
#include <string_view>

#include "core/audit/audit_log.hpp"
#include "core/json/value_fwd.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::logic {

// "Newest 200 entries. Every change …", with ", sorted by …" after "entries" when the change
// log has a sort of a known column.
[[nodiscard]] std::string change_log_caption(const sorting::SortMap& sorts);

// The action in words ("Rule deleted", "Network monitor off"); one this build does not know
// keeps its wire word.
[[nodiscard]] std::string audit_action_text(std::string_view action,
                                            const core::json::Value& details);

struct AuditRowTexts {
  std::string time;  // local time '%Y-%m-%d %H:%M:%S'
  std::string action;
  std::string client;  // "{kind} {name}"
  // "{type}", then " '{name}'" with the name the details give, else " {id}" when it has one
  std::string object;
  std::string reason;  // empty without one
};
[[nodiscard]] AuditRowTexts audit_row_texts(const core::audit::AuditEntry& entry);

}  // namespace kesp::ui::logic
