/*
 * Talks to the kesp service over a pipe, one request line out and one reply line back.
 * connect_with() opens the pipe, hello() makes the first exchange and starts over on a new pipe
 * when the service turns it away as busy, and later calls share the same exchange path. Failures
 * that leave the stream unusable pass through fail(), which drops it, so subsequent calls are
 * refused until reopen() supplies another. Such errors carry flags in their details, which lets
 * callers tell them from errors the service itself reported.
 */
#include "ipc/client/client.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/api/envelope.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ipc/framing.hpp"

namespace kesp::core::json {

// Both specializations must stand before the first from_text() on these types, further down. The
// quoted names are the keys on the wire, so renaming one changes the protocol.
template <>
struct RecordTraits<ipc::RpcErrorReply> {
  static constexpr std::string_view name = "RpcErrorObject";
  static constexpr auto fields = std::tuple{
      json::required("code", &ipc::RpcErrorReply::code),
      json::required("message", &ipc::RpcErrorReply::message),
      json::optional_field("data", &ipc::RpcErrorReply::data),
  };
};

template <>
struct RecordTraits<ipc::RpcReply> {
  static constexpr std::string_view name = "RpcResponse";
  static constexpr auto fields = std::tuple{
      json::required("jsonrpc", &ipc::RpcReply::jsonrpc),
      json::required("id", &ipc::RpcReply::id),
      json::optional_field("result", &ipc::RpcReply::result),
      json::optional_field("error", &ipc::RpcReply::error),
  };
};

}  // namespace kesp::core::json

