// The filter-list methods: listing, adding, removing, configuring, switching, asking for updates
// and setting the exceptions, and the view of one list they answer with.

#include <algorithm>
#include <memory>

#include "core/api/list_records.hpp"
#include "core/api/params.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/lists/list_store.hpp"
#include "core/lists/sources.hpp"
#include "core/store/key_protection.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

using api::KespError;
using model::ListKind;
using model::ObjectRef;
using rules_internal::list_object;

// Used in two places: list_lists puts it in the paused field, and update_list appends it to the
// error that refuses an update.
constexpr std::string_view kHighNote =
    "profile 'high' blocks all connections, also the downloads of filter lists";
// Bounds the raw number of texts given to set_list_exceptions, blanks and repeats included: 1000
// entries pass, 1001 are refused even if they all name one range.
constexpr std::size_t kMaxExceptions = 1000;

// Only the memory backend takes a list's content in place of a download.
std::string no_downloads_note(std::string_view backend) {
  std::string note =
      "filter list downloads are switched off (kesp-service runs with --no-downloads)";
  if (backend == "memory") note += "; 'kesp dev list-content' supplies a list's content";
  return note;
}

// Audit details shared by remove_list and set_list_enabled. Once a list is removed, its id alone
// no longer leads to the name and url, so the entry carries both.
json::Value name_and_url(const model::ListSource& source) {
  json::Value details = json::Value::object();
  details["name"] = source.name;
  details["url"] = source.url;
  return details;
}

// A failed save puts the list's cache entries back as they are now.
void keep_cache_entries(Engine& e, const std::string& id) {
  // A pointer that stays null means the list had no entry at this moment, so the undo leaves the
  // id absent instead of adding an empty set. The content is copied because callers change the
  // maps next.
  std::shared_ptr<const RangeSet> ranges;
  std::shared_ptr<const LastSeenMap> hashes;
  if (auto it = e.list_ranges.find(id); it != e.list_ranges.end())
    ranges = std::make_shared<const RangeSet>(it->second);
  if (auto it = e.list_hashes.find(id); it != e.list_hashes.end())
    hashes = std::make_shared<const LastSeenMap>(it->second);
  e.on_undo([id, ranges, hashes](Engine& engine) {
    // Both erases come first because emplace keeps an existing entry: without them a newer cache
    // entry would survive the undo.
    engine.list_ranges.erase(id);
    engine.list_hashes.erase(id);
    if (ranges) engine.list_ranges.emplace(id, *ranges);
    if (hashes) engine.list_hashes.emplace(id, *hashes);
    // A plan may have been built from the changed entries in the meantime, so the next pass has to
    // build it again from the restored ones.
    engine.list_rule_plan.reset();
  });
}

// The snapshot must precede the erases. Taken afterwards it would find nothing, and a failed save
// would lose the entries.
void drop_cache_entries(Engine& e, const std::string& id) {
  keep_cache_entries(e, id);
  e.list_ranges.erase(id);
  e.list_hashes.erase(id);
}

}  // namespace

// Builds the answer on each call from the stored source and the engine's in-memory maps, so a
// method that changes a list has to finish those changes before it asks for the view.
api::ListView Engine::list_view(const model::ListSource& source) const {
  KESP_CHECK_THREAD(owner_);
  const bool high = state.settings.profile == model::Profile::High;
  api::ListView v;
  v.id = source.id;
  v.name = source.name;
  v.url = source.url;
  v.kind = source.kind;
  v.enabled = source.enabled;
  v.builtin = source.builtin;
  v.interval_hours = lists::clamp_interval(source.interval_hours);
  v.keep_days = source.keep_days;
  v.has_auth_key = source.auth_key.has_value();
  v.status = source.status;
  // The count is taken after protected and exception ranges are subtracted, so it can change with
  // the exceptions while the list itself stays the same. An enabled IP list without cached content
  // leaves the field at its default.
  if (source.enabled && source.kind == ListKind::Ip) {
    if (auto ranges = effective_list_ranges(source.id))
      v.rules = lists::rule_count(ranges->ipv4.size() + ranges->ipv6.size());
  }
  // Without downloads none is ever due.
  if (source.enabled && !high && downloads) {
    // When next_update gives no time, the view shows the present moment, that is, due at once.
    auto next = lists::next_update(source);
    v.next_update = next ? *next : deps.clock->now();
  }
  // add_list and set_list_enabled file a request even with downloads off, so a waiting request
  // counts as updating only while downloads are on.
  v.updating =
      lists_updating.contains(source.id) || (downloads && list_update_requests.contains(source.id));
  const bool cached = source.kind == ListKind::Ip ? list_ranges.contains(source.id)
                                                  : list_hashes.contains(source.id);
  // The first match wins: disabled, then paused by the profile, then an error, then the cache. A
  // list with an error therefore shows Error even while cached ranges of it still feed the rule
  // plan.
  if (!source.enabled) {
    v.state = model::ListState::Disabled;
  } else if (high) {
    v.state = model::ListState::Paused;
  } else if (source.status.error) {
    v.state = model::ListState::Error;
  } else {
    v.state = cached ? model::ListState::Ok : model::ListState::Waiting;
  }
  return v;
}

