#pragma once

// How the pipe's instances are shared between local users, so that no user who is not elevated
// can crowd out the others or the administrators.

#include <cstddef>
#include <map>
#include <string>

namespace kesp::ipc {

struct QuotaLimits {
  std::size_t max_instances = 0;     // connected plus the one waiting instance
  std::size_t per_user = 0;          // connections one non-elevated user may hold at once
  std::size_t elevated_reserve = 0;  // the last instances, kept for elevated callers
};

enum class QuotaVerdict : unsigned char {
  Admitted,
  Full,         // no instance would be left waiting: the pipe is busy for everyone
  Reserved,     // only the instances kept for elevated callers are left
  UserAtLimit,  // this user already holds the most a non-elevated user may
};

// The count of open connections, in total and per non-elevated user (keyed by the peer's uid
// here, the client's user SID on Windows). Not thread-safe: the server holds its own lock.
class ConnectionQuota {
 public:
  explicit ConnectionQuota(QuotaLimits limits) : limits_(limits) {}

  // Counts the new connection when it may be served.
  QuotaVerdict admit(bool elevated, const std::string& user);
  // The end of a connection that `admit` counted, with the same arguments.
  void release(bool elevated, const std::string& user);

  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] std::size_t held_by(const std::string& user) const;
  [[nodiscard]] const QuotaLimits& limits() const { return limits_; }

 private:
  QuotaLimits limits_;
  std::size_t total_ = 0;
  std::map<std::string, std::size_t, std::less<>> per_user_;
};

}  // namespace kesp::ipc
