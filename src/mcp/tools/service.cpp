/*
 * Carries tool calls to the service over one shared connection and turns replies and failures into
 * tool results. A write enters through call_write, which checks the reason and puts it in the
 * params before handing over to call_service. There the request is serialised and measured, then
 * waits its turn on the lock, opens a connection if none is held, and is sent. A broken connection
 * is dropped, and only a read is tried a second time.
 */
#include "mcp/tools/service.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "core/api/envelope.hpp"
#include "core/api/write_methods.hpp"
#include "core/json/writer.hpp"
#include "core/model/enums.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "ipc/framing.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

namespace {

using core::api::kWriteMethods;

ToolResult unavailable(const std::string& message, json::Value details) {
  return error_result("E_UNAVAILABLE", message, std::move(details));
}

json::Value hint_details() {
  json::Value d = json::Value::object();
  d["hint"] = std::string(kStartHint);
  return d;
}

// The service drops a line over its limit and the connection with it; such a request is refused
// here, where the cause can still be told. The id is counted at its widest.
std::optional<ToolResult> refuse_oversized(std::string_view method, std::string_view params_json) {
  // The largest id has 20 digits, so with a shorter id the real request is smaller than this
  // figure; a request close to the limit may be refused a few bytes early.
  const std::size_t size =
      core::api::request_size(std::numeric_limits<std::uint64_t>::max(), method, params_json);
  if (size <= ipc::kMaxMessageBytes) return std::nullopt;
  json::Value d = json::Value::object();
  d["bytes"] = size;
  d["limit"] = ipc::kMaxMessageBytes;
  return error_result(
      "E_INVALID_ARGUMENT",
      core::text::format("request too large: {} bytes, the service takes at most {} bytes per "
                         "message; send less per call",
                         size, ipc::kMaxMessageBytes),
      std::move(d));
}

// Releases the turn on every way out of the scope, exceptions included; a turn never given back
// would block all later callers.
struct LockGuard {
  explicit LockGuard(FifoLock& l) : lock(l) { lock.lock(); }
  ~LockGuard() { lock.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  FifoLock& lock;
};

}  // namespace

bool is_write_method(std::string_view method) {
  return std::find(kWriteMethods.begin(), kWriteMethods.end(), method) != kWriteMethods.end();
}

// Takes a number and waits until it is served. With serving_ at 0, the callers holding tickets 0,
// 1 and 2 run in that order, however the threads are woken.
void FifoLock::lock() {
  std::unique_lock l(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

void FifoLock::unlock() {
  {
    std::lock_guard l(mutex_);
    ++serving_;
  }
  // Wakes all waiters because only one holds the next ticket; waking a single wrong one would send
  // it back to sleep and leave the right one waiting.
  cv_.notify_all();
}

ServiceLink::ServiceLink(std::string pipe_name, Connector connector)
    : pipe_(std::move(pipe_name)), connect_(std::move(connector)) {
  if (!connect_) connect_ = [](std::string_view name) { return ipc::Client::connect(name); };
}

std::optional<ToolResult> ServiceLink::connect(const Peer& peer) {
  // Read at every connect: a later `initialize` names the next connection.
  const std::string name = peer.client_name();
  auto not_reachable = [&](const std::string& why) {
    json::Value d = json::Value::object();
    d["pipe"] = pipe_;
    d["error"] = why;
    d["hint"] = std::string(kStartHint);
    return unavailable(std::string(kNotRunningMessage), std::move(d));
  };
  auto opened = connect_(pipe_);
  if (!opened) return not_reachable(opened.error().message);
  auto hello = opened->hello(core::model::ClientKind::Mcp, name);
  // Turned away on every attempt: as a pipe that stayed busy while opening.
  if (!hello && ipc::is_busy_error(hello.error())) return not_reachable(hello.error().message);
  // Other hello errors come from a service that was reached, so they keep their own code instead
  // of the not-running message.
  if (!hello) return service_error_result(hello.error());  // the opened pipe closes here
  // Stored only after a successful hello, so a held client_ has always been introduced.
  client_.emplace(std::move(*opened));
  return std::nullopt;
}

ToolResult ServiceLink::call_service(const Peer& peer, std::string_view method,
                                     const json::Value& params) {
  // Written once: the size checked is the size of the bytes sent.
  const std::string params_json = json::dump(params, json::Layout::Compact);
  // Done before the lock, so an oversized request neither waits in the queue nor opens a
  // connection.
  if (auto refused = refuse_oversized(method, params_json)) return std::move(*refused);
  // Held across connecting, sending and the retry, so calls cannot mix their exchanges on the
  // shared client.
  LockGuard guard(lock_);
  for (int attempt = 1;; ++attempt) {
    if (!client_) {
      if (auto failed = connect(peer)) return std::move(*failed);
    }
    auto reply = client_->call_text(method, params_json);
    if (reply) return success_result(std::move(*reply));
    if (!ipc::is_transport_error(reply.error())) return service_error_result(reply.error());
    // Dropped before the retry decision, so even when this call gives up, the next one starts on a
    // new connection.
    client_.reset();
    // A write may have been applied before the break, so it stops after one attempt; a read stops
    // after two.
    if (attempt == 1 && !is_write_method(method)) continue;
    return unavailable(reply.error().message + std::string(kBrokeSuffix), hint_details());
  }
}

ToolResult ServiceLink::call_write(const Peer& peer, std::string_view method, json::Value params,
                                   std::string_view reason) {
  const std::string_view trimmed = core::text::trim(reason);
  const std::size_t chars = core::text::char_count(trimmed);
  // Counts characters, not bytes: 500 two-byte letters make 1000 bytes and still pass.
  if (chars < 1 || chars > kMaxReasonChars) {
    json::Value d = json::Value::object();
    d["field"] = "reason";
    return error_result("E_INVALID_ARGUMENT", kReasonMessage, std::move(d));
  }
  // A reason already in the params is overwritten where it stands; otherwise the key is added at
  // the end.
  if (params.is_object()) params["reason"] = std::string(trimmed);
  return call_service(peer, method, params);
}

}  // namespace kesp::mcp::tools
