// audit.list over a full retention window: 90 day files of about 5 MB each.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/audit/audit_log.hpp"
#include "core/json/value.hpp"

namespace audit_bench {

namespace fs = std::filesystem;
using kesp::core::audit::AuditEntry;
using kesp::core::audit::AuditQuery;
using kesp::core::audit::FileAuditLog;
namespace json = kesp::core::json;
namespace model = kesp::core::model;
namespace time = kesp::core::time;

// Fills a temporary folder with 90 day files of audit entries once, then times queries of 200
// entries against them. The first benchmark to call folder() pays for the roughly 450 MiB of
// writing before its timed loop begins, and the others reuse the same files and open log. The
// benchmarks only read, so their order does not matter.
constexpr int kDays = 90;
constexpr std::size_t kFileBytes = 5 * 1024 * 1024;

struct Folder {
  fs::path root;
  std::unique_ptr<FileAuditLog> log;
  time::Timestamp newest_day;

  Folder() {
    root = fs::temp_directory_path() / "kesp-audit-bench";
    // A run that was killed never reaches the destructor, so its files are cleared here first.
    fs::remove_all(root);
    log = std::move(*FileAuditLog::open(root / "audit"));
    const auto first = time::Timestamp::from_civil(2025, 1, 1);
    // Day 0 is 2025-01-01, so the last of the 90 days is day 89, 2025-03-31.
    newest_day = first.plus_seconds(std::int64_t{kDays - 1} * 86'400);
    // One day's content, re-dated per file; the entries look like the engine's.
    for (int d = 0; d < kDays; ++d) {
      const auto day = first.plus_seconds(std::int64_t{d} * 86'400);
      std::string text;
      text.reserve(kFileBytes + 1024);
      AuditEntry e;
      e.client = model::ClientRef{model::ClientKind::Mcp, "claude-desktop", 4242};
      e.object = model::ObjectRef{model::ObjectType::Rule, "3f2a8d61-2c1e-4b7a-9d55-0c8e1f6a7b90"};
      e.reason = "allow the browser through the firewall";
      e.details = *json::parse(
          R"({"after":{"name":"browser","program":"C:\\Program Files\\Browser\\browser.exe",)"
          R"("direction":"out","action":"allow","protocol":"tcp","remote_ports":"80,443",)"
          R"("enabled":true}})");
      // The size is tested before each append, so a file ends at most one line past kFileBytes;
      // the extra 1024 bytes reserved leave room for that line.
      for (std::int64_t i = 0; text.size() < kFileBytes; ++i) {
        // One entry per second from midnight; the modulo keeps every time inside the file's own
        // day.
        e.time = day.plus_seconds(i % 86'400);
        // Entries 0, 3, 6 and so on are creates, so 200 matches for "rule.create" span about 600
        // consecutive entries.
        e.action = i % 3 == 0 ? "rule.create" : "rule.update";
        json::append_text(text, e);
        text.push_back('\n');
      }
      std::ofstream(log->folder() / kesp::core::audit::day_file_name(day), std::ios::binary)
          << text;
    }
  }
  ~Folder() { fs::remove_all(root); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_AuditListNewestDay(benchmark::State& state) {
  auto& f = folder();
  AuditQuery q;
  q.limit = 200;
  for (auto _ : state) {
    auto r = f.log->query(q);
    if (!r || r->size() != 200) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AuditListNewestDay)->Unit(benchmark::kMillisecond);

// An action filter that the newest day answers only in part.
void BM_AuditListFilteredNewestDay(benchmark::State& state) {
  auto& f = folder();
  AuditQuery q;
  q.limit = 200;
  q.action = "rule.create";
  for (auto _ : state) {
    auto r = f.log->query(q);
    if (!r || r->size() != 200) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AuditListFilteredNewestDay)->Unit(benchmark::kMillisecond);

// A window in the middle of the retention: newer files are skipped unopened.
void BM_AuditListOneOldDay(benchmark::State& state) {
  auto& f = folder();
  AuditQuery q;
  q.limit = 200;
  // 45 days before 2025-03-31 is 2025-02-14, and the window runs from its midnight to 23:59:59.
  q.since = f.newest_day.plus_seconds(-45 * 86'400);
  q.until = q.since->plus_seconds(86'399);
  for (auto _ : state) {
    auto r = f.log->query(q);
    if (!r || r->size() != 200) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AuditListOneOldDay)->Unit(benchmark::kMillisecond);

}  // namespace audit_bench
