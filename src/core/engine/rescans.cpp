// Program rescans, file events, missing programs and orphaned managed rules: derived rules follow
// the program files on disk, and managed rules whose program is gone can be listed and removed.

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/wildcard_candidates.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

constexpr std::string_view kRescanReason = "wildcard scan";
constexpr std::string_view kNewFileReason = "new file";
constexpr std::string_view kMissingReason = "program missing longer than grace period";

// A program text as the rule views test it: environment variables expanded first.
bool program_present(const ProgramFiles& files, const std::string& program) {
  auto expanded = path::expand_env_vars(program, path::process_environment(), "program");
  return expanded && files.is_file(*expanded);
}

}  // namespace

bool Engine::matches_any_wildcard(std::string_view program_key) const {
  KESP_CHECK_THREAD(owner_);
  return std::any_of(state.wildcards.begin(), state.wildcards.end(), [&](const auto& w) {
    if (!w.spec.enabled) return false;
    const auto it = wildcard_patterns.find(w.id);
    return it != wildcard_patterns.end() && it->second.matches_key(program_key);
  });
}

Result<std::size_t> Engine::rescan_programs() {
  KESP_CHECK_THREAD(owner_);
  if (!state.settings.enabled) return std::size_t{0};
  // By key, so a program that several wildcards find is re-derived once; the map's order is the
  // byte order of the keys.
  std::map<std::string, std::string> programs;
  for (const auto& w : state.wildcards) {
    if (!w.spec.enabled) continue;
    const auto it = wildcard_patterns.find(w.id);
    if (it == wildcard_patterns.end()) continue;
    for (auto& found : deps.program_files->list_executables(it->second).paths) {
      std::string key = path::program_key(found);
      programs.insert_or_assign(std::move(key), std::move(found));
    }
  }
  for (const auto& d : std::as_const(state.derived)) programs.try_emplace(d.program_key, d.program);
  std::vector<std::string> list;
  list.reserve(programs.size());
  for (auto& [key, program] : programs) list.push_back(std::move(program));

  RederivePass pass = rederive_each(list, Caller::service(kRescanReason), true);
  const bool marks_changed = refresh_missing_programs();
  // A rescan that found everything as it was writes nothing: at many programs a save is the
  // dearest part of it.
  const bool changed = pass.changed || marks_changed;
  for (auto& outcome : pass.each) {
    if (outcome) continue;
    // What was done before the failure stays done and is kept; the rescan itself is retried.
    if (changed) (void)save_state();
    return err(std::move(outcome.error()));
  }
  last_rescan = deps.clock->now();
  if (changed) {
    if (auto st = save_state(); !st) return err(st.error());
  }
  return pass.created;
}

Result<std::size_t> Engine::on_new_file(std::string_view path_text) {
  KESP_CHECK_THREAD(owner_);
  const std::string path(path_text);
  auto outcomes = on_new_files(std::span<const std::string>(&path, 1));
  return std::move(outcomes.front());
}

std::vector<Result<std::size_t>> Engine::on_new_files(std::span<const std::string> paths,
                                                      bool save) {
  KESP_CHECK_THREAD(owner_);
  std::vector<Result<std::size_t>> out(paths.size(), std::size_t{0});
  if (!state.settings.enabled || paths.empty()) return out;

  // The wildcards' index is made once for the whole batch. The derived rules are looked through
  // only for files that no wildcard matches, once for all of them.
  const derived_internal::Candidates candidates(*this);
  std::vector<std::string> found(paths.size());
  std::vector<bool> take(paths.size(), false);
  std::unordered_map<std::string, std::vector<std::size_t>> unmatched;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    found[i] = deps.program_files->canonical_path(paths[i]).value_or(path::clean(paths[i]));
    std::string key = path::program_key(found[i]);
    if (candidates.matches_any(key)) {
      take[i] = true;
    } else {
      unmatched[std::move(key)].push_back(i);
    }
  }
  if (!unmatched.empty()) {
    for (const auto& d : std::as_const(state.derived)) {
      const auto it = unmatched.find(d.program_key);
      if (it == unmatched.end()) continue;
      for (const std::size_t i : it->second) take[i] = true;
      unmatched.erase(it);
      if (unmatched.empty()) break;
    }
  }
  std::vector<std::string> programs;
  std::vector<std::size_t> origin;  // the batch position of each program
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!take[i]) continue;
    programs.push_back(std::move(found[i]));
    origin.push_back(i);
  }
  if (programs.empty()) return out;

  RederivePass pass = rederive_each(programs, Caller::service(kNewFileReason), false);
  if (!pass.changed) {
    for (std::size_t k = 0; k < pass.each.size(); ++k) out[origin[k]] = std::move(pass.each[k]);
    return out;
  }
  // A failed file keeps what was done before its failure, so the batch is saved either way.
  if (!save) {
    files_unsaved_ = true;
    for (std::size_t k = 0; k < pass.each.size(); ++k) out[origin[k]] = std::move(pass.each[k]);
    return out;
  }
  const Status saved = save_state();
  for (std::size_t k = 0; k < pass.each.size(); ++k) {
    auto& outcome = pass.each[k];
    if (outcome && *outcome > 0 && !saved) {
      out[origin[k]] = err(saved.error());
    } else {
      out[origin[k]] = std::move(outcome);
    }
  }
  return out;
}

Status Engine::on_file_removed(std::string_view path_text) {
  KESP_CHECK_THREAD(owner_);
  const std::string path(path_text);
  auto outcomes = on_files_removed(std::span<const std::string>(&path, 1));
  return std::move(outcomes.front());
}

