#include "ui/logic/audit_texts.hpp"

#include "core/text/format.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/sort_controls.hpp"
#include "ui/logic/wire_words.hpp"

namespace kesp::ui::logic {

std::string change_log_caption(const sorting::SortMap& sorts) {
  constexpr std::string_view kRest =
      "Every change made through the CLI, MCP, this window or by kesp itself.";
  if (const auto sorted = sort_caption(sorts, sorting::SortTable::ChangeLog))
    return core::text::format("Newest 200 entries, {}. {}", *sorted, kRest);
  return core::text::format("Newest 200 entries. {}", kRest);
}

AuditRowTexts audit_row_texts(const core::audit::AuditEntry& entry) {
  AuditRowTexts t;
  t.time = format_time(entry.time);
  t.action = safe_text(entry.action);
  t.client = client_kind_text(entry.client.kind) + " " + safe_text(entry.client.name);
  t.object = object_type_text(entry.object.type);
  if (entry.object.id) t.object += " " + safe_text(*entry.object.id);
  if (entry.reason) t.reason = safe_text(*entry.reason);
  return t;
}

}  // namespace kesp::ui::logic
