#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::ipc {

// Longest message the service takes: 1 MiB of content before the line feed, a carriage return
// included.
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1024} * 1024;
// The reader's buffer: reads from the pipe are this large at most.
inline constexpr std::size_t kReadBufferBytes = std::size_t{8} * 1024;

// The one line a server writes to a client it accepted but cannot serve (no instance would be
// left waiting, or the client's user holds its share) just before it hangs up. A client of ours
// takes it as the pipe being busy and tries again, as when no instance was free to connect to;
// to anyone else it is an error reply.
inline constexpr std::string_view kBusyNotice =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"all pipe instances are busy",)"
    R"("data":{"code":"E_UNAVAILABLE","details":{"busy":true}}}})";

// An error that ends a connection. UnexpectedEof and InvalidData are the framing's own; Io
// carries the system's description of a failed read or write.
struct FrameError {
  enum class Kind : std::uint8_t { UnexpectedEof, InvalidData, Io };
  Kind kind = Kind::Io;
  std::string message;
};

// Cuts a byte stream into messages: one line per message, ended by a line feed, one carriage
// return before it dropped. Transport-neutral: the caller reads from its pipe and feeds what it
// got; bytes after a line feed are left to the caller for the next message.
class FrameReader {
 public:
  explicit FrameReader(std::size_t limit = kMaxMessageBytes) : limit_(limit) {}

  struct Step {
    std::size_t consumed = 0;            // bytes of `available` taken (line feed included)
    std::optional<std::string> message;  // set once a whole message is in
  };

  // Takes bytes up to and including the first line feed. A message over the limit fails as
  // soon as the gathered bytes pass it, before its line feed arrives.
  [[nodiscard]] std::expected<Step, FrameError> feed(std::string_view available);
  // The stream has ended: fine between messages, an error inside one.
  [[nodiscard]] std::expected<void, FrameError> end_of_stream() const;

  bool in_message() const { return !line_.empty(); }

 private:
  std::size_t limit_;
  std::string line_;
};

[[nodiscard]] std::string size_error_text(std::size_t limit);

}  // namespace kesp::ipc