std::vector<Status> Engine::on_files_removed(std::span<const std::string> paths, bool save) {
  KESP_CHECK_THREAD(owner_);
  // The files are gone, so their paths are taken as reported. Marks are set whether kesp is
  // enabled or not: the grace period counts from when the program went.
  std::vector<Status> out(paths.size());
  if (paths.empty()) return out;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < paths.size(); ++i) by_key[path::program_key(paths[i])].push_back(i);
  const time::Timestamp now = deps.clock->now();
  std::vector<bool> marked(paths.size(), false);
  bool any = false;
  for (std::size_t k = 0; k < state.derived.size(); ++k) {
    const model::DerivedRule& d = std::as_const(state.derived)[k];
    if (d.missing_since) continue;
    const auto it = by_key.find(d.program_key);
    if (it == by_key.end()) continue;
    if (deps.program_files->is_file(d.program)) continue;
    state.derived[k].missing_since = now;
    for (const std::size_t i : it->second) marked[i] = true;
    any = true;
  }
  if (!any) return out;
  if (!save) {
    files_unsaved_ = true;
    return out;
  }
  const Status saved = save_state();
  if (!saved)
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (marked[i]) out[i] = err(saved.error());
  return out;
}

Status Engine::save_file_changes() {
  KESP_CHECK_THREAD(owner_);
  if (!files_unsaved_) return {};
  return save_state();
}

Result<std::size_t> Engine::check_missing_programs() {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  const std::uint64_t grace = state.settings.orphan_grace_secs;
  const Caller caller = Caller::service(kMissingReason);
  std::size_t deleted = 0;
  std::size_t i = 0;
  while (i < state.derived.size()) {
    auto& d = state.derived[i];
    if (!d.missing_since) {
      ++i;
      continue;
    }
    if (deps.program_files->is_file(d.program)) {
      d.missing_since.reset();
      ++i;
      continue;
    }
    // Seconds compared as the wider type: a grace beyond any age never expires.
    const auto age = now.since(*d.missing_since);
    const auto age_secs = std::chrono::duration_cast<std::chrono::seconds>(age).count();
    if (age_secs < 0 || static_cast<std::uint64_t>(age_secs) < grace) {
      ++i;
      continue;
    }
    if (auto st = delete_derived_rule(i, caller, "program missing"); !st) {
      // The deletions and cleared marks before the failure are kept; the check is retried.
      (void)save_state();
      return err(st.error());
    }
    ++deleted;
  }
  last_missing_check = now;
  if (auto st = save_state(); !st) return err(st.error());
  return deleted;
}

Result<api::ItemsResult<api::RuleView>> Engine::list_orphans() const {
  KESP_CHECK_THREAD(owner_);
  std::set<uuid::Uuid> orphans;
  for (const auto& r : std::as_const(state.rules))
    if (r.spec.program && !program_present(*deps.program_files, *r.spec.program))
      orphans.insert(r.id);
  api::ItemsResult<api::RuleView> out;
  if (orphans.empty()) return out;

  // Every rule of the firewall, not one page of the listing: an orphan is found however many
  // rules there are. The order is the listing's (kesp's rules by lower-cased name).
  auto rules = deps.backend->list_rules();
  if (!rules) return err(rules.error());
  std::vector<std::pair<std::string, const model::FwRule*>> found;
  for (const auto& rule : *rules) {
    if (!backend::is_kesp_managed(rule)) continue;
    const auto id = backend::parse_kesp_id(rule.description);
    if (!id || !orphans.contains(*id)) continue;
    found.emplace_back(text::to_lower(rule.name), &rule);
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::set<std::string> listed;
  for (const auto& [name, rule] : found) {
    api::RuleView v = rule_view(*rule);
    if (!listed.insert(v.id).second) continue;  // one view per rule, as the cleanup deletes it
    out.items.push_back(std::move(v));
  }
  return out;
}

Result<api::CleanupResult> Engine::cleanup_orphans(const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto orphans = list_orphans();
  if (!orphans) return err(std::move(orphans.error()));
  api::CleanupResult result;
  for (const auto& v : orphans->items) {
    if (auto st = delete_rule(v.id, caller); !st) {
      // The rules deleted before the failure stay deleted; the error says how many.
      api::KespError e = st.error();
      if (result.removed > 0) {
        if (!e.details.is_object()) e.details = json::Value::object();
        e.details["partial"] = json::to_value(result);
      }
      return err(std::move(e));
    }
    ++result.removed;
  }
  return result;
}

void Engine::install_program_jobs(EngineJobs& jobs) {
  jobs.rescan_programs = [](Engine& e) -> Status {
    if (auto n = e.rescan_programs(); !n) return err(std::move(n.error()));
    return {};
  };
  jobs.check_missing_programs = [](Engine& e) -> Status {
    if (auto n = e.check_missing_programs(); !n) return err(std::move(n.error()));
    return {};
  };
  // The engine thread saves once it has handled all the files it holds, however many slices.
  jobs.on_new_files = [](Engine& e, std::span<const std::string> p) {
    return e.on_new_files(p, false);
  };
  jobs.on_files_removed = [](Engine& e, std::span<const std::string> p) {
    return e.on_files_removed(p, false);
  };
  jobs.save_file_changes = [](Engine& e) { return e.save_file_changes(); };
}

}  // namespace kesp::core::engine
