// The wildcard methods: create, update, delete, show and preview the rule templates over program
// paths. The firewall side is left to the derivation in derived.cpp.

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/rule_checks.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using api::ErrorCode;
using api::KespError;
using model::WildcardRule;
using rules_internal::wildcard_object;

// Caps the walk only in the preview, and only for a broad pattern; a pattern that is not broad is
// listed without a cap.
constexpr std::uint64_t kBroadWalkLimit = 100'000;
constexpr std::uint64_t kDefaultPreviewLimit = api::kPreviewDefaultLimit;
constexpr std::uint64_t kMaxPreviewLimit = api::kPreviewMaxLimit;

// Lists the programs whose derived rules came from this wildcard. Update and delete call it before
// they remove those rules, since the link from program to wildcard is stored in the rules alone.
std::vector<std::string> derived_programs(const model::State& state, const uuid::Uuid& id) {
  std::vector<std::string> programs;
  for (const auto& d : std::as_const(state.derived))
    if (d.wildcard_id == id) programs.push_back(d.program);
  return programs;
}

// Takes the count as a parameter because a stored rule does not hold it: the number comes from the
// derived rules at the moment of the answer.
api::WildcardView wildcard_view_of(const WildcardRule& w, std::uint64_t derived_count) {
  api::WildcardView v;
  v.id = w.id;
  v.spec = w.spec;
  v.base = w.base;
  v.broad = w.broad;
  v.revision = w.revision;
  v.created_at = w.created_at;
  v.updated_at = w.updated_at;
  v.created_by = w.created_by;
  v.derived_count = derived_count;
  return v;
}

}  // namespace

// Answers a position in state.wildcards, which holds only until an element is inserted before it
// or erased. Names are compared ignoring ASCII case, in stored order.
Result<std::size_t> Engine::find_wildcard(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  const auto& all = state.wildcards;
  // An id wins over a name anywhere in the list, so a wildcard named like another's id cannot
  // stand in for it.
  if (auto parsed = uuid::Uuid::parse(id)) {
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].id == *parsed) return i;
  }
  // Reached also when the text is a well-formed id that no wildcard has, so a wildcard whose name
  // looks like an id can still be found by that name.
  for (std::size_t i = 0; i < all.size(); ++i)
    if (text::iequals_ascii(all[i].spec.name, id)) return i;
  return err(KespError::not_found("wildcard", id));
}

// Keeps names unique by the same comparison that find_wildcard uses, as two names differing only
// in case would make a lookup by name ambiguous. An update passes its own id so that it may keep
// its name or change only its case; a creation passes none.
Status Engine::check_wildcard_name(std::string_view name,
                                   const std::optional<uuid::Uuid>& own_id) const {
  KESP_CHECK_THREAD(owner_);
  for (const auto& w : state.wildcards) {
    if (own_id && w.id == *own_id) continue;
    if (text::iequals_ascii(w.spec.name, name))
      return err(KespError(ErrorCode::Conflict,
                           text::format("a wildcard named '{}' already exists", name)));
  }
  return {};
}

// Lets a pattern through when it is not broad or the caller has confirmed it. The refusal carries
// the base folder in its details as well, so a client can show it without parsing the message.
Status Engine::check_broad_pattern(const path::CompiledPattern& pattern, bool confirm_broad) {
  if (!pattern.broad || confirm_broad) return {};
  return err(KespError(
      ErrorCode::BroadPatternUnconfirmed,
      text::format("pattern '{}' is very broad (base '{}'); confirm with confirm_broad=true",
                   pattern.text, pattern.base),
      json::Value{{"base", pattern.base}}));
}

// Counts all derived rules in one pass, grouped by wildcard, and keeps the table under the stamp
// of the derived rules. Listing many wildcards thus costs a lookup for each rather than a scan for
// each. Any change to the rules has to show in the stamp, or old counts would be answered.
std::uint64_t Engine::derived_count(const uuid::Uuid& wildcard) const {
  KESP_CHECK_THREAD(owner_);
  const auto& counts = derived_counts_.get(state.derived.stamp(), [&] {
    std::unordered_map<uuid::Uuid, std::uint64_t> made;
    for (const auto& d : std::as_const(state.derived)) ++made[d.wildcard_id];
    return made;
  });
  // The table has entries only for wildcards that own a rule, so a missing entry means zero.
  const auto it = counts.find(wildcard);
  return it == counts.end() ? 0 : it->second;
}

api::WildcardView Engine::wildcard_view(const model::WildcardRule& wildcard) const {
  KESP_CHECK_THREAD(owner_);
  return wildcard_view_of(wildcard, derived_count(wildcard.id));
}

Result<api::WildcardView> Engine::get_wildcard(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  auto index = find_wildcard(id);
  if (!index) return err(index.error());
  return wildcard_view(state.wildcards[*index]);
}

