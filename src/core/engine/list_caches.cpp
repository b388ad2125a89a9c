// The engine's side of the filter-list caches: exception ranges, cached list contents read back
// from the list store, and the queue of program files waiting for a hash check.

#include <algorithm>

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/lists/list_cache.hpp"
#include "core/lists/list_parse.hpp"
#include "core/lists/list_store.hpp"
#include "core/store/key_protection.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

// Fills the engine's memory of the filter lists: exception ranges parsed from the state, and for a
// list id either address ranges or hashes read back from the list store. New exceptions, a full
// reload and a changed updater program also drop list_rule_plan, so no plan made from the earlier
// data stays; load_list_cache alone does not drop it. The hash queue depends on the same caches,
// as it takes a path only while an enabled hash list has entries.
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
  exception_ranges = RangeSet::from_ranges(ranges);
  list_rule_plan.reset();
}

// Can be run again at any time: keys that are already protected are skipped. One key that fails
// raises an alert and the loop goes on with the next list. Without a key protector nothing is
// done.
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

// With nothing in the store, an entry already in memory stays as it is. Stored content that yields
// no ranges or hashes still makes an entry, so the list counts as loaded.
void Engine::load_list_cache(const model::ListSource& source) {
  KESP_CHECK_THREAD(owner_);
  const auto cached = list_store->load(source.id);
  if (!cached) return;
  if (source.kind == model::ListKind::Hash) {
    list_hashes.insert_or_assign(source.id,
                                 lists::read_hash_cache(*cached, lists::today(deps.clock->now())));
    return;
  }
  // Merged ranges in a cache may be broader than a download may hold.
  list_ranges.insert_or_assign(source.id, lists::parse_ip_list(*cached, false).ranges);
}

void Engine::reset_list_caches() {
  KESP_CHECK_THREAD(owner_);
  // Cleared first, so that a list that was removed or disabled, or whose cache is gone, leaves no
  // old content behind.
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

void Engine::queue_hash_path(std::string p) {
  KESP_CHECK_THREAD(owner_);
  // A path that comes while the queue is full is dropped; none already waiting gives way to it.
  if (p.empty() || hash_queue.size() >= kMaxHashQueue || !has_hash_entries()) return;
  hash_queue.insert(std::move(p));
}

void Engine::set_updater_program(std::optional<std::string> program) {
  KESP_CHECK_THREAD(owner_);
  if (program == updater_program) return;
  updater_program = std::move(program);
  list_rule_plan.reset();
}

}  // namespace kesp::core::engine
