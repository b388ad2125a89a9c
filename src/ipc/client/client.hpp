#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/api/hello.hpp"
#include "core/json/value.hpp"
#include "core/model/enums.hpp"
#include "ipc/client/pipe_stream.hpp"

namespace kesp::ipc {

inline constexpr int kOpenAttempts = 100;
inline constexpr std::chrono::milliseconds kBusyWait{50};
inline constexpr std::size_t kReadBuffer = 8192;
inline constexpr std::size_t kMaxReplyLine = std::size_t{64} * 1024 * 1024;

// The pipe could not be opened: the name as the caller gave it and why.
struct ConnectError {
  std::string pipe;
  std::string message;
};

// The error object of a reply as read from the wire.
struct RpcErrorReply {
  std::int64_t code = 0;
  std::string message;
  std::optional<core::json::Value> data;
};

// One reply line as read.
struct RpcReply {
  std::string jsonrpc;
  core::json::Value id;
  std::optional<core::json::Value> result;
  std::optional<RpcErrorReply> error;

  // White space around the object is allowed, anything else after it is not.
  static core::Result<RpcReply> parse_line(std::string_view line);
  // The error when one is present (whatever `result` holds), else the result or null.
  core::Result<core::json::Value> into_result() &&;
};

// A JSON-RPC error object as an error value: the code from data.code when it names one of ours,
// else from the JSON-RPC number; details from data.details.
[[nodiscard]] core::api::KespError from_rpc_error(const RpcErrorReply& e);

// The error of a broken connection: E_INTERNAL with details {"transport": true}. A caller that
// keeps its connection drops it on such an error.
[[nodiscard]] core::api::KespError transport_error(std::string message);
[[nodiscard]] bool is_transport_error(const core::api::KespError& e);

// "all pipe instances are busy": the service turned the connection away (the busy notice) on
// every attempt. A transport error with details {"transport": true, "busy": true}; callers
// report it as they report a pipe that stayed busy while opening.
[[nodiscard]] core::api::KespError busy_error();
[[nodiscard]] bool is_busy_error(const core::api::KespError& e);

// "kesp service did not answer within 30 s" (whole seconds; else in ms): the text of an exchange
// that outlived its limit.
[[nodiscard]] std::string did_not_answer_text(std::chrono::milliseconds limit);

// One open connection to the service. Requests are numbered from 1; one exchange at a time.
class Client {
 public:
  // Opens the pipe, retrying every 50 ms while all instances are busy (100 attempts). Sends
  // nothing. The attempts left stay with the connection for `hello`.
  static std::expected<Client, ConnectError> connect(std::string_view pipe_name);
  // The same with the opener and the wait supplied by the caller.
  static std::expected<Client, ConnectError> connect_with(std::string_view pipe_name,
                                                          const PipeOpener& open,
                                                          const Sleeper& sleep);
  explicit Client(std::unique_ptr<PipeStream> stream);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // The first exchange of every connection; the answer is kept with the connection. When the
  // service answers with the busy notice instead, the pipe is opened again and hello repeated,
  // 50 ms apart, with the open attempts `connect` left; then busy_error().
  core::Result<core::api::HelloResult> hello(core::model::ClientKind kind, std::string_view name);
  // One request line, one reply line: the reply's result, or its error. Params holding text
  // that is not valid UTF-8 are refused (E_INTERNAL "JSON error: …") before anything is written.
  core::Result<core::json::Value> call(std::string_view method, const core::json::Value& params);
  // The same with the params already written as compact JSON text, sent as they are.
  core::Result<core::json::Value> call_text(std::string_view method, std::string_view params_json);

  // Every later exchange (hello too), from writing the request to reading the whole reply, must
  // end within `limit`; past it the connection ends with a transport error of
  // did_not_answer_text(limit). Without a limit (the default) an exchange waits for ever.
  void set_exchange_limit(std::optional<std::chrono::milliseconds> limit) { limit_ = limit; }

  [[nodiscard]] const std::optional<core::api::HelloResult>& hello_result() const { return hello_; }
  // False once a failure has left the reply stream in an unknown place; every later call fails.
  [[nodiscard]] bool usable() const { return stream_ != nullptr; }

 private:
  // Writes one request text and its line feed, then reads the reply to request `id`.
  core::Result<core::json::Value> exchange(std::uint64_t id, std::string_view text);
  core::Result<std::string> read_line();
  core::api::KespError fail(core::api::KespError e);
  core::api::KespError write_failed(std::string_view io_text);
  // The error of a read or write that failed with `io_text`: the limit's text for a deadline.
  core::api::KespError io_failed(std::string_view io_text);
  // A new connection after a busy notice; the error when no attempt is left or the open failed.
  std::optional<core::api::KespError> reopen();

  // How the connection was opened, for `reopen`.
  std::string pipe_name_;
  PipeOpener open_;
  Sleeper sleep_;
  int attempts_left_ = 0;

  std::unique_ptr<PipeStream> stream_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t next_id_ = 1;
  std::optional<std::chrono::milliseconds> limit_;
  std::optional<core::api::HelloResult> hello_;  // what the service said of itself
};

}  // namespace kesp::ipc
