/*
 * Answers rule, wildcard, connection and traffic queries by walking the engine's backend, state
 * and monitor from end to end. The rule and connection functions filter first, sort stably, count
 * the total and only then cut the page. Connections are collected as pointers and copied at the
 * end, so the vectors they point into must stay alive until then. Traffic reuses the engine's own
 * traffic_stats and replaces just the choice of rows.
 */
#pragma once

// Test support: the listings as they were answered before they kept indexes, a view of every
// record, the filters, a sort and the page. The oracle of the index tests and the "before" of
// the benchmarks.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/monitor_records.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/monitor/monitor.hpp"
#include "core/path/path.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine::testing {

// The listing as a scan builds it: every rule's view, the filters, a stable sort, the page.
inline api::RulesListResult scanned_listing(Engine& e, const api::RulesListParams& p) {
  auto rules = e.deps.backend->list_rules();
  // The return type carries no error, so a failed backend listing looks like a firewall without
  // rules: no items and total 0.
  if (!rules) return {};
  std::vector<api::RuleView> views = e.rule_views(*rules);
  const std::optional<std::string> text =
      p.text ? std::optional(text::to_lower(*p.text)) : std::nullopt;
  // The query and the rule's program both pass through program_key, so the substring search
  // compares keys with keys. A rule without a program fails this filter even when the query is
  // empty.
  const std::optional<std::string> program =
      p.program ? std::optional(path::program_key(*p.program)) : std::nullopt;
  // Dereferences `text`, so it may be called only where the `text &&` guard has passed.
  auto has = [&](const std::string& hay) {
    return text::to_lower(hay).find(*text) != std::string::npos;
  };
  std::vector<std::pair<std::string, api::RuleView>> kept;
  for (auto& v : views) {
    const bool foreign = v.owner == model::Owner::Foreign;
    if (p.owner == model::OwnerFilter::Kesp && foreign) continue;
    if (p.owner == model::OwnerFilter::Foreign && !foreign) continue;
    if (text &&
        !(has(v.name) || has(v.firewall_name) || has(v.description) ||
          (v.program && has(*v.program)) || (v.service && has(*v.service)) || has(v.grouping)))
      continue;
    if (program &&
        (!v.program || path::program_key(*v.program).find(*program) == std::string::npos))
      continue;
    if (p.direction && v.direction != *p.direction) continue;
    if (p.action && v.action != *p.action) continue;
    if (p.enabled && v.enabled != *p.enabled) continue;
    if (p.origin && v.origin != p.origin) continue;
    if (p.wildcard_id && v.wildcard_id != p.wildcard_id) continue;
    // The leading digit puts kesp's own rules ahead of foreign ones: an own rule "Zeta" becomes
    // "0zeta" and sorts before a foreign "Alpha", "1alpha". The key is complete before the view is
    // moved into the pair.
    kept.emplace_back(std::string(foreign ? "1" : "0") + text::to_lower(v.firewall_name),
                      std::move(v));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  api::RulesListResult out;
  out.total = kept.size();
  const std::uint64_t offset = p.offset.value_or(0);
  // A missing limit means 500, 0 is raised to 1 and 9000 is cut to 5000.
  const std::uint64_t limit = std::clamp<std::uint64_t>(p.limit.value_or(500), 1, 5000);
  // Comparing `i - offset` with the limit avoids the sum `offset + limit`, which a huge offset
  // could overflow. With 12 kept rules, offset 10 and limit 5, items 10 and 11 are returned; an
  // offset past the end returns none.
  for (std::uint64_t i = offset; i < kept.size() && i - offset < limit; ++i)
    out.items.push_back(kept[static_cast<std::size_t>(i)].second);
  return out;
}

// wildcards.list as its route made it: each wildcard's derived rules counted over all of them.
inline api::ItemsResult<api::WildcardView> scanned_wildcards(const Engine& e) {
  api::ItemsResult<api::WildcardView> out;
  for (const auto& w : e.state.wildcards) {
    api::WildcardView v = e.wildcard_view(w);
    // Replaces whatever count wildcard_view filled in with one from a full pass over the derived
    // rules.
    v.derived_count = static_cast<std::uint64_t>(
        std::count_if(e.state.derived.begin(), e.state.derived.end(),
                      [&](const model::DerivedRule& d) { return d.wildcard_id == w.id; }));
    out.items.push_back(std::move(v));
  }
  return out;
}

// The filter of connections.list as it was: each text lower-cased whole, then searched.
inline bool plain_connection_kept(time::Timestamp start, const api::ConnectionsListParams& p,
                                  const model::ConnectionEntry& c) {
  auto has = [](std::string_view hay, const std::string& needle) {
    return text::to_lower(hay).find(needle) != std::string::npos;
  };
  // An entry last seen exactly at the start of the window is kept.
  if (c.last < start) return false;
  if (p.program) {
    const std::string q = text::to_lower(text::trim(*p.program));
    // The key must equal the query in full, while label and program path need only contain it. An
    // empty query passes, as the label contains it.
    if (!(c.key == q || has(c.label, q) || (c.program && has(*c.program, q)))) return false;
  }
  if (p.text) {
    const std::string q = text::to_lower(text::trim(*p.text));
    // The port matches only as a whole number: "443" finds port 443, but "44" does not find it
    // through the port.
    const bool hit = q.empty() || has(c.label, q) || (c.program && has(*c.program, q)) ||
                     has(c.remote_address, q) || (c.host && has(*c.host, q)) ||
                     q == std::to_string(c.port);
    if (!hit) return false;
  }
  return !p.internet_only ||
         monitor::address_scope(c.remote_address) == monitor::AddressScope::Internet;
}

// connections.list as it was answered: every entry of the window through the filter, a stable
// sort of the kept ones by their last time, the page.
inline Result<api::ConnectionsListResult> scanned_connections(
    Engine& e, const api::ConnectionsListParams& params) {
  const time::Timestamp now = e.deps.clock->now();
  // The window reaches back seven days at most; an older `since` is moved up to this limit.
  // Without `since` it covers the last 86,400 seconds, one day.
  const time::Timestamp earliest = now.plus_seconds(-604'800);
  time::Timestamp start = params.since ? *params.since : now.plus_seconds(-86'400);
  if (start < earliest) start = earliest;
  const std::size_t limit = std::clamp<std::size_t>(params.limit.value_or(500), 1, 5000);
  std::vector<const model::ConnectionEntry*> items;
  // `items` points into the stored vectors, so this shares their ownership until the page is
  // copied. Moving the pointer in does not move the entries.
  std::vector<std::shared_ptr<const std::vector<model::ConnectionEntry>>> held;
  auto take = [&](const model::ConnectionEntry& c) {
    if (plain_connection_kept(start, params, c)) items.push_back(&c);
  };
  for (const auto& [key, entry] : e.monitor.day_connections) take(entry);
  const monitor::DayNumber today = monitor::day_of(now);
  const monitor::DayNumber first_day = monitor::day_of(start);
  Status read;
  // Starts at yesterday, since today's entries are expected in day_connections. With the default
  // one-day window first_day is yesterday, so the loop runs once.
  for (monitor::DayNumber day = today - 1; day >= first_day; --day) {
    // The open map was taken whole above, and after midnight it may still belong to an earlier
    // day; taking that day again would list its entries twice.
    if (e.monitor.connection_day == day) continue;
    // A closed day still in memory is used instead of the stored one, so its entries are not taken
    // from both.
    if (auto closed = e.monitor.closed_days.find(day); closed != e.monitor.closed_days.end()) {
      for (const auto& [key, entry] : closed->second) take(entry);
      continue;
    }
    auto stored = e.monitor.stored_connections(*e.deps.monitor_store, day);
    if (!stored) {
      // The error is set aside rather than returned here, so that the monitor's notices are
      // reported on this path too.
      read = err(std::move(stored.error()));
      break;
    }
    for (const auto& entry : **stored) take(entry);
    held.push_back(std::move(*stored));
  }
  e.report_monitor_notices();
  if (!read) return err(std::move(read.error()));
  // Newest first. Entries with equal times keep the order of collection: the open day, then later
  // days before earlier ones.
  std::stable_sort(items.begin(), items.end(),
                   [](const model::ConnectionEntry* a, const model::ConnectionEntry* b) {
                     return a->last > b->last;
                   });
  api::ConnectionsListResult result;
  result.total = items.size();
  const std::size_t kept = std::min(limit, items.size());
  for (std::size_t i = 0; i < kept; ++i) result.items.push_back(*items[i]);
  result.monitor = e.monitor_status();
  return result;
}

// traffic.stats as it was answered: every daily and hourly row tested against the window.
inline api::TrafficStats scanned_traffic_stats(Engine& e, const api::TrafficStatsParams& params) {
  return e.traffic_stats(params, [&e](time::Timestamp since) {
    std::vector<const model::UsageRow*> rows;
    // A row counts if its end lies after `since`, even if it began earlier. With `since` at 12:00,
    // the daily row from 00:00 is kept, but the hourly row from 11:00 ends exactly at 12:00 and is
    // dropped. The pointers refer to the monitor's own rows, which must stay unchanged while the
    // statistics are built.
    for (const auto& [key, row] : e.monitor.daily)
      if (row.hour.plus_seconds(86'400) > since) rows.push_back(&row);
    for (const auto& [key, row] : e.monitor.hourly)
      if (row.hour.plus_seconds(3600) > since) rows.push_back(&row);
    return rows;
  });
}

}  // namespace kesp::core::engine::testing
