#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kesp::ipc {

// One open connection to the service pipe as a plain byte stream. Errors are the system's texts
// ("No such file or directory (os error 2)").
class PipeStream {
 public:
  virtual ~PipeStream() = default;
  // Bytes read into `buf`; 0 at the end of the stream.
  virtual std::expected<std::size_t, std::string> read_some(std::span<char> buf) = 0;
  // Bytes accepted; may be fewer than given. An interrupted write is repeated inside.
  virtual std::expected<std::size_t, std::string> write_some(std::span<const char> buf) = 0;
  virtual std::expected<void, std::string> flush() = 0;
};

enum class OpenStatus : unsigned char { Opened, Busy, Failed };

// The outcome of one attempt to open the pipe: every instance busy is told apart from other
// failures because only that one is worth retrying.
struct OpenAttempt {
  OpenStatus status = OpenStatus::Failed;
  std::unique_ptr<PipeStream> stream;
  std::string error;
};

using PipeOpener = std::function<OpenAttempt(std::string_view pipe_name)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// One attempt on this platform: "\\.\pipe\NAME" on Windows (read/write, overlapped, security
// quality of service at identification level), the Unix socket NAME in the client folders here.
[[nodiscard]] OpenAttempt open_pipe_once(std::string_view pipe_name);

// Writes the whole buffer; a write that accepts nothing is an error.
[[nodiscard]] std::expected<void, std::string> write_all(PipeStream& stream,
                                                         std::span<const char> bytes);

// "failed to write whole buffer": the text of a write that accepted zero bytes.
inline constexpr std::string_view kWriteZeroText = "failed to write whole buffer";

}  // namespace kesp::ipc
