// Hash lists on the engine's side: which program files wait for a hash check, storing what the
// hashing thread found, matching the stored hashes against the enabled hash lists and the user's
// exceptions, and the hashes.* methods.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/api/hash_records.hpp"
#include "core/crypto/sha256.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/json/value.hpp"
#include "core/lists/list_cache.hpp"
#include "core/lists/list_parse.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using model::FileHash;
using model::HashMatch;
using model::ObjectRef;

// The most jobs one call of due_hash_jobs hands out; the rest stay queued for later calls.
constexpr std::size_t kBatchSize = 64;
// Above this many records handle_hash_results starts to prune. It is not a hard cap, since records
// of matched programs are kept even if they alone exceed it.
constexpr std::size_t kMaxFileHashes = 10'000;
constexpr std::string_view kMatchReason = "hash check";

ObjectRef hash_object(std::string_view sha256) {
  return ObjectRef{model::ObjectType::Hash, std::string(sha256)};
}

api::KespError not_a_sha256() {
  return api::KespError::invalid_field("sha256", "expected 64 hexadecimal characters");
}

// What one matching pass looks things up in: the hash lists through the engine's shared lookup,
// and the excepted hashes, gathered once.
class HashLookup {
 public:
  // An exception whose text does not parse as a SHA-256 is skipped and excepts nothing. The set is
  // filled here once, so a change to the exceptions takes effect with the next lookup object, not
  // in a pass already running.
  explicit HashLookup(const Engine& e) : caches_(e.hash_list_caches()) {
    for (const auto& exception : e.state.lists.hash_exceptions)
      if (auto parsed = lists::parse_sha256(exception.sha256)) excepted_.insert(*parsed);
  }

  bool excepted(const Sha256& h) const { return excepted_.contains(h); }
  // The ids of the enabled hash lists that hold the hash, in stored order.
  std::vector<std::string> lists_of(const Sha256& h) const {
    // The lists are asked in parsed form, so the letter case of the stored text plays no part.
    return Engine::lists_holding(caches_, h);
  }
  bool listed(const Sha256& h) const { return !lists_of(h).empty(); }

 private:
  std::vector<Engine::HashListCache> caches_;
  std::unordered_set<Sha256, lists::Sha256Hash> excepted_;
};

// Why a match no longer holds, or nothing when it stays as it is.
std::optional<std::string_view> unblock_reason(const HashMatch& old, const FileHash* record,
                                               const HashLookup& lookup) {
  const auto old_hash = lists::parse_sha256(old.sha256);
  // Tested first because an exception releases the match whatever has become of the file.
  if (old_hash && lookup.excepted(*old_hash)) return "exception";
  // rematch_hashes has already taken out the files whose current hash is listed and not excepted.
  // An unchanged hash that gets here has therefore left the enabled lists, and a different one
  // means new content that gives no ground for a block.
  if (record != nullptr && record->sha256)
    return *record->sha256 == old.sha256 ? "no longer listed" : "file changed";
  // A file that cannot be read now stays blocked while its last hash is listed; only its absence
  // releases it.
  if (record != nullptr && old_hash && lookup.listed(*old_hash) &&
      record->error != std::optional<std::string>("file not found"))
    return std::nullopt;
  // Reached with no record at all, with a file that was not found, and with an unreadable file
  // whose last hash is no longer listed.
  return "file removed";
}

// Joins the display names in the order of the ids. An id without a source is left out, so the text
// can be empty.
std::string list_names(const std::vector<model::ListSource>& sources,
                       const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const model::ListSource& s) { return s.id == id; });
    if (it == sources.end()) continue;
    if (!out.empty()) out += ", ";
    out += it->name;
  }
  return out;
}

}  // namespace