api::ListsView Engine::list_lists() const {
  KESP_CHECK_THREAD(owner_);
  api::ListsView out;
  bool any_enabled = false;
  for (const auto& source : state.lists.sources) {
    out.items.push_back(list_view(source));
    any_enabled = any_enabled || source.enabled;
  }
  out.exceptions = state.lists.exceptions;
  out.protected_ranges.assign(kProtectedRanges.begin(), kProtectedRanges.end());
  if (state.settings.profile == model::Profile::High) out.paused = std::string(kHighNote);
  out.conflict = state.lists.conflict;
  // One enabled list of either kind is enough, the same condition under which build_list_rule_plan
  // adds the rule for this program.
  if (any_enabled) out.updater = updater_program;
  if (!downloads) out.downloads_off = no_downloads_note(deps.backend->name());
  return out;
}

// The checks and the protection of the key come before the first change, so a refused list leaves
// nothing behind in the sources, the requests or the audit.
Result<api::ListView> Engine::add_list(const api::ListAddParams& p, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  if (auto st = lists::check_name(p.name); !st) return err(st.error());
  if (auto st = lists::check_url(p.url); !st) return err(st.error());
  if (p.auth_key)
    if (auto st = lists::check_auth_key(*p.auth_key, p.url); !st) return err(st.error());
  if (p.keep_days)
    if (auto st = lists::check_keep_days(*p.keep_days, p.kind); !st) return err(st.error());
  auto& sources = state.lists.sources;
  // Built-in lists stand in the same vector and take up places too.
  if (sources.size() >= lists::kMaxLists)
    return err(KespError::invalid_field("name", "at most 50 lists"));

  model::ListSource source;
  source.name = std::string(text::trim(p.name));
  source.url = std::string(text::trim(p.url));
  // The id derives from the trimmed name, so the name has to be set first. The current sources are
  // passed along because the id must differ from those in use.
  source.id = lists::unique_id(lists::id_from_name(source.name), sources);
  source.kind = p.kind;
  source.enabled = p.enabled;
  source.builtin = false;
  source.interval_hours =
      lists::clamp_interval(p.interval_hours.value_or(model::kDefaultIntervalHours));
  source.keep_days = p.keep_days;
  // With deps.keys present the source holds the protected form, and a failure to protect ends the
  // call instead of storing the key as given. Without deps.keys the key is stored as it came.
  if (p.auth_key) {
    if (!deps.keys) {
      source.auth_key = *p.auth_key;
    } else if (auto protected_key = deps.keys->protect(*p.auth_key); protected_key) {
      source.auth_key = std::move(*protected_key);
    } else {
      return err(protected_key.error());
    }
  }

  json::Value details = json::Value::object();
  details["name"] = source.name;
  details["url"] = source.url;
  details["kind"] = std::string(json::enum_text(source.kind));
  details["interval_hours"] = source.interval_hours;
  details["enabled"] = source.enabled;
  // The audit entry tells only whether a key is present, not its text.
  details["auth_key"] = source.auth_key.has_value();
  audit(caller, "list.add", list_object(source.id), std::move(details));
  if (source.enabled) list_update_requests.insert(source.id);
  // Copied out before the move below empties source; the lookup after the save needs the id.
  const std::string id = source.id;
  sources.push_back(std::move(source));
  if (auto st = save_state(); !st) return err(st.error());
  queue_list_rule_refresh();
  auto index = find_list(id);
  if (!index) return err(index.error());
  return list_view(state.lists.sources[*index]);
}

