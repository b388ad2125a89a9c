/*
 * Checks each new connection against the pipe-wide limit, then the elevated reserve, then the
 * user's own count; a refusal changes no count, so it must not be released.
 */
#include "ipc/connection_quota.hpp"

namespace kesp::ipc {

QuotaVerdict ConnectionQuota::admit(bool elevated, const std::string& user) {
  // This connection and the waiting instance that must follow it.
  const std::size_t needed = total_ + 2;
  if (needed > limits_.max_instances) return QuotaVerdict::Full;
  if (!elevated) {
    // Elevated connections count in total_ too: with 10 instances and 2 reserved, a total_ of 6
    // passes (8 + 2) and 7 does not.
    if (needed + limits_.elevated_reserve > limits_.max_instances) return QuotaVerdict::Reserved;
    if (held_by(user) >= limits_.per_user) return QuotaVerdict::UserAtLimit;
    ++per_user_[user];
  }
  ++total_;
  return QuotaVerdict::Admitted;
}

void ConnectionQuota::release(bool elevated, const std::string& user) {
  if (total_ > 0) --total_;
  if (elevated) return;
  auto it = per_user_.find(user);
  if (it == per_user_.end()) return;
  // Dropping the entry at zero keeps the map to users with open connections.
  if (--it->second == 0) per_user_.erase(it);
}

std::size_t ConnectionQuota::held_by(const std::string& user) const {
  auto it = per_user_.find(user);
  return it == per_user_.end() ? 0 : it->second;
}

}  // namespace kesp::ipc
