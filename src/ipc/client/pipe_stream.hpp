#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesp::ipc {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The error text of a read, write or flush that stopped because the stream's deadline passed.
// Only the client sees it; it turns it into its own message.
inline constexpr std::string_view kDeadlineText = "the deadline passed";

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

  // From now on, a read, write or flush still waiting at `deadline` gives up with
  // kDeadlineText. Without one (the default) they wait as long as it takes.
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  [[nodiscard]] const Deadline& deadline() const { return deadline_; }

 private:
  Deadline deadline_;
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