Status Engine::remove_list(std::string_view id, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto index = find_list(id);
  if (!index) return err(index.error());
  auto& sources = state.lists.sources;
  if (sources[*index].builtin)
    return err(
        KespError::invalid_field("id", "built-in lists cannot be removed; disable them instead"));
  // A copy, because the erase shifts later elements down and a reference would then show another
  // list or none, while the id, kind, name and url are still needed.
  const model::ListSource removed = sources[*index];
  sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(*index));
  drop_cache_entries(*this, removed.id);
  list_update_requests.erase(removed.id);
  lists_updating.erase(removed.id);
  audit(caller, "list.remove", list_object(removed.id), name_and_url(removed));
  // Has to follow the drop of the cache entries, so that the matching no longer finds this list's
  // hashes in list_hashes.
  if (removed.kind == ListKind::Hash) rematch_hashes();
  if (auto st = save_state(); !st) return err(st.error());
  // The cache file goes only once the removal is saved, so a failed save loses nothing.
  after_save([id = removed.id](Engine& e) { (void)e.list_store->remove(id); });
  queue_list_rule_refresh();
  return {};
}

Result<api::ListView> Engine::configure_list(const api::ListConfigureParams& p,
                                             const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto index = find_list(p.id);
  if (!index) return err(index.error());
  model::ListSource& source = state.lists.sources[*index];
  if (p.auth_key)
    if (auto st = lists::check_auth_key(*p.auth_key, source.url); !st) return err(st.error());
  if (p.keep_days)
    if (auto st = lists::check_keep_days(*p.keep_days, source.kind); !st) return err(st.error());

  // The key is protected before any field is written, so a failure here leaves the interval,
  // keep_days and the old key as they were.
  std::optional<std::string> new_key;
  if (!p.clear_auth_key && p.auth_key) {
    if (!deps.keys) {
      new_key = *p.auth_key;
    } else if (auto protected_key = deps.keys->protect(*p.auth_key); protected_key) {
      new_key = std::move(*protected_key);
    } else {
      return err(protected_key.error());
    }
  }

  // The interval is pulled into range, while an unfit keep_days was refused above. An absent value
  // means no change, so this method can set keep_days but not take it away.
  if (p.interval_hours) source.interval_hours = lists::clamp_interval(*p.interval_hours);
  if (p.keep_days) source.keep_days = p.keep_days;
  std::string_view outcome = "unchanged";
  // Clearing wins over a key sent in the same call; that key is still checked above, but neither
  // protected nor stored.
  if (p.clear_auth_key) {
    source.auth_key.reset();
    outcome = "cleared";
  } else if (new_key) {
    source.auth_key = std::move(new_key);
    outcome = "set";
    // Only a new key asks for an update at once; a changed interval or keep_days, or a cleared
    // key, does not.
    if (source.enabled) list_update_requests.insert(source.id);
  }
  json::Value details = json::Value::object();
  details["interval_hours"] = source.interval_hours;
  details["keep_days"] = source.keep_days ? json::Value(*source.keep_days) : json::Value();
  details["auth_key"] = std::string(outcome);
  audit(caller, "list.configure", list_object(source.id), std::move(details));
  if (auto st = save_state(); !st) return err(st.error());
  return list_view(state.lists.sources[*index]);
}

Result<api::ListView> Engine::set_list_enabled(std::string_view id, bool enabled,
                                               const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto index = find_list(id);
  if (!index) return err(index.error());
  model::ListSource& source = state.lists.sources[*index];
  // Asking for the state the list already has is answered right away: no audit entry, no save, and
  // a standing conflict is not lifted.
  if (source.enabled == enabled) return list_view(source);
  source.enabled = enabled;
  // A real switch, on or off, ends a conflict and forgets the counted restores, so
  // run_list_rule_pass may repair drift again and counts from zero.
  state.lists.conflict = false;
  state.lists.restore_attempts.clear();
  if (enabled) {
    // The undo has to record the entries before load_list_cache can change them.
    keep_cache_entries(*this, source.id);
    load_list_cache(source);
    list_update_requests.insert(source.id);
  } else {
    drop_cache_entries(*this, source.id);
    list_update_requests.erase(source.id);
    lists_updating.erase(source.id);
  }
  // The plan depends on which lists are enabled, so the next pass must build it from the new set.
  list_rule_plan.reset();
  audit(caller, enabled ? "list.enable" : "list.disable", list_object(source.id),
        name_and_url(source));
  const bool hash = source.kind == ListKind::Hash;
  if (hash) rematch_hashes();
  if (auto st = save_state(); !st) return err(st.error());
  // Held back until the save has succeeded, so a failed switch starts no rescan.
  if (hash && enabled) after_save([](Engine& e) { e.queue_hash_rescan(); });
  queue_list_rule_refresh();
  return list_view(state.lists.sources[*index]);
}

