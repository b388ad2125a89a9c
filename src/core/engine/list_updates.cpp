// Taking list content in: judging it, caching it, recording the list's status and audit entry,
// and the failures of updates.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/sha256.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/json/value.hpp"
#include "core/lists/list_cache.hpp"
#include "core/lists/list_parse.hpp"
#include "core/lists/list_store.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine {

namespace {

using rules_internal::list_object;

constexpr std::string_view kUpdateReason = "filter list update";
constexpr std::size_t kVersionDigits = 16;
constexpr std::chrono::hours kShrinkConfirmAfter{24};

// A failed save puts the list's cache entries and cache text back as they are now.
void keep_cache(Engine& e, const std::string& id) {
  // Must run before the new content is saved or put into the maps, since it copies what is there
  // now. A null pointer means the list had no entry, which the undo must tell apart from an empty
  // one.
  std::shared_ptr<const RangeSet> ranges;
  std::shared_ptr<const LastSeenMap> hashes;
  if (auto it = e.list_ranges.find(id); it != e.list_ranges.end())
    ranges = std::make_shared<const RangeSet>(it->second);
  if (auto it = e.list_hashes.find(id); it != e.list_hashes.end())
    hashes = std::make_shared<const LastSeenMap>(it->second);
  // An empty optional means the store gave no text for this list; the undo then removes the cache
  // instead of writing one.
  auto text = std::make_shared<const std::optional<std::string>>(e.list_store->load(id));
  e.on_undo([id, ranges, hashes, text](Engine& engine) {
    engine.list_ranges.erase(id);
    engine.list_hashes.erase(id);
    if (ranges) engine.list_ranges.emplace(id, *ranges);
    if (hashes) engine.list_hashes.emplace(id, *hashes);
    if (*text) {
      (void)engine.list_store->save(id, **text);
    } else {
      (void)engine.list_store->remove(id);
    }
    // A plan built since then may rest on the ranges just taken back.
    engine.list_rule_plan.reset();
  });
}

// The provider's list may really have shrunk by half: content refused only for that is taken
// when the same version comes again a day or more after it was first refused. True when it is to
// be taken now; otherwise the refusal of this version is remembered (its first time kept).
bool shrink_confirmed(Engine& e, const std::string& id, const std::string& version,
                      time::Timestamp now) {
  auto& refusals = e.list_shrink_refusals;
  std::optional<Engine::ShrinkRefusal> before;
  if (auto it = refusals.find(id); it != refusals.end()) before = it->second;
  // Registered before the map is touched, so a failed save also takes back a newly remembered
  // refusal.
  e.on_undo([id, before](Engine& engine) {
    engine.list_shrink_refusals.erase(id);
    if (before) engine.list_shrink_refusals.emplace(id, *before);
  });
  // Returns without touching the stored time, so repeated refusals do not push the wait forward. A
  // version first refused at 10:00 is refused again at 09:00 the next day (23 hours) and taken
  // from 10:00 on. Another version overwrites the entry below and starts a new wait.
  if (before && before->version == version) return now.since(before->first) >= kShrinkConfirmAfter;
  refusals.insert_or_assign(id, Engine::ShrinkRefusal{version, now});
  return false;
}

// Taken content ends the wait of a refused shrink.
void forget_shrink(Engine& e, const std::string& id) {
  auto it = e.list_shrink_refusals.find(id);
  if (it == e.list_shrink_refusals.end()) return;
  // `before` is copied into the closure here, ahead of the erase that invalidates the iterator.
  e.on_undo([id, before = it->second](Engine& engine) {
    engine.list_shrink_refusals.insert_or_assign(id, before);
  });
  e.list_shrink_refusals.erase(it);
}

}  // namespace

Result<std::size_t> Engine::find_list(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  const auto& sources = state.lists.sources;
  const auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const model::ListSource& s) { return s.id == id; });
  if (it == sources.end()) return err(api::KespError::not_found("list", id));
  // The index holds as long as the order of the sources does not change; callers use it at once to
  // reach the list.
  return static_cast<std::size_t>(it - sources.begin());
}

void Engine::record_list_failure(std::size_t index, std::string_view action, std::string text) {
  KESP_CHECK_THREAD(owner_);
  model::ListSource& source = state.lists.sources[index];
  // The time of the error is renewed at each failure, but an audit entry is written only when the
  // text differs from the last one. A server that is down for days thus leaves one entry and not
  // one per attempt.
  const bool is_new = !source.status.error || *source.status.error != text;
  source.status.error = text;
  source.status.error_time = deps.clock->now();
  if (!is_new) return;
  json::Value details = json::Value::object();
  details["error"] = std::move(text);
  audit(Caller::service(kUpdateReason), action, list_object(source.id), std::move(details));
}

