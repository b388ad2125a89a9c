// The service pipe on Windows: a named pipe opened for overlapped I/O at identification level, so
// the service can tell who called but cannot act as the caller.
#include <windows.h>

#include <algorithm>

#include "core/os/error.hpp"
#include "core/os/pipe.hpp"
#include "ipc/client/pipe_stream.hpp"
#include "ipc/pipe_name.hpp"

namespace kesp::ipc {

namespace {

using core::os::os_error_text;

class PipeHandleStream final : public PipeStream {
 public:
  PipeHandleStream(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  ~PipeHandleStream() override {
    CloseHandle(pipe_);
    CloseHandle(event_);
  }
  PipeHandleStream(const PipeHandleStream&) = delete;
  PipeHandleStream& operator=(const PipeHandleStream&) = delete;

  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
    if (!ReadFile(pipe_, buf.data(), want, &got, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        if (GetOverlappedResult(pipe_, &ov, &got, TRUE)) return static_cast<std::size_t>(got);
        err = GetLastError();
      }
      // The service closing its end is the end of the stream, not a failure.
      if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return std::size_t{0};
      if (err == ERROR_MORE_DATA) return static_cast<std::size_t>(got);
      return std::unexpected(os_error_text(err));
    }
    return static_cast<std::size_t>(got);
  }

  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
    if (!WriteFile(pipe_, buf.data(), want, &put, &ov)) {
      DWORD err = GetLastError();
      if (err == ERROR_IO_PENDING) {
        if (GetOverlappedResult(pipe_, &ov, &put, TRUE)) return static_cast<std::size_t>(put);
        err = GetLastError();
      }
      return std::unexpected(os_error_text(err));
    }
    return static_cast<std::size_t>(put);
  }

  std::expected<void, std::string> flush() override {
    if (!FlushFileBuffers(pipe_)) return std::unexpected(os_error_text(GetLastError()));
    return {};
  }

 private:
  HANDLE pipe_;
  HANDLE event_;
};

}  // namespace

OpenAttempt open_pipe_once(std::string_view pipe_name) {
  auto paths = client_pipe_paths(pipe_name);
  if (!paths) return {OpenStatus::Failed, nullptr, paths.error().message};
  auto opened =
      core::os::open_pipe_client(paths->front(), {.read = true, .write = true, .overlapped = true});
  if (!opened) {
    const DWORD err = opened.error();
    if (err == ERROR_PIPE_BUSY) return {OpenStatus::Busy, nullptr, os_error_text(err)};
    return {OpenStatus::Failed, nullptr, os_error_text(err)};
  }
  HANDLE h = *opened;
  DWORD mode = PIPE_READMODE_BYTE;
  if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return {OpenStatus::Failed, nullptr, os_error_text(err)};
  }
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ev == nullptr) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    return {OpenStatus::Failed, nullptr, os_error_text(err)};
  }
  return {OpenStatus::Opened, std::make_unique<PipeHandleStream>(h, ev), {}};
}

}  // namespace kesp::ipc
