#pragma once

// Test support: the listings as they were answered before they kept indexes, a view of every
// record, the filters, a sort and the page. The oracle of the index tests and the "before" of
// the benchmarks.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/path/path.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine::testing {

// The listing as a scan builds it: every rule's view, the filters, a stable sort, the page.
inline api::RulesListResult scanned_listing(Engine& e, const api::RulesListParams& p) {
  auto rules = e.deps.backend->list_rules();
  if (!rules) return {};
  std::vector<api::RuleView> views = e.rule_views(*rules);
  const std::optional<std::string> text =
      p.text ? std::optional(text::to_lower(*p.text)) : std::nullopt;
  const std::optional<std::string> program =
      p.program ? std::optional(path::program_key(*p.program)) : std::nullopt;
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
    kept.emplace_back(std::string(foreign ? "1" : "0") + text::to_lower(v.firewall_name),
                      std::move(v));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  api::RulesListResult out;
  out.total = kept.size();
  const std::uint64_t offset = p.offset.value_or(0);
  const std::uint64_t limit = std::clamp<std::uint64_t>(p.limit.value_or(500), 1, 5000);
  for (std::uint64_t i = offset; i < kept.size() && i - offset < limit; ++i)
    out.items.push_back(kept[static_cast<std::size_t>(i)].second);
  return out;
}

// wildcards.list as its route made it: each wildcard's derived rules counted over all of them.
inline api::ItemsResult<api::WildcardView> scanned_wildcards(const Engine& e) {
  api::ItemsResult<api::WildcardView> out;
  for (const auto& w : e.state.wildcards) {
    api::WildcardView v = e.wildcard_view(w);
    v.derived_count = static_cast<std::uint64_t>(
        std::count_if(e.state.derived.begin(), e.state.derived.end(),
                      [&](const model::DerivedRule& d) { return d.wildcard_id == w.id; }));
    out.items.push_back(std::move(v));
  }
  return out;
}

}  // namespace kesp::core::engine::testing
