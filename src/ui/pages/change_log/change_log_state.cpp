// The change log page's load and its sort.
#include "ui/pages/change_log/change_log_state.hpp"

#include <algorithm>
#include <utility>

#include "core/api/rule_results.hpp"
#include "ui/logic/row_keys.hpp"
#include "ui/sorting/sorting.hpp"

namespace kesp::ui::pages::change_log {

using bridge::CallResult;

// Fetches up to 200 audit entries from the service, holds them in entries_ and puts them in the
// user's stored sort. A failed reply shows its error and leaves the entries held before as they
// were. Lookups, row keys and positions all work on that one vector through an entry's text key,
// so a pointer or position got from them holds only until the next load or sort.
void ChangeLogState::load() {
  core::audit::AuditQuery query;
  query.limit = 200;
  using Entries = core::api::ItemsResult<core::audit::AuditEntry>;
  host_.service_bridge().call_audit_list(
      query, host::request_completion<Entries>(host_, [this](CallResult<Entries>& r) {
        if (!r) return host_.show_error(r.error());
        entries_ = std::move(r->items);
        apply_sort();
      }));
}

void ChangeLogState::apply_sort() {
  const auto& sorts = host_.ui_settings().sort;
  const auto found = sorts.find(sorting::SortTable(sorting::SortTable::ChangeLog).name());
  // Without a stored sort the entries stay in the order they already have.
  if (found != sorts.end()) sorting::sort_change_log(entries_, found->second);
}

const core::audit::AuditEntry* ChangeLogState::find(std::string_view row_key) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& e) { return logic::audit_row_key(e) == row_key; });
  return it == entries_.end() ? nullptr : &*it;
}

std::vector<row_menu::RowKey> ChangeLogState::row_keys() const {
  std::vector<row_menu::RowKey> keys;
  keys.reserve(entries_.size());
  for (const auto& e : entries_)
    keys.push_back(
        row_menu::RowKey::of_text(row_menu::RowKind::ChangeLog, logic::audit_row_key(e)));
  return keys;
}

std::optional<std::size_t> ChangeLogState::position(std::string_view row_key) const {
  const core::audit::AuditEntry* e = find(row_key);
  if (e == nullptr) return std::nullopt;
  // find() points into the vector's contiguous storage, so the difference is the row's index: the
  // third entry gives 2.
  return static_cast<std::size_t>(e - entries_.data());
}

}  // namespace kesp::ui::pages::change_log
