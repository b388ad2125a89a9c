#pragma once

// The one connection to the service that every tool call shares, with its retry and reason rules.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "ipc/client/client.hpp"
#include "mcp/peer.hpp"
#include "mcp/tools/result.hpp"

namespace kesp::mcp::tools {

using Connector =
    std::function<std::expected<ipc::Client, ipc::ConnectError>(std::string_view pipe_name)>;

inline constexpr std::size_t kMaxReasonChars = 500;
inline constexpr std::string_view kReasonMessage =
    "reason must be 1-500 characters and explain why the change is made";
inline constexpr std::string_view kNotRunningMessage =
    "The kesp service is not running. Ask the user to start it in an elevated shell: kesp "
    "service start";
inline constexpr std::string_view kBrokeSuffix =
    ". The connection broke; for a write, check with a read tool whether it was applied before "
    "retrying.";
inline constexpr std::string_view kStartHint = "kesp service start";

// Methods that change state: a call of one of them is never sent twice.
[[nodiscard]] bool is_write_method(std::string_view method);

// A lock granted in the order it was asked for, so waiting tool calls reach the service first
// come, first served.
class FifoLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

class ServiceLink {
 public:
  // Without a connector the pipe is opened with the platform's client.
  explicit ServiceLink(std::string pipe_name, Connector connector = {});

  // One request; every outcome is a finished tool result.
  [[nodiscard]] ToolResult call_service(const Peer& peer, std::string_view method,
                                        const core::json::Value& params);
  // The write step: checks and trims the reason, appends it as the last key, then calls.
  [[nodiscard]] ToolResult call_write(const Peer& peer, std::string_view method,
                                      core::json::Value params, std::string_view reason);

  [[nodiscard]] const std::string& pipe_name() const { return pipe_; }

 private:
  std::optional<ToolResult> connect(const Peer& peer);

  std::string pipe_;
  Connector connect_;
  FifoLock lock_;
  std::optional<ipc::Client> client_;  // guarded by lock_
};

}  // namespace kesp::mcp::tools