api::ItemsResult<api::WildcardView> Engine::list_wildcards() const {
  KESP_CHECK_THREAD(owner_);
  api::ItemsResult<api::WildcardView> result;
  result.items.reserve(state.wildcards.size());
  for (const auto& w : state.wildcards) result.items.push_back(wildcard_view(w));
  return result;
}

// Runs every check before it takes an id or touches the state, so a refused wildcard leaves
// nothing behind and its name stays free. After that the order is store, audit, derive, save.
Result<api::WildcardView> Engine::create_wildcard(model::WildcardSpec spec, bool confirm_broad,
                                                  const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto checked = api::rules::check_wildcard_spec(std::move(spec));
  if (!checked) return err(checked.error());
  auto compiled = compile_wildcard(*deps.program_files, checked->pattern, std::nullopt);
  if (!compiled) return err(compiled.error());
  if (auto st = check_broad_pattern(*compiled, confirm_broad); !st) return err(st.error());
  if (auto st = check_wildcard_name(checked->name, std::nullopt); !st) return err(st.error());

  WildcardRule w;
  // Read once for both timestamps, so they are equal until the first update.
  const time::Timestamp now = deps.clock->now();
  w.id = deps.ids->new_v4();
  w.spec = std::move(*checked);
  w.base = compiled->base;
  w.broad = compiled->broad;
  w.revision = 1;
  w.created_at = now;
  w.updated_at = now;
  w.created_by = caller.client;
  const uuid::Uuid id = w.id;

  // The pattern and the rule must both be in place before apply_wildcard: the candidate list
  // passes over an enabled wildcard that has no compiled pattern. The base and broad flag were
  // copied above because the compiled pattern is moved away here.
  wildcard_patterns.insert_or_assign(id, std::move(*compiled));
  state.wildcards.push_back(w);
  audit(caller, "wildcard.create", wildcard_object(id), json::to_value(w.spec));

  // The wildcard is stored now; a later failure is raised as an alert rather than answered, so a
  // retry does not meet its own name.
  if (auto st = apply_wildcard(id, {}, caller); !st)
    raise_alert(model::AlertKind::ApplyFailed, wildcard_object(id),
                text::format("cannot apply wildcard '{}': {}", w.spec.name, st.error().message));
  if (auto st = save_state(); !st) return err(st.error());
  // Built after the derivation, so the count includes the rules just made for this wildcard.
  return wildcard_view(w);
}

// Replaces the wildcard's derived rules on every successful update, even when only the description
// changes. The checks work on copies and come first, so a refused patch changes neither the
// wildcard nor its rules.
Result<api::WildcardView> Engine::update_wildcard(std::string_view id,
                                                  const model::WildcardPatch& patch,
                                                  std::optional<std::uint64_t> expected_revision,
                                                  bool confirm_broad, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto index = find_wildcard(id);
  if (!index) return err(index.error());
  // A copy, not a reference: the old spec is still needed for the audit after the stored rule has
  // been overwritten.
  const WildcardRule stored = state.wildcards[*index];
  // Guards against overwriting someone else's change: with revision 1 stored and 5 expected, the
  // call ends in a conflict. Without an expected revision the check is skipped.
  if (expected_revision && *expected_revision != stored.revision)
    return err(KespError(ErrorCode::Conflict,
                         text::format("wildcard was changed concurrently (revision {} != {})",
                                      stored.revision, *expected_revision)));

  model::WildcardSpec body = stored.spec;
  patch.apply(body);
  auto checked = api::rules::check_wildcard_spec(std::move(body));
  if (!checked) return err(checked.error());
  auto compiled = compile_wildcard(*deps.program_files, checked->pattern, std::nullopt);
  if (!compiled) return err(compiled.error());
  // Confirmation is asked again only when the pattern text changes, so a broad wildcard confirmed
  // once can be renamed or switched off without it.
  if (checked->pattern != stored.spec.pattern) {
    if (auto st = check_broad_pattern(*compiled, confirm_broad); !st) return err(st.error());
  }
  if (auto st = check_wildcard_name(checked->name, stored.id); !st) return err(st.error());

  // Collected before the rules go, because apply_wildcard needs the programs this wildcard used to
  // hold, including those the new pattern may no longer match.
  std::vector<std::string> former = derived_programs(state, stored.id);
  // If a removal fails, the call ends here with the old spec, pattern and revision still in place.
  if (auto removed = delete_derived_rules_of(stored.id, caller, "wildcard changed"); !removed)
    return err(removed.error());

  // Nothing above moves wildcards, so the position still holds.
  WildcardRule& w = state.wildcards[*index];
  w.spec = std::move(*checked);
  w.base = compiled->base;
  w.broad = compiled->broad;
  w.revision = stored.revision + 1;
  w.updated_at = deps.clock->now();
  // Overwrites the pattern kept under the same id. A Candidates object points into this map, so
  // one built earlier must not be used past this line.
  wildcard_patterns.insert_or_assign(w.id, std::move(*compiled));

  json::Value details = json::Value::object();
  details["before"] = json::to_value(stored.spec);
  details["after"] = json::to_value(w.spec);
  audit(caller, "wildcard.update", wildcard_object(stored.id), std::move(details));

  // Copied so that the alert text does not depend on the reference w staying valid across
  // apply_wildcard.
  const std::string name = w.spec.name;
  if (auto st = apply_wildcard(stored.id, std::move(former), caller); !st)
    raise_alert(model::AlertKind::ApplyFailed, wildcard_object(stored.id),
                text::format("cannot apply wildcard '{}': {}", name, st.error().message));
  if (auto st = save_state(); !st) return err(st.error());
  return wildcard_view(state.wildcards[*index]);
}

