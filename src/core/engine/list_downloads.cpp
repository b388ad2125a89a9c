// The download schedule of the filter lists: which lists are due, the jobs handed to the download
// thread, and what a finished download does to a list.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/lists/builtin_sources.hpp"
#include "core/lists/sources.hpp"

namespace kesp::core::engine {

namespace {

// A job out this long no longer holds its list back: its thread is taken to have lost it.
constexpr std::chrono::seconds kStaleJob{900};

bool has_cache_entry(const Engine& e, const model::ListSource& source) {
  return source.kind == model::ListKind::Hash ? e.list_hashes.contains(source.id)
                                              : e.list_ranges.contains(source.id);
}

}  // namespace

std::vector<lists::ListJob> Engine::due_list_downloads() {
  KESP_CHECK_THREAD(owner_);
  std::vector<lists::ListJob> out;
  if (!state.settings.enabled || state.settings.profile == model::Profile::High) return out;
  const time::Timestamp now = deps.clock->now();
  std::erase_if(lists_updating,
                [&](const auto& entry) { return now.since(entry.second) >= kStaleJob; });

  std::vector<std::string> missing_key;
  for (const model::ListSource& source : state.lists.sources) {
    if (!source.enabled || lists_updating.contains(source.id)) continue;
    bool due = list_update_requests.erase(source.id) > 0;
    if (!due) {
      const auto next = lists::next_update(source);
      due = !next || *next <= now;
    }
    if (!due) continue;
    if (!source.auth_key && source.url.find(lists::kAuthKeyPlaceholder) != std::string::npos) {
      missing_key.push_back(source.id);
      continue;
    }
    // Conditional only on content that is in force: a list whose cache is gone must get it again
    // in full, not an answer that nothing changed.
    const bool cached = has_cache_entry(*this, source);
    out.push_back(lists::ListJob{
        .id = source.id,
        .url = source.url,
        .etag = cached ? source.status.etag : std::nullopt,
        .last_modified = cached ? source.status.last_modified : std::nullopt,
        .auth_key = source.auth_key,
    });
  }
  for (const auto& job : out) lists_updating.insert_or_assign(job.id, now);

  for (const std::string& id : missing_key) {
    auto index = find_list(id);
    if (!index) continue;
    model::ListSource& source = state.lists.sources[*index];
    source.status.last_attempt = now;
    record_list_failure(*index, "list.update_failed", lists::key_message(source.id, source.url));
    (void)save_state();  // a failure stays marked unsaved and is retried by the tick
  }
  return out;
}

namespace {

constexpr std::string_view kNoContentYet =
    "no content yet: the server answered 304 (not modified) to a download of the whole list";

}  // namespace

Status Engine::handle_list_download(const lists::ListJob& job, lists::DownloadOutcome outcome) {
  KESP_CHECK_THREAD(owner_);
  lists_updating.erase(job.id);
  auto index = find_list(job.id);
  if (!index) return {};
  model::ListSource& source = state.lists.sources[*index];
  // A list removed and added again under the same id, or given another key, is not the list the
  // job was for.
  if (!source.enabled || source.url != job.url || source.auth_key != job.auth_key) return {};

  const time::Timestamp now = deps.clock->now();
  source.status.last_attempt = now;
  if (!outcome) {
    record_list_failure(*index, "list.update_failed", std::move(outcome.error().message));
  } else if (outcome->status == 304) {
    if (has_cache_entry(*this, source)) {
      source.status.last_success = now;
      source.status.error.reset();
      source.status.error_time.reset();
      source.status.unchanged = true;
    } else {
      // Nothing is in force that the answer could confirm: forget what the request was
      // conditional on and fetch the list in full, at once. A server that answers 304 to a plain
      // request has given no content: that is the list's error, retried as a failed attempt is,
      // not in a loop.
      source.status.etag.reset();
      source.status.last_modified.reset();
      if (job.etag || job.last_modified) {
        list_update_requests.insert(source.id);
      } else {
        record_list_failure(*index, "list.update_failed", std::string(kNoContentYet));
      }
    }
  } else {
    apply_list_update(*index, outcome->body, std::move(outcome->etag),
                      std::move(outcome->last_modified));
  }
  return save_state();
}

void Engine::install_download_jobs(EngineJobs& jobs) {
  jobs.due_list_downloads = [](Engine& e) { return e.due_list_downloads(); };
  jobs.handle_list_download = [](Engine& e, const lists::ListJob& job,
                                 lists::DownloadOutcome outcome) {
    return e.handle_list_download(job, std::move(outcome));
  };
}

}  // namespace kesp::core::engine