// Refills the queue from four places in turn: enabled allow rules, derived rules, hash records and
// current matches. When the queue fills up, the later places are the ones that lose out.
void Engine::queue_hash_rescan() {
  KESP_CHECK_THREAD(owner_);
  // Noted before the early return, so a rescan that finds no hash entries counts as done too.
  last_hash_rescan = deps.clock->now();
  if (!has_hash_entries()) return;
  // Once the queue is full the rest of the collection is dropped.
  auto add = [&](std::string p) {
    // The result tells the caller whether there is still room. The path that fills the last place
    // is itself kept.
    queue_hash_path(std::move(p));
    return hash_queue.size() < kMaxHashQueue;
  };
  for (const auto& rule : std::as_const(state.rules)) {
    if (!rule.spec.enabled || rule.spec.action != model::Action::Allow || !rule.spec.program)
      continue;
    // A rule whose variables cannot be expanded is passed over and the walk goes on; a full queue
    // is what ends it.
    auto expanded =
        path::expand_env_vars(*rule.spec.program, path::process_environment(), "program");
    if (expanded && !add(std::move(*expanded))) return;
  }
  for (const auto& derived : std::as_const(state.derived))
    if (!add(derived.program)) return;
  for (const auto& [key, record] : state.lists.file_hashes)
    if (!add(record.path)) return;
  for (const auto& match : state.lists.hash_matches)
    if (!add(match.path)) return;
}

// Takes up to one batch off the front of the queue. A path leaves the queue when it is handed out,
// not when its result arrives, so it is checked again only after something queues it anew.
std::vector<lists::HashJob> Engine::due_hash_jobs() {
  KESP_CHECK_THREAD(owner_);
  std::vector<lists::HashJob> jobs_out;
  while (jobs_out.size() < kBatchSize && !hash_queue.empty()) {
    // Elements of a set are const; extracting the node lets the path be moved out instead of
    // copied.
    auto node = hash_queue.extract(hash_queue.begin());
    lists::HashJob job{std::move(node.value()), std::nullopt};
    // The earlier record travels with the job. It is looked up by program key, so a path queued in
    // another spelling still finds it.
    if (auto it = state.lists.file_hashes.find(path::program_key(job.path));
        it != state.lists.file_hashes.end())
      job.previous = it->second;
    jobs_out.push_back(std::move(job));
  }
  return jobs_out;
}

// Stores a batch, prunes the records, matches again and saves once at the end, so records and
// matches reach the disk together. The returned status is that of the save; by then the new
// records are already in memory.
Status Engine::handle_hash_results(std::vector<lists::HashResult> results) {
  KESP_CHECK_THREAD(owner_);
  if (results.empty()) return {};
  const time::Timestamp now = deps.clock->now();
  auto& records = state.lists.file_hashes;
  for (auto& r : results) {
    FileHash record;
    record.path = std::move(r.path);
    record.size = r.size.value_or(0);  // stored as 0 when the file could not be examined
    record.modified = r.modified;
    // Lower case keeps later comparisons of stored hashes plain: unblock_reason and rematch_hashes
    // compare the texts with ==, and a difference in case would look like new content.
    if (r.sha256) record.sha256 = text::ascii_lower(*r.sha256);
    record.error = std::move(r.error);
    record.checked_at = now;
    // Two results with the same program key leave one record, that of the later result.
    records.insert_or_assign(path::program_key(record.path), std::move(record));
  }

  if (records.size() > kMaxFileHashes) {
    // The oldest answers go first, but never that of a matched program: without its record the
    // match would end as if the file were gone.
    std::unordered_set<std::string> matched;
    for (const auto& m : state.lists.hash_matches) matched.insert(path::program_key(m.path));
    // Holds pointers to the keys inside the map, which spares copying some 10,000 strings to
    // remove a few.
    std::vector<std::pair<time::Timestamp, const std::string*>> ages;
    ages.reserve(records.size());
    for (const auto& [key, record] : records)
      if (!matched.contains(key)) ages.emplace_back(record.checked_at, &key);
    // With 10,064 records of which 3 are matched, 64 go. The second bound matters when fewer
    // unmatched records exist than the surplus asks for.
    const std::size_t surplus = std::min(records.size() - kMaxFileHashes, ages.size());
    // Records of one batch share a time, so the key breaks ties and the choice does not depend on
    // the map's order.
    const auto older = [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    };
    // Brings the oldest to the front without sorting the rest; their order among themselves does
    // not matter.
    std::nth_element(ages.begin(), ages.begin() + static_cast<std::ptrdiff_t>(surplus), ages.end(),
                     older);
    // Copies, because the pointers in ages lead into the records that the next loop erases.
    std::vector<std::string> gone;
    gone.reserve(surplus);
    for (std::size_t i = 0; i < surplus; ++i) gone.push_back(*ages[i].second);
    for (const auto& key : gone) records.erase(key);
  }

  rematch_hashes();
  return save_state();
}

