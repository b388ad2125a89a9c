#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/api/error.hpp"
#include "core/api/request_sink.hpp"
#include "ipc/framing.hpp"

namespace kesp::ipc {

// The server reads requests and writes replies in the wire contract's own records.
using core::api::CallerInfo;
using core::api::ConnectionHandler;
using core::api::Reply;
using core::api::RequestSink;
using core::api::response_line;
using core::api::RpcRequest;
using core::api::RpcResponse;

inline constexpr std::size_t kMaxPipeInstances = 255;
inline constexpr std::chrono::milliseconds kHelloTimeout{10000};
inline constexpr std::size_t kMaxConnectionsPerUser = 32;
inline constexpr std::size_t kElevatedReserve = 16;
inline constexpr std::chrono::milliseconds kQuotaReportInterval{60000};

struct PipeServerOptions {
  // The service's protection: on Windows the pipe's security descriptor (LocalSystem and
  // Administrators full, interactive users read/write, network denied); here a folder that only
  // its owner may change and a socket every local user may connect to. Off: the default rights
  // (only the owner's own processes may connect).
  bool secure = false;
  // Every client counts as an administrator (development only).
  bool trust_admin = false;
  // Connected plus waiting instances; a client that would leave no waiting instance is dropped.
  std::size_t max_instances = kMaxPipeInstances;
  std::size_t message_limit = kMaxMessageBytes;
  std::chrono::milliseconds accept_retry{200};
  // A connection whose client has not introduced itself (hello) by then is closed, so silent
  // connections cannot hold instances.
  std::chrono::milliseconds hello_timeout = kHelloTimeout;
  // The most connections one user who is not elevated may hold at once; more are closed at once.
  std::size_t max_per_user = kMaxConnectionsPerUser;
  // The last instances, which only elevated callers may take.
  std::size_t elevated_reserve = kElevatedReserve;
  // A refusal by the two limits above is reported at most once per interval.
  std::chrono::milliseconds quota_report_interval = kQuotaReportInterval;
  // Reports of the accept loop ("all pipe instances are busy", system errors), of connections
  // that ended with an error, and of connections refused by the per-user limit or the reserve.
  // Called on server threads.
  std::function<void(const std::string&)> on_accept_error;
  std::function<void(const std::string&)> on_connection_error;
  std::function<void(const std::string&)> on_quota_refusal;
};

// The server side of the named pipe (a Unix socket on POSIX systems). `bind` creates the first
// instance and fails when any other server holds the name; `start` runs the accept loop and every
// connection on two threads of its own.
class PipeServer {
 public:
  [[nodiscard]] static core::Result<std::unique_ptr<PipeServer>> bind(std::string_view name,
                                                                      PipeServerOptions options);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Starts the accept loop; requests go to `sink`, which must outlive the server.
  [[nodiscard]] core::Status start(RequestSink& sink);
  // Ends the accept loop: new clients find no instance; running connections go on.
  void stop_accepting();
  // Ends everything: the accept loop, every connection, the server's threads.
  void stop();

  const std::string& path() const;
  std::size_t connection_count() const;

  struct Impl;

 private:
  explicit PipeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kesp::ipc
