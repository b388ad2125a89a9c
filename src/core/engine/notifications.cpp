// Pending notifications of blocked programs and the programs kept quiet; memory only.

#include <algorithm>
#include <limits>

#include "core/engine/engine.hpp"
#include "core/path/path.hpp"

namespace kesp::core::engine {

// Sorts one blocked attempt into Quiet, Counted or New. The quiet test comes before the pending
// one, so a quiet program is neither counted nor reported. key must be in the form
// path::program_key gives, as it is compared with such keys.
NoteOutcome Engine::note_blocked_program(std::string_view key,
                                         const backend::BlockedConnection& event,
                                         time::Timestamp now, bool may_be_pending) {
  KESP_CHECK_THREAD(owner_);
  // Ended entries go first, so the lookup below needs no time check. An entry ending exactly at
  // now is already over.
  std::erase_if(notifications.quiet_until, [&](const auto& e) { return e.second <= now; });
  if (notifications.quiet_until.contains(key)) return NoteOutcome::Quiet;
  // The hint spares the scan, which derives a key for each pending entry until one matches. A
  // wrong false would yield New for a program that is already pending.
  if (!may_be_pending) return NoteOutcome::New;
  for (auto& n : notifications.pending) {
    if (path::program_key(n.program) != key) continue;
    const std::uint32_t add = std::max<std::uint32_t>(event.count, 1);
    // Saturates instead of wrapping: with 2 attempts and a count at the maximum, room is the
    // maximum less 2, so the sum stops at the maximum.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - n.attempts;
    n.attempts += std::min(add, room);
    if (n.last_time < event.time) n.last_time = event.time;
    return NoteOutcome::Counted;
  }
  return NoteOutcome::New;
}

bool Engine::is_quiet(std::string_view key, time::Timestamp now) const {
  KESP_CHECK_THREAD(owner_);
  auto it = notifications.quiet_until.find(key);
  // The time is compared here because this const method can't erase ended entries.
  return it != notifications.quiet_until.end() && now < it->second;
}

// Quiet times are only ever lengthened; an until earlier than the stored one changes nothing.
void Engine::quiet_program(std::string_view key, time::Timestamp until) {
  KESP_CHECK_THREAD(owner_);
  auto it = notifications.quiet_until.find(key);
  if (it == notifications.quiet_until.end()) {
    notifications.quiet_until.emplace(std::string(key), until);
  } else if (it->second < until) {
    it->second = until;
  }
}

void Engine::push_notification(api::Notification notification) {
  KESP_CHECK_THREAD(owner_);
  // New entries join at the back, so trimming from the front drops the oldest.
  notifications.pending.push_back(std::move(notification));
  while (notifications.pending.size() > kMaxPending) notifications.pending.pop_front();
}

std::optional<api::Notification> Engine::take_notification(const uuid::Uuid& id) {
  KESP_CHECK_THREAD(owner_);
  auto& pending = notifications.pending;
  auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& n) { return n.id == id; });
  if (it == pending.end()) return std::nullopt;
  // Moved out before the erase, which ends the element's life.
  api::Notification out = std::move(*it);
  pending.erase(it);
  return out;
}

bool Engine::drop_notifications(std::string_view key) {
  KESP_CHECK_THREAD(owner_);
  const auto removed = std::erase_if(notifications.pending, [&](const api::Notification& n) {
    return path::program_key(n.program) == key;
  });
  return removed > 0;
}

void Engine::clear_notifications(std::size_t keep) {
  KESP_CHECK_THREAD(owner_);
  // Keeps the oldest entries. The size test stops resize from growing the list with empty
  // notifications.
  if (notifications.pending.size() > keep) notifications.pending.resize(keep);
}

}  // namespace kesp::core::engine
