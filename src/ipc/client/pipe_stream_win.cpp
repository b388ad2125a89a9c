// The service pipe on Windows: a named pipe opened for overlapped I/O at identification level, so
// the service can tell who called but cannot act as the caller. Before anything is sent, the
// pipe's server is checked (pipe_trust.hpp): a pipe another user created first is refused.
#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <algorithm>
#include <chrono>

#include "core/os/account.hpp"
#include "core/os/error.hpp"
#include "core/os/pipe.hpp"
#include "ipc/client/pipe_stream.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_trust.hpp"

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
        err = finish(ov, got);
        if (err == ERROR_SUCCESS) return static_cast<std::size_t>(got);
      }
      if (err == kTimedOut) return std::unexpected(std::string(kDeadlineText));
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
        err = finish(ov, put);
        if (err == ERROR_SUCCESS) return static_cast<std::size_t>(put);
      }
      if (err == kTimedOut) return std::unexpected(std::string(kDeadlineText));
      return std::unexpected(os_error_text(err));
    }
    return static_cast<std::size_t>(put);
  }

  std::expected<void, std::string> flush() override {
    // FlushFileBuffers waits until the service has read everything, and it cannot be given up
    // on. Under a deadline it is left out: the bytes already sit in the pipe, and the wait for
    // the reply is bounded.
    if (deadline()) return {};
    if (!FlushFileBuffers(pipe_)) return std::unexpected(os_error_text(GetLastError()));
    return {};
  }

 private:
  // Stands for "the deadline passed" between finish() and its callers.
  static constexpr DWORD kTimedOut = ERROR_TIMEOUT;

  // Waits for a pending operation: ERROR_SUCCESS or the code it ended with, and the bytes it
  // moved in `n`. Under a deadline the operation is cancelled when it passes; one that completed
  // just then still counts.
  DWORD finish(OVERLAPPED& ov, DWORD& n) {
    if (deadline()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline() - std::chrono::steady_clock::now());
      const auto wait = static_cast<DWORD>(
          std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INFINITE - 1));
      const DWORD w = WaitForSingleObject(event_, wait);
      if (w != WAIT_OBJECT_0) {
        const DWORD wait_error = w == WAIT_FAILED ? GetLastError() : kTimedOut;
        // The buffer must not be written to after we return: cancel and wait for the end.
        CancelIoEx(pipe_, &ov);
        if (GetOverlappedResult(pipe_, &ov, &n, TRUE)) return ERROR_SUCCESS;
        const DWORD err = GetLastError();
        return err == ERROR_OPERATION_ABORTED ? wait_error : err;
      }
    }
    if (GetOverlappedResult(pipe_, &ov, &n, TRUE)) return ERROR_SUCCESS;
    return GetLastError();
  }

  HANDLE pipe_;
  HANDLE event_;
};

// What this client may see of the server: its process's user and the pipe's owner.
PipeServerIdentity identify_server(HANDLE pipe) {
  PipeServerIdentity server;
  ULONG pid = 0;
  if (GetNamedPipeServerProcessId(pipe, &pid)) {
    server.process_user = core::os::process_user_sid(static_cast<std::uint32_t>(pid));
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &sd) == ERROR_SUCCESS) {
    server.pipe_owner = core::os::sid_text(owner);
    LocalFree(sd);
  }
  return server;
}

// The refusal text when the server is not LocalSystem or this program's own user.
std::optional<std::string> refusal(HANDLE pipe, const std::string& path) {
  const auto own = core::os::current_user_sid();
  if (!own) return unknown_server_text(path, "this program's own user cannot be read");
  PipeServerIdentity server = identify_server(pipe);
  if (check_pipe_server(path, server, *own, {})) return std::nullopt;
  // Names only for the message: looking accounts up can take a while.
  if (server.process_user) server.process_user_name = core::os::account_name(*server.process_user);
  if (server.pipe_owner) server.pipe_owner_name = core::os::account_name(*server.pipe_owner);
  const std::string own_name = core::os::account_name(*own).value_or("");
  auto named = check_pipe_server(path, server, *own, own_name);
  if (named) return std::nullopt;  // names never change the verdict
  return std::move(named.error());
}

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
  HANDLE h = static_cast<HANDLE>(*opened);
  if (auto refused = refusal(h, paths->front())) {
    CloseHandle(h);
    return {OpenStatus::Failed, nullptr, std::move(*refused)};
  }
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