// Works out the matches afresh from the stored hashes without reading a file. It changes the state
// in memory and writes audit entries but does not save; callers that need the result kept call
// save_state afterwards.
void Engine::rematch_hashes() {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  const Caller caller = Caller::service(kMatchReason);
  const HashLookup lookup(*this);

  // Candidates: every hashed file whose hash is listed and not excepted, by program key.
  std::unordered_map<std::string_view, HashMatch> candidates;
  // The candidates are keyed by views of the map's own keys, so file_hashes must not lose entries
  // until this pass is over.
  for (const auto& [key, record] : state.lists.file_hashes) {
    if (!record.sha256) continue;
    const auto hash = lists::parse_sha256(*record.sha256);
    if (!hash || lookup.excepted(*hash)) continue;
    auto ids = lookup.lists_of(*hash);
    if (ids.empty()) continue;
    candidates.emplace(key, HashMatch{record.path, *record.sha256, std::move(ids), now});
  }

  bool changed = false;
  std::vector<HashMatch> next;
  next.reserve(state.lists.hash_matches.size());
  for (const HashMatch& old : state.lists.hash_matches) {
    const std::string key = path::program_key(old.path);
    if (auto it = candidates.find(key); it != candidates.end()) {
      HashMatch match = std::move(it->second);
      // Taking out the candidates that continue an old match leaves just the new ones for the loop
      // further down.
      candidates.erase(it);
      // The same content keeps the time it was first found. Other listed content counts as found
      // now, yet raises no second alert.
      if (match.sha256 == old.sha256) match.found_at = old.found_at;
      if (match.sha256 != old.sha256 || match.lists != old.lists) changed = true;
      next.push_back(std::move(match));
      continue;
    }
    const auto record_it = state.lists.file_hashes.find(key);
    const FileHash* record =
        record_it == state.lists.file_hashes.end() ? nullptr : &record_it->second;
    const auto reason = unblock_reason(old, record, lookup);
    if (!reason) {
      // No reason to release it, so the old match is carried over whole, with its hash and time.
      next.push_back(old);
      continue;
    }
    json::Value details = json::Value::object();
    details["program"] = old.path;
    details["reason"] = std::string(*reason);
    // Logged under the hash that caused the block, even when the file has a different one by now.
    audit(caller, "hash.unblock", hash_object(old.sha256), std::move(details));
    changed = true;
  }

  std::vector<HashMatch> found;
  found.reserve(candidates.size());
  for (auto& [key, match] : candidates) found.push_back(std::move(match));
  // The hash map yields its entries in no set order; sorting gives audit entries and alerts a
  // repeatable one.
  std::sort(found.begin(), found.end(), HashMatch::less);
  for (HashMatch& match : found) {
    json::Value details = json::Value::object();
    details["program"] = match.path;
    details["lists"] = match.lists;
    audit(caller, "hash.match", hash_object(match.sha256), std::move(details));
    std::string message = text::format(
        "{} is on the malware hash list {} (SHA-256 {}); it has been blocked completely. If this "
        "is a false positive, add an exception for exactly this file: kesp hashes allow {}",
        match.path, list_names(state.lists.sources, match.lists), match.sha256, match.sha256);
    // Raised once the match is saved, so a match that a failed save takes back raises nothing.
    after_save([sha = match.sha256, message = std::move(message)](Engine& e) mutable {
      e.raise_alert(model::AlertKind::HashMatch, hash_object(sha), std::move(message));
    });
    (void)drop_notifications(path::program_key(match.path));
    next.push_back(std::move(match));
    changed = true;
  }

  // Old and new matches were appended in two groups; this merges them into path order.
  std::stable_sort(next.begin(), next.end(),
                   [](const HashMatch& a, const HashMatch& b) { return a.path < b.path; });
  state.lists.hash_matches = std::move(next);
  // Without a change to the matched programs, their hashes or their lists, the existing plan still
  // fits and no rule refresh is queued.
  if (!changed) return;
  list_rule_plan.reset();
  queue_list_rule_refresh();
}