// Judges the content, writes it to the cache, then updates the status and the audit log. Refused
// content leaves the cached entries in use and is recorded as a failure. Content that changed
// something goes on to the rules, or to the hash matches for a hash list.
void Engine::apply_list_update(std::size_t index, std::string_view content,
                               std::optional<std::string> etag,
                               std::optional<std::string> last_modified) {
  KESP_CHECK_THREAD(owner_);
  // A copy, so the id, the kind and the old status stay readable while the stored status is
  // rewritten further down.
  const model::ListSource source = state.lists.sources[index];
  const std::string text = text::to_valid_utf8(content);
  const time::Timestamp now = deps.clock->now();
  const std::uint64_t previous = source.status.entries;
  std::string version;
  // The version must be the same whenever the same content comes again, as shrink_confirmed
  // compares it. Without headers from the server it is the start of the hash of the raw bytes, not
  // of the cleaned text.
  if (etag) {
    version = *etag;
  } else if (last_modified) {
    version = *last_modified;
  } else {
    version = "sha256:" + crypto::sha256_hex(content).substr(0, kVersionDigits);
  }

  bool changed = false;
  std::uint64_t count = 0;
  Status cached;
  if (source.kind == model::ListKind::Hash) {
    const lists::ParsedHashList parsed = lists::parse_hash_list(text);
    if (auto refusal =
            lists::check_plausible_hashes(parsed, source.keep_days.has_value(), previous)) {
      // Judged once more as if the list kept its old entries. If that gives no refusal, the shrink
      // was the sole objection and the waiting rule may let the content in; otherwise it is
      // refused at once.
      const bool shrink_only = !lists::check_plausible_hashes(parsed, true, previous);
      if (!shrink_only || !shrink_confirmed(*this, source.id, version, now)) {
        record_list_failure(index, "list.reject", std::move(*refusal));
        return;
      }
    }
    static const LastSeenMap kNone;
    const auto old_it = list_hashes.find(source.id);
    const LastSeenMap& old = old_it == list_hashes.end() ? kNone : old_it->second;
    LastSeenMap fresh =
        lists::merge_hashes(old, parsed.entries, lists::today(now), source.keep_days);
    // Equal size and no new key means the same hashes. Later last-seen days alone are no change,
    // though they are still saved.
    changed = fresh.size() != old.size() ||
              std::any_of(fresh.begin(), fresh.end(),
                          [&](const auto& entry) { return !old.contains(entry.first); });
    keep_cache(*this, source.id);
    cached = list_store->save(source.id, lists::write_hash_cache(fresh));
    // Taken before `fresh` is moved away. It counts the merged entries, so hashes kept from
    // earlier content are included.
    count = fresh.size();
    list_hashes.insert_or_assign(source.id, std::move(fresh));
  } else {
    lists::ParsedIpList parsed = lists::parse_ip_list(text, true);
    RangeSet effective;
    // The subtracted ranges serve the judging alone. The cache gets the list's full ranges, so an
    // exception that is removed later takes effect without a new download.
    effective.ipv4 = ipset::subtract_ranges(
        ipset::subtract_ranges(parsed.ranges.ipv4, protected_ranges.ipv4), exception_ranges.ipv4);
    effective.ipv6 = ipset::subtract_ranges(
        ipset::subtract_ranges(parsed.ranges.ipv6, protected_ranges.ipv6), exception_ranges.ipv6);
    if (auto refusal = lists::check_plausible_ranges(parsed, effective, previous)) {
      // A previous count of 0 leaves nothing to have shrunk from, so a refusal that remains has
      // another reason.
      const bool shrink_only = !lists::check_plausible_ranges(parsed, effective, 0);
      if (!shrink_only || !shrink_confirmed(*this, source.id, version, now)) {
        record_list_failure(index, "list.reject", std::move(*refusal));
        return;
      }
    }
    const auto old_it = list_ranges.find(source.id);
    changed = old_it == list_ranges.end() || old_it->second != parsed.ranges;
    keep_cache(*this, source.id);
    cached = list_store->save(source.id, lists::write_range_cache(parsed.ranges));
    count = parsed.valid;
    list_ranges.insert_or_assign(source.id, std::move(parsed.ranges));
  }

  forget_shrink(*this, source.id);

  model::ListStatus& status = state.lists.sources[index].status;
  status.last_attempt = now;
  status.last_success = now;
  if (changed) status.last_change = now;
  status.unchanged = !changed;
  status.entries = count;
  status.version = version;
  status.etag = std::move(etag);
  status.last_modified = std::move(last_modified);
  // A failed write does not stop the update: the new entries are already in memory and in use, and
  // the status tells of the error.
  if (!cached) {
    status.error = "cannot write the cache: " + cached.error().message;
    status.error_time = now;
    // The content is not on disk: after a restart the list must be fetched in full, not
    // confirmed as unchanged.
    status.etag.reset();
    status.last_modified.reset();
  } else {
    status.error.reset();
    status.error_time.reset();
  }

  json::Value details = json::Value::object();
  details["entries"] = count;
  details["previous"] = previous == 0 ? json::Value() : json::Value(previous);
  details["version"] = std::move(version);
  details["changed"] = changed;
  audit(Caller::service(kUpdateReason), "list.update", list_object(source.id), std::move(details));

  if (!changed) return;
  // Reached for changed content alone, so fetching the same list again does not end a conflict.
  state.lists.conflict = false;
  list_rule_plan.reset();
  if (source.kind == model::ListKind::Hash) {
    // The matches are part of what the caller saves; the files are hashed once it is saved.
    rematch_hashes();
    after_save([](Engine& e) { e.queue_hash_rescan(); });
  } else {
    queue_list_rule_refresh();
  }
}

}  // namespace kesp::core::engine