// Answers how many derived rules this call removed. The rules go first and the wildcard last, so
// that a failure cannot leave rules whose wildcard is gone.
Result<std::uint64_t> Engine::delete_wildcard(std::string_view id, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto index = find_wildcard(id);
  if (!index) return err(index.error());
  const WildcardRule w = state.wildcards[*index];
  std::vector<std::string> programs = derived_programs(state, w.id);

  // On failure the wildcard and its pattern stay, and the caller can try again. If one of three
  // rules could not be removed, the next successful call answers 1, not 3.
  auto removed = delete_derived_rules_of(w.id, caller, "wildcard deleted");
  if (!removed) return err(removed.error());

  // Later wildcards move down one place, so the index must not be used after this; what follows
  // reads the copy w.
  state.wildcards.erase(state.wildcards.begin() + static_cast<std::ptrdiff_t>(*index));
  wildcard_patterns.erase(w.id);
  json::Value details = json::Value::object();
  details["name"] = w.spec.name;
  details["pattern"] = w.spec.pattern;
  details["derived_removed"] = *removed;
  audit(caller, "wildcard.delete", wildcard_object(w.id), std::move(details));

  // The freed programs may match another wildcard, which now gets them. This has to come after the
  // erase, or the deleted wildcard could win them again. While the engine is switched off nothing
  // is derived.
  if (state.settings.enabled) {
    if (auto derived = rederive(programs, caller); !derived)
      raise_alert(model::AlertKind::ApplyFailed, wildcard_object(w.id),
                  text::format("cannot re-derive the programs of wildcard '{}': {}", w.spec.name,
                               derived.error().message));
  }
  if (auto st = save_state(); !st) return err(st.error());
  return static_cast<std::uint64_t>(*removed);
}

// Shows what a pattern would match without storing a wildcard or any rule, so a broad pattern
// needs no confirmation here, only a bounded walk.
Result<api::PreviewResult> Engine::preview_wildcard(std::string_view pattern,
                                                    std::optional<std::uint64_t> limit) const {
  KESP_CHECK_THREAD(owner_);
  auto compiled = compile_wildcard(*deps.program_files, pattern, std::nullopt);
  if (!compiled) return err(compiled.error());
  ScanResult scan = compiled->broad
                        ? deps.program_files->list_executables_limited(*compiled, kBroadWalkLimit)
                        : deps.program_files->list_executables(*compiled);
  // The unlimited listing has no cap to stop at, so it counts as complete; for a broad pattern the
  // flag from the walk is kept.
  if (!compiled->broad) scan.complete = true;

  // Sorted by program key; the keys are made once.
  std::vector<std::pair<std::string, std::size_t>> keys;
  // Each key is paired with the position of its path, so sorting moves the pairs and leaves the
  // paths where they are.
  keys.reserve(scan.paths.size());
  for (std::size_t i = 0; i < scan.paths.size(); ++i)
    keys.emplace_back(path::program_key(scan.paths[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // A limit of 0 becomes 1 and one above the maximum becomes the maximum, so an odd limit is never
  // an error.
  const std::uint64_t shown =
      std::clamp<std::uint64_t>(limit.value_or(kDefaultPreviewLimit), 1, kMaxPreviewLimit);
  api::PreviewResult result;
  result.base = compiled->base;
  result.broad = compiled->broad;
  // Counts all paths found, not just those shown: 300 found with 200 shown gives total 300 and
  // truncated. When the scan is incomplete, the total covers only what the walk reached.
  result.total = keys.size();
  result.truncated = result.total > shown;
  result.scan_complete = scan.complete;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(shown, keys.size()));
  result.matches.reserve(n);
  // Each position occurs once in the keys, so no path is moved out twice.
  for (std::size_t i = 0; i < n; ++i)
    result.matches.push_back(std::move(scan.paths[keys[i].second]));
  return result;
}

}  // namespace kesp::core::engine