api::HashesView Engine::hashes_view() const {
  KESP_CHECK_THREAD(owner_);
  api::HashesView v;
  v.matches = state.lists.hash_matches;
  v.exceptions = state.lists.hash_exceptions;
  v.checked_files = state.lists.file_hashes.size();
  v.pending = hash_queue.size();
  // Adds up the list sizes, so a hash on two lists counts twice.
  for (const auto& cache : hash_list_caches()) v.hashes += cache.hashes->size();
  return v;
}

// Adds an exception and reports by how many the matches went down. Text that does not parse is
// refused before anything changes.
Result<api::HashAllowResult> Engine::allow_hash(std::string_view sha256,
                                                const std::optional<std::string>& reason,
                                                const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  const auto parsed = lists::parse_sha256(sha256);
  if (!parsed) return err(not_a_sha256());
  const std::string hex = crypto::to_hex(*parsed);
  auto& exceptions = state.lists.hash_exceptions;
  // A hash that is already excepted ends here with 0: no second entry, no audit record and no
  // save.
  if (std::any_of(exceptions.begin(), exceptions.end(), [&](const model::HashException& x) {
        return text::iequals_ascii(x.sha256, hex);
      }))
    return api::HashAllowResult{0};

  const std::size_t before = state.lists.hash_matches.size();
  // Must come before rematch_hashes, which reads the exceptions when it builds its lookup. Without
  // a reason of its own the exception takes the caller's.
  exceptions.push_back(
      model::HashException{hex, reason ? reason : caller.reason, deps.clock->now(), caller.client});
  json::Value details = json::Value::object();
  // The details hold just the reason given with this call, or null; the caller's fallback is not
  // copied here.
  details["reason"] = reason ? json::Value(*reason) : json::Value();
  audit(caller, "hash.allow", hash_object(hex), std::move(details));
  rematch_hashes();
  if (auto st = save_state(); !st) return err(st.error());
  const std::size_t after = state.lists.hash_matches.size();
  // The pass can also add matches, and the sizes are unsigned: 2 before and 3 after would wrap to
  // a huge number without this test.
  return api::HashAllowResult{before > after ? before - after : 0};
}

// Takes an exception back. False means there was none, and then nothing is logged or saved.
Result<bool> Engine::disallow_hash(std::string_view sha256, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  const auto parsed = lists::parse_sha256(sha256);
  if (!parsed) return err(not_a_sha256());
  const std::string hex = crypto::to_hex(*parsed);
  auto& exceptions = state.lists.hash_exceptions;
  const auto removed = std::erase_if(exceptions, [&](const model::HashException& x) {
    return text::iequals_ascii(x.sha256, hex);
  });
  if (removed == 0) return false;
  audit(caller, "hash.disallow", hash_object(hex), json::Value::object());
  // The stored hashes are enough to find the files again, so a listed one is blocked at once
  // without waiting for a new hash check.
  rematch_hashes();
  if (auto st = save_state(); !st) return err(st.error());
  return true;
}

// Fills the two hash slots of the job table, one to fetch a batch and one to bring back its
// results.
void Engine::install_hash_jobs(EngineJobs& jobs) {
  jobs.due_hash_jobs = [](Engine& e) { return e.due_hash_jobs(); };
  jobs.handle_hash_results = [](Engine& e, std::vector<lists::HashResult> results) {
    return e.handle_hash_results(std::move(results));
  };
}

}  // namespace kesp::core::engine