Result<api::ListUpdateResult> Engine::update_list(const std::optional<std::string>& id,
                                                  const std::optional<std::string>& content,
                                                  const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  // This branch stands before the profile and download checks, so supplied content is accepted
  // even under profile 'high' or with downloads off. It applies the content within the call and
  // files no request.
  if (content) {
    if (deps.backend->name() != "memory")
      return err(api::ErrorCode::Unsupported,
                 "list content can only be supplied with the memory backend");
    if (!id) return err(KespError::invalid_field("id", "a list id is required with content"));
    auto index = find_list(*id);
    if (!index) return err(index.error());
    if (!state.lists.sources[*index].enabled)
      return err(KespError::invalid_field("id", "the list is disabled"));
    json::Value details = json::Value::object();
    details["content"] = content->size();
    audit(caller, "list.update_requested", list_object(*id), std::move(details));
    state.lists.sources[*index].status.last_attempt = deps.clock->now();
    apply_list_update(*index, *content, std::nullopt, std::nullopt);
    if (auto st = save_state(); !st) return err(st.error());
    return api::ListUpdateResult{{*id}};
  }

  if (state.settings.profile == model::Profile::High)
    return err(api::ErrorCode::Conflict, text::format("updates are paused: {}", kHighNote));
  std::vector<std::string> ids;
  // A named list that is disabled is an error, whereas without an id the disabled ones are passed
  // over. If none is enabled and downloads are on, the call succeeds with no ids.
  if (id) {
    auto index = find_list(*id);
    if (!index) return err(index.error());
    if (!state.lists.sources[*index].enabled)
      return err(KespError::invalid_field(
          "id", text::format("list '{}' is disabled; enable it first", *id)));
    ids.push_back(*id);
  } else {
    for (const auto& source : state.lists.sources)
      if (source.enabled) ids.push_back(source.id);
  }
  // Nothing would ever hand the request out, and the list would show as updating for good.
  if (!downloads) return err(api::ErrorCode::Unsupported, no_downloads_note(deps.backend->name()));
  // The requests are kept outside state, so this path ends without save_state, unlike the content
  // branch.
  list_update_requests.insert(ids.begin(), ids.end());
  json::Value details = json::Value::object();
  details["lists"] = ids;
  audit(caller, "list.update_requested", ObjectRef::system(), std::move(details));
  return api::ListUpdateResult{std::move(ids)};
}

Result<api::ListExceptionsResult> Engine::set_list_exceptions(const std::vector<std::string>& texts,
                                                              const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  if (texts.size() > kMaxExceptions)
    return err(KespError::invalid_field("exceptions",
                                        text::format("at most {} exceptions", kMaxExceptions)));
  // The count is checked above, before anything is parsed; the repeats go by a hash of the
  // canonical text.
  std::vector<std::string> after;
  api::LimitedList limited(kMaxExceptions);
  // The entries are parsed into a separate vector first, so one bad entry ends the call with the
  // earlier exceptions still in force. Blank entries are skipped, not refused.
  for (const auto& raw : texts) {
    const std::string_view trimmed = text::trim(raw);
    if (trimmed.empty()) continue;
    auto range = ipset::parse_range(trimmed);
    if (!range) {
      // The parser's message may already begin with the whole entry; it is not quoted twice.
      const std::string quoted = text::format("'{}' ", trimmed);
      return err(KespError::invalid_field("exceptions",
                                          range.error().starts_with(quoted)
                                              ? range.error()
                                              : text::format("'{}': {}", trimmed, range.error())));
    }
    std::string canonical = ipset::format_range(*range);
    // Two spellings with the same canonical text keep only the first. With at most 1000 inputs the
    // limit itself drops nothing here.
    if (limited.take(canonical) == api::LimitedList::Step::Keep)
      after.push_back(std::move(canonical));
  }
  std::vector<std::string> before = std::move(state.lists.exceptions);
  state.lists.exceptions = after;
  // Must follow the assignment, since it works from the stored texts. The undo runs it again, so
  // that after a failed save the loaded ranges do not stay at the rejected texts.
  load_list_exceptions();
  on_undo([](Engine& e) { e.load_list_exceptions(); });
  json::Value details = json::Value::object();
  details["before"] = std::move(before);
  details["after"] = after;
  audit(caller, "lists.exceptions", ObjectRef::system(), std::move(details));
  if (auto st = save_state(); !st) return err(st.error());
  queue_list_rule_refresh();
  return api::ListExceptionsResult{std::move(after)};
}

}  // namespace kesp::core::engine