namespace kesp::ipc {

namespace api = core::api;
namespace json = core::json;

namespace {

constexpr std::string_view kFailedPrefix = "connection to kesp service failed: ";

api::KespError broken(std::string_view io_text) {
  return transport_error(std::string(kFailedPrefix) + std::string(io_text));
}

}  // namespace

api::KespError transport_error(std::string message) {
  json::Value d = json::Value::object();
  // This flag, not the error code, is what is_transport_error() looks for, since Internal is also
  // used for other failures.
  d["transport"] = true;
  return api::KespError(api::ErrorCode::Internal, std::move(message), std::move(d));
}

namespace {

// False when details is not an object, the key is absent or its value is not a boolean, so details
// sent by the service in some other shape do no harm here.
bool detail_flag(const api::KespError& e, std::string_view key) {
  if (!e.details.is_object()) return false;
  auto it = e.details->find(key);
  return it != e.details->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

bool is_transport_error(const api::KespError& e) { return detail_flag(e, "transport"); }

api::KespError busy_error() {
  api::KespError e = transport_error("all pipe instances are busy");
  // Added on top of the transport flag, so a busy error also counts as a transport error. Code
  // that treats the two differently has to test for busy first.
  e.details["busy"] = true;
  return e;
}

bool is_busy_error(const api::KespError& e) { return detail_flag(e, "busy"); }

std::string did_not_answer_text(std::chrono::milliseconds limit) {
  // Whole seconds read better: 5000 ms is shown as "5 s", while 1500 ms stays "1500 ms" rather
  // than being rounded.
  if (limit.count() % 1000 == 0) {
    return core::text::format("kesp service did not answer within {} s", limit.count() / 1000);
  }
  return core::text::format("kesp service did not answer within {} ms", limit.count());
}

core::Result<RpcReply> RpcReply::parse_line(std::string_view line) {
  auto r = json::from_text<RpcReply>(line);
  if (!r) return core::err(api::KespError::from_json_error(r.error()));
  return std::move(*r);
}

// Consumes the reply, as the result is moved out. An error wins if both fields are present, and a
// reply with neither gives a default-constructed value, not a failure.
core::Result<json::Value> RpcReply::into_result() && {
  if (error) return core::err(from_rpc_error(*error));
  if (result) return std::move(*result);
  return json::Value();
}

api::KespError from_rpc_error(const RpcErrorReply& e) {
  std::optional<api::ErrorCode> code;
  json::Value details;
  if (e.data && e.data->is_object()) {
    // The service's own error code, sent as text in `data`, is more exact than the JSON-RPC number
    // and takes precedence.
    if (auto it = e.data->find("code"); it != e.data->end() && it->is_string()) {
      code = json::enum_from_text<api::ErrorCode>(it->get<std::string>());
    }
    if (auto it = e.data->find("details"); it != e.data->end()) details = *it;
  }
  // Reached when `data` held no usable code. The number then decides, and one not listed here
  // becomes Internal, so `code` is set by the time it is dereferenced below.
  if (!code) {
    switch (e.code) {
      case api::kParseErrorCode:
      case api::kInvalidRequestCode:
      case api::kMethodNotFoundCode:
        code = api::ErrorCode::Protocol;
        break;
      case api::kInvalidParamsCode:
        code = api::ErrorCode::InvalidArgument;
        break;
      default:
        code = api::ErrorCode::Internal;
        break;
    }
  }
  return api::KespError(*code, e.message, std::move(details));
}

std::expected<void, std::string> write_all(PipeStream& stream, std::span<const char> bytes) {
  while (!bytes.empty()) {
    auto n = stream.write_some(bytes);
    if (!n) return std::unexpected(n.error());
    // Zero bytes accepted would leave the span unchanged and the loop running forever, so it
    // counts as an error.
    if (*n == 0) return std::unexpected(std::string(kWriteZeroText));
    // One call may take only part of the data. The min() keeps subspan() within bounds even if the
    // stream reports more than it was given.
    bytes = bytes.subspan(std::min(*n, bytes.size()));
  }
  return {};
}

std::expected<Client, ConnectError> Client::connect(std::string_view pipe_name) {
  // Supplies the real opener and a real sleep; connect_with() takes both as parameters, so the
  // retry logic can run without a pipe or a delay.
  return connect_with(pipe_name, open_pipe_once,
                      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

std::expected<Client, ConnectError> Client::connect_with(std::string_view pipe_name,
                                                         const PipeOpener& open,
                                                         const Sleeper& sleep) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    OpenAttempt a = open(pipe_name);
    switch (a.status) {
      case OpenStatus::Opened: {
        Client c(std::move(a.stream));
        // The client keeps the name, opener and sleeper because reopen() needs them to repeat the
        // attempt.
        c.pipe_name_ = std::string(pipe_name);
        c.open_ = open;
        c.sleep_ = sleep;
        // The tries are one budget shared with reopen(): opening on the third attempt leaves
        // kOpenAttempts - 3 for being turned away later.
        c.attempts_left_ = kOpenAttempts - attempt - 1;
        return c;
      }
      case OpenStatus::Busy:
        // Busy is the one outcome worth waiting for. The wait also follows the last attempt,
        // before the loop ends and the busy text is returned.
        sleep(kBusyWait);
        break;
      case OpenStatus::Failed:
        // Any other failure ends the search at once, whatever attempts remain.
        return std::unexpected(ConnectError{std::string(pipe_name), std::move(a.error)});
    }
  }
  return std::unexpected(ConnectError{std::string(pipe_name), "all pipe instances are busy"});
}

Client::Client(std::unique_ptr<PipeStream> stream)
    : stream_(std::move(stream)), buf_(kReadBuffer) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

api::KespError Client::fail(api::KespError e) {
  // Where the next reply starts is unknown now, so the connection is never used again.
  stream_.reset();
  // Buffered bytes belong to the dropped stream and must not be read as the start of a reply on
  // the next one.
  begin_ = end_ = 0;
  return e;
}

api::KespError Client::io_failed(std::string_view io_text) {
  // A missed deadline is recognised by its exact text, so streams must report that very text for
  // the error to name the limit instead of a broken connection.
  if (io_text == kDeadlineText && limit_)
    return fail(transport_error(did_not_answer_text(*limit_)));
  return fail(broken(io_text));
}

api::KespError Client::write_failed(std::string_view io_text) {
  // A server that hung up may have said why first: the busy notice can still be read.
  if (stream_ && io_text != kDeadlineText) {
    // If this read fails, read_line() has already dropped the stream and its error is ignored; the
    // original write error is the one reported. After a missed deadline no read is tried, as the
    // time is already used up.
    auto line = read_line();
    if (line && *line == kBusyNotice) return fail(busy_error());
  }
  return io_failed(io_text);
}

std::optional<api::KespError> Client::reopen() {
  // Without an opener there is no way to get another pipe, as for a client built directly from a
  // stream.
  if (!open_) return busy_error();
  for (;;) {
    // The attempt that was turned away waits like one that found the pipe busy, the last too.
    if (sleep_) sleep_(kBusyWait);
    if (attempts_left_ <= 0) return busy_error();
    --attempts_left_;
    OpenAttempt a = open_(pipe_name_);
    switch (a.status) {
      case OpenStatus::Opened:
        stream_ = std::move(a.stream);
        begin_ = end_ = 0;
        // Ids count per connection, so a fresh stream starts again at 1.
        next_id_ = 1;
        return std::nullopt;
      case OpenStatus::Busy:
        break;
      case OpenStatus::Failed:
        return transport_error(std::move(a.error));
    }
  }
}

core::Result<api::HelloResult> Client::hello(core::model::ClientKind kind, std::string_view name) {
  // Built once and sent again unchanged on every new connection.
  const std::string params =
      json::to_text(api::HelloParams{api::kProtocolVersion, kind, std::string(name)});
  auto reply = call_text("hello", params);
  // Turned away: as if no instance had been free, the next attempt comes 50 ms later.
  while (!reply && is_busy_error(reply.error())) {
    if (auto failed = reopen()) return core::err(std::move(*failed));
    reply = call_text("hello", params);
  }
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto h = json::from_value<api::HelloResult>(*reply);
  if (!h) return core::err(api::KespError::from_json_error(h.error()));
  hello_ = *h;
  return std::move(*h);
}

// Collects bytes up to the next LF, reading from the stream only when the buffer is empty. What
// follows the LF stays buffered for the next call: with "ab\ncd" it returns "ab" and leaves begin_
// at 3, pointing to "cd".
core::Result<std::string> Client::read_line() {
  std::string line;
  for (;;) {
    if (begin_ == end_) {
      auto n = stream_->read_some(std::span<char>(buf_.data(), buf_.size()));
      if (!n) return core::err(io_failed(n.error()));
      if (*n == 0) {
        // A close between messages is told apart from one that cuts a message short, by whether
        // part of the line has arrived.
        if (line.empty())
          return core::err(fail(transport_error("kesp service closed the connection")));
        return core::err(fail(broken("connection closed in the middle of a message")));
      }
      begin_ = 0;
      end_ = *n;
    }
    const char* first = buf_.data() + begin_;
    const char* last = buf_.data() + end_;
    const char* lf = std::find(first, last, '\n');
    line.append(first, lf);
    begin_ = static_cast<std::size_t>(lf - buf_.data());
    const bool found = lf != last;
    // Steps over the LF itself. Without one, begin_ now equals end_, which makes the next round
    // read more.
    if (found) ++begin_;
    // Checked after every chunk, so a peer that sends no LF cannot grow the line by more than one
    // buffer past the limit. The shift by 20 turns bytes into MiB for the message.
    if (line.size() > kMaxReplyLine) {
      return core::err(
          fail(broken(core::text::format("message exceeds {} MiB", kMaxReplyLine >> 20))));
    }
    if (found) break;
  }
  // Accepts CRLF endings as well; only a single CR right before the LF is removed.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!core::text::is_valid_utf8(line)) return core::err(fail(broken("message is not UTF-8")));
  return line;
}

core::Result<json::Value> Client::call(std::string_view method, const json::Value& params) {
  // fail() empties stream_, and exchange() dereferences it unchecked, so both call functions must
  // test it first.
  if (!stream_) return core::err(broken("the connection was closed after an earlier failure"));
  const std::uint64_t id = next_id_++;
  std::string text;
  text.reserve(128);
  // Nothing has been written, so the connection stays good.
  if (auto st = api::write_request(text, id, method, params); !st) {
    return core::err(api::ErrorCode::Internal, "JSON error: " + st.error().message);
  }
  return exchange(id, text);
}

// Like call(), but for parameters that are already JSON text, as hello() has.
core::Result<json::Value> Client::call_text(std::string_view method, std::string_view params_json) {
  if (!stream_) return core::err(broken("the connection was closed after an earlier failure"));
  const std::uint64_t id = next_id_++;
  return exchange(id, api::request_json(id, method, params_json));
}

core::Result<json::Value> Client::exchange(std::uint64_t id, std::string_view text) {
  // One absolute point in time covers writing, flushing and reading together; a reply that
  // trickles in does not extend it.
  if (limit_) stream_->set_deadline(std::chrono::steady_clock::now() + *limit_);
  if (auto st = write_all(*stream_, std::span<const char>(text.data(), text.size())); !st) {
    return core::err(write_failed(st.error()));
  }
  // The LF ends the request, and the flush comes after it so that the complete line is pushed out
  // before waiting for the reply.
  static constexpr char kLf = '\n';
  if (auto st = write_all(*stream_, std::span<const char>(&kLf, 1)); !st) {
    return core::err(write_failed(st.error()));
  }
  if (auto st = stream_->flush(); !st) return core::err(write_failed(st.error()));

  auto line = read_line();
  if (!line) return std::unexpected(std::move(line.error()));
  // The notice is matched as a whole line before parsing, because it means the service turned the
  // connection away, not that it answered this request.
  if (*line == kBusyNotice) return core::err(fail(busy_error()));
  auto response = RpcReply::parse_line(*line);
  if (!response) return std::unexpected(std::move(response.error()));
  const json::Value& rid = response->id;
  // The type is tested before get(), so an id that is null, text or negative counts as a mismatch
  // too.
  if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() != id) {
    // A reply to some other request: later replies on this connection cannot be trusted to
    // pair with their requests, so the connection ends here and callers drop it.
    json::Value d = json::Value::object();
    // Set by hand because the code is Protocol, while transport_error() would make it Internal;
    // is_transport_error() must still hold so that callers drop the client.
    d["transport"] = true;
    return core::err(fail(api::KespError(api::ErrorCode::Protocol,
                                         "response id does not match request", std::move(d))));
  }
  return std::move(*response).into_result();
}

}  // namespace kesp::ipc
