// The service pipe on Windows: a named pipe opened for overlapped I/O at identification level, so
// the service can tell who called but cannot act as the caller. Before anything is sent, the
// pipe's server is checked (pipe_trust.hpp): a pipe another user created first is refused.
#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <algorithm>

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
