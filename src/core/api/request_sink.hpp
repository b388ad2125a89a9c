#pragma once

// What the pipe server hands each connection and its requests to.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/api/envelope.hpp"

namespace kesp::core::api {

// Who is on the other end of one connection, taken from the connection itself when it was
// accepted (peer credentials of the socket; the client's token on Windows), never looked up
// again later by a process id that another process could have taken over.
struct CallerInfo {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint32_t> uid;  // POSIX only
  bool elevated = false;             // decided once, for the whole connection
};

// The one answer to one request. Copies share one slot: the first `send` wins, later ones are
// ignored. When the last copy goes away without a send, the connection ends without a reply
// (the engine has gone away).
class Reply {
 public:
  using Deliver = std::function<void(std::optional<RpcResponse>)>;

  explicit Reply(Deliver deliver);
  void send(RpcResponse response) const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

// The server's side of one connection as the layer above sees it. At most one request of a
// connection is outstanding: the next one is submitted only after the reply to this one has
// been written, so replies come in request order.
class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // Called on a server thread; `reply` may be sent from any thread, later.
  virtual void submit(RpcRequest request, Reply reply) = 0;
  // Whether the client has introduced itself (a successful hello) by the replies sent so far.
  // The server asks after each reply; a connection that stays unintroduced too long is closed.
  [[nodiscard]] virtual bool introduced() const = 0;
};

// Where parsed requests go. `connect` is called once per accepted connection, so per-connection
// state (the session after `hello`) lives in the handler.
class RequestSink {
 public:
  virtual ~RequestSink() = default;
  virtual std::unique_ptr<ConnectionHandler> connect(const CallerInfo& caller) = 0;
};

}  // namespace kesp::core::api
