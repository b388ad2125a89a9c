#pragma once

// Test support: the audit logs' queries as they were answered before the logs kept indexes, a
// full reading of every day file or a copy and sort of every entry. The oracle of the index
// tests and the "before" of the benchmarks.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/audit/day_files.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::audit::testing {

inline std::optional<AuditEntry> plain_read_line(std::string_view line) {
  if (line.empty() || !text::is_valid_utf8(line)) return std::nullopt;
  auto e = json::from_text<AuditEntry>(line);
  if (!e) return std::nullopt;
  return std::move(*e);
}

inline Result<std::vector<AuditEntry>> plain_file_query(const std::filesystem::path& folder,
                                                        const AuditQuery& q) {
  DayReader<AuditEntry> how;
  how.in_window = [&q](time::Timestamp t) {
    return !((q.since && t < *q.since) || (q.until && t > *q.until));
  };
  how.read_line = plain_read_line;
  how.matches = [&q](const AuditEntry& e) { return matches(q, e); };
  return query_days(folder, DayWindow(q.since, q.until), effective_limit(q), how);
}

// Over the entries in the order appended.
inline std::vector<AuditEntry> plain_memory_query(const std::vector<AuditEntry>& appended,
                                                  const AuditQuery& q) {
  std::vector<AuditEntry> out;
  for (const auto& e : appended)
    if (matches(q, e)) out.push_back(e);
  std::stable_sort(out.begin(), out.end(),
                   [](const AuditEntry& a, const AuditEntry& b) { return a.time > b.time; });
  if (out.size() > effective_limit(q)) out.resize(effective_limit(q));
  return out;
}

}  // namespace kesp::core::audit::testing
