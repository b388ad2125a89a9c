// The engine's side of the filter-list caches: exception ranges, cached list contents read back
// from the list store, and the periodic queueing of program files for a new hash check.

#include <algorithm>

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/lists/list_lines.hpp"
#include "core/lists/list_store.hpp"
#include "core/path/path.hpp"
#include "core/store/key_protection.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

RangeSet range_set_of(const std::vector<ipset::AddressRange>& ranges) {
  RangeSet set;
  for (const auto& r : ranges) (r.family == ipset::Family::V4 ? set.ipv4 : set.ipv6).push_back(r);
  set.ipv4 = ipset::merge_ranges(std::move(set.ipv4));
  set.ipv6 = ipset::merge_ranges(std::move(set.ipv6));
  return set;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Sha256> parse_sha256(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Sha256 out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_digit(hex[2 * i]);
    const int lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::int64_t day_of(time::Timestamp t) {
  const std::int64_t s = t.unix_seconds();
  return s > 0 ? s / 86400 : 0;
}

}  // namespace

void Engine::load_list_exceptions() {
  KESP_CHECK_THREAD(owner_);
  std::vector<ipset::AddressRange> ranges;
  for (const auto& text : state.lists.exceptions) {
    auto r = ipset::parse_range(text);
    if (!r) {
      // Only this one is lost; the others keep protecting their addresses.
      raise_alert(model::AlertKind::ApplyFailed, model::ObjectRef::system(),
                  text::format("the list exception '{}' cannot be read and is not in force: {}",
                               text, r.error()));
      continue;
    }
    ranges.push_back(*r);
  }
  exception_ranges = range_set_of(ranges);
  list_rule_plan.reset();
}

void Engine::protect_stored_keys() {
  if (!deps.keys) return;
  for (auto& source : state.lists.sources) {
    if (!source.auth_key || store::KeyProtector::is_protected(*source.auth_key)) continue;
    auto protected_key = deps.keys->protect(*source.auth_key);
    if (!protected_key) {
      raise_alert(model::AlertKind::ApplyFailed,
                  model::ObjectRef{model::ObjectType::List, source.id},
                  text::format("the access key of list '{}' cannot be protected: {}", source.id,
                               protected_key.error().message));
      continue;
    }
    source.auth_key = std::move(*protected_key);
  }
}

// Reads the cache texts the list updates write: one range per line for an ip list, a hash with
// an optional "%Y-%m-%d" last-seen day for a hash list. Lines that do not read are ignored.
void Engine::load_list_cache(const model::ListSource& source) {
  KESP_CHECK_THREAD(owner_);
  const auto cached = list_store->load(source.id);
  if (!cached) return;
  lists::LineCursor cursor(*cached);
  if (source.kind == model::ListKind::Hash) {
    LastSeenMap seen;
    const std::int64_t today = day_of(deps.clock->now());
    while (auto line = lists::next_line(cursor)) {
      const auto space = line->find(' ');
      auto hash = parse_sha256(line->substr(0, space));
      if (!hash) continue;
      std::int64_t day = today;
      if (space != std::string_view::npos) {
        if (auto date = time::parse_date(text::trim(line->substr(space + 1))))
          day = day_of(time::Timestamp::from_civil(date->year, date->month, date->day));
      }
      seen.insert_or_assign(*hash, day);
    }
    list_hashes.insert_or_assign(source.id, std::move(seen));
    return;
  }
  std::vector<ipset::AddressRange> ranges;
  while (auto line = lists::next_line(cursor)) {
    if (auto r = ipset::parse_range(*line)) ranges.push_back(*r);
  }
  list_ranges.insert_or_assign(source.id, range_set_of(ranges));
}

void Engine::reset_list_caches() {
  KESP_CHECK_THREAD(owner_);
  list_ranges.clear();
  list_hashes.clear();
  for (const auto& source : state.lists.sources)
    if (source.enabled) load_list_cache(source);
  list_rule_plan.reset();
}

bool Engine::has_hash_entries() const {
  KESP_CHECK_THREAD(owner_);
  return std::any_of(state.lists.sources.begin(), state.lists.sources.end(), [&](const auto& s) {
    if (!s.enabled || s.kind != model::ListKind::Hash) return false;
    auto it = list_hashes.find(s.id);
    return it != list_hashes.end() && !it->second.empty();
  });
}

std::vector<std::string> Engine::collect_rule_programs() const {
  KESP_CHECK_THREAD(owner_);
  std::vector<std::string> out;
  for (const auto& rule : state.rules) {
    if (!rule.spec.enabled || rule.spec.action != model::Action::Allow || !rule.spec.program)
      continue;
    if (auto expanded =
            path::expand_env_vars(*rule.spec.program, path::process_environment(), "program"))
      out.push_back(std::move(*expanded));
  }
  return out;
}

std::vector<std::string> Engine::file_hash_paths() const {
  KESP_CHECK_THREAD(owner_);
  std::vector<std::string> out;
  out.reserve(state.lists.file_hashes.size());
  for (const auto& [key, fh] : state.lists.file_hashes) out.push_back(fh.path);
  return out;
}

void Engine::queue_hash_path(std::string p) {
  KESP_CHECK_THREAD(owner_);
  if (hash_queue.size() >= kMaxHashQueue) return;
  hash_queue.insert(std::move(p));
}

void Engine::apply_list_rules() {
  KESP_CHECK_THREAD(owner_);
  list_rules_applied_at = deps.clock->now();
  if (!has_hash_entries()) return;
  for (auto& p : collect_rule_programs()) queue_hash_path(std::move(p));
  for (auto& p : file_hash_paths()) queue_hash_path(std::move(p));
}

void Engine::set_updater_program(std::optional<std::string> program) {
  KESP_CHECK_THREAD(owner_);
  if (program == updater_program) return;
  updater_program = std::move(program);
  list_rule_plan.reset();
}

std::vector<std::pair<time::Timestamp, std::string>> Engine::file_hash_ages() const {
  KESP_CHECK_THREAD(owner_);
  std::vector<std::pair<time::Timestamp, std::string>> out;
  out.reserve(state.lists.file_hashes.size());
  for (const auto& [key, fh] : state.lists.file_hashes) out.emplace_back(fh.checked_at, key);
  return out;
}

}  // namespace kesp::core::engine
