// The sort controls' work on the rows the service sent: 5,000 rules by each of the seven columns
// of the rules table, both ways (aim: at most 5 ms each), and the change log's 200 rows: sorted by
// time and their five cell texts made (aim: at most 0.5 ms).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "ui/logic/audit_texts.hpp"
#include "ui/sorting/sort_table.hpp"
#include "ui/sorting/sorting.hpp"

namespace ui_sort_tables_bench {

namespace model = kesp::core::model;
using kesp::core::api::RuleView;
using kesp::ui::sorting::SortSpec;
using kesp::ui::sorting::SortTable;

std::vector<RuleView> rules(std::size_t n) {
  // The fixed seed gives the same rows for every column and direction, so their times compare. The
  // draws run in statement order: adding or moving one changes the values that follow.
  std::mt19937 rng(7);
  const char* vendors[] = {"Microsoft", "Google", "Mozilla",  "J\xC3\xBCrgen Tools",
                           "Valve",     "adobe",  "JetBrains"};
  std::vector<RuleView> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    RuleView r;
    const std::string vendor = vendors[rng() % std::size(vendors)];
    r.id = "kesp:" + std::to_string(i);
    r.name = vendor + " App " + std::to_string(rng() % 100000);
    // Every fourth rule, 1,250 of 5,000, is left without a program.
    if (i % 4 != 0)
      r.program = "C:\\Program Files\\" + vendor + "\\App" + std::to_string(i) + ".exe";
    // Direction, action, owner and enabled take two values each, so a sort by such a column
    // compares many equal keys.
    r.direction = rng() % 2 ? model::Direction::In : model::Direction::Out;
    r.action = rng() % 3 ? model::Action::Allow : model::Action::Block;
    r.owner = rng() % 5 ? model::Owner::Kesp : model::Owner::Foreign;
    r.enabled = rng() % 4 != 0;
    r.remote_ports = i % 2 ? std::to_string(rng() % 65536) : "";
    out.push_back(std::move(r));
  }
  return out;
}

void BM_SortRules(benchmark::State& state) {
  const auto columns = SortTable(SortTable::Rules).columns();
  // Argument 0 is an index into the table's columns, so the values registered below must stay
  // under their number; argument 1 is 0 for ascending and 1 for descending.
  const auto& column = columns[static_cast<std::size_t>(state.range(0))];
  const SortSpec spec{std::string(column.key), state.range(1) != 0};
  // The benchmark's name carries the bare numbers; the label says which column and direction ran.
  state.SetLabel(spec.column + (spec.desc ? " desc" : " asc"));
  const std::vector<RuleView> original = rules(5000);
  std::vector<RuleView> rows;
  for (auto _ : state) {
    // The sort works in place, so without a fresh copy the second pass would get rows already in
    // order. The pause keeps that copy out of the time.
    state.PauseTiming();
    rows = original;
    state.ResumeTiming();
    kesp::ui::sorting::sort_rules(rows, spec);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_SortRules)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_ChangeLogRows(benchmark::State& state) {
  std::vector<kesp::core::audit::AuditEntry> original(200);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < original.size(); ++i) {
    auto& e = original[i];
    // Times fall at random within 1,000,000,000 ms, about 11.6 days, after the base, so the rows
    // do not start in time order.
    e.time = kesp::core::time::Timestamp::from_unix_millis(
        1'700'000'000'000 + static_cast<std::int64_t>(rng() % 1'000'000'000));
    e.action = i % 3 ? "rule.create" : "wildcard.update";
    e.client.kind = model::ClientKind::Cli;
    e.client.name = "kesp";
    e.object.type = model::ObjectType::Rule;
    e.object.id = "kesp:" + std::to_string(i);
    if (i % 2) e.reason = "via kesp-ui";
  }
  kesp::ui::sorting::SortMap sorts;
  sorts.emplace("change_log", SortSpec{"time", true});
  std::vector<kesp::core::audit::AuditEntry> rows;
  for (auto _ : state) {
    state.PauseTiming();
    rows = original;
    state.ResumeTiming();
    // The timed part is the sort, one caption and the texts of all 200 rows. Sort and caption take
    // their spec from the same map, and the texts are made in sorted order.
    kesp::ui::sorting::sort_change_log(rows, sorts.at("change_log"));
    std::string caption = kesp::ui::logic::change_log_caption(sorts);
    benchmark::DoNotOptimize(caption.data());
    for (const auto& e : rows) {
      auto texts = kesp::ui::logic::audit_row_texts(e);
      benchmark::DoNotOptimize(texts.object.data());
    }
  }
}
BENCHMARK(BM_ChangeLogRows)->Unit(benchmark::kMicrosecond);

}  // namespace ui_sort_tables_bench
