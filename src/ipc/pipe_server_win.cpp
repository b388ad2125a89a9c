#include <windows.h>
// after windows.h
#include <sddl.h>

#include <asio.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/os/account.hpp"
#include "core/os/elevation.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ipc/pipe_connection.hpp"
#include "ipc/pipe_name.hpp"
#include "ipc/pipe_server.hpp"

namespace kesp::ipc {

namespace {

using core::text::format;

// Owned by Administrators, whatever the token's default owner is (a policy can make it the
// creating user, and wine makes it the "None" group), so that clients accept the pipe. Network
// logons denied; LocalSystem and Administrators all access; interactive users read and write but
// not FILE_CREATE_PIPE_INSTANCE (0x4), so they cannot put up an instance of their own.
constexpr const wchar_t* kServiceSddl =
    L"O:BAD:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
constexpr DWORD kBufferBytes = 65536;

std::string win_text(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

// One new instance; the first one fails when any instance of the name exists anywhere.
std::expected<HANDLE, std::string> create_instance(const std::wstring& path, bool secure,
                                                   bool first, std::size_t max_instances) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{};
  if (secure) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceSddl, SDDL_REVISION_1, &sd,
                                                              nullptr))
      return std::unexpected("invalid SDDL: " + win_text(GetLastError()));
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
  }
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  const DWORD instances =
      static_cast<DWORD>(max_instances < kMaxPipeInstances ? max_instances : kMaxPipeInstances);
  HANDLE h =
      CreateNamedPipeW(path.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       instances, kBufferBytes, kBufferBytes, 0, secure ? &sa : nullptr);
  const DWORD err = GetLastError();
  if (sd != nullptr) LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win_text(err));
  return h;
}

// The caller as its token says, read right at connect; `user` is its user's SID, the key of its
// share of the instances (callers whose token cannot be read share one).
CallerInfo caller_of(HANDLE pipe, bool trust, std::string& user) {
  CallerInfo caller;
  ULONG pid = 0;
  if (GetNamedPipeClientProcessId(pipe, &pid)) caller.pid = static_cast<std::uint32_t>(pid);
  bool elevated = false;
  std::optional<std::string> sid;
  if (caller.pid) {
    elevated = core::os::process_elevated(static_cast<std::uint32_t>(pid));
    if (!elevated && !trust) sid = core::os::process_user_sid(static_cast<std::uint32_t>(pid));
  }
  caller.elevated = trust || elevated;
  user = sid.value_or("an unknown user");
  return caller;
}

// A named pipe instance as a connection's stream.
struct ServerPipeStream {
  using Handle = asio::windows::stream_handle;

  // The client closed its end: the end of the stream.
  static bool ended(const std::error_code& ec) {
    return ec == asio::error::eof || ec.value() == ERROR_BROKEN_PIPE ||
           ec.value() == ERROR_PIPE_NOT_CONNECTED;
  }

  // The handle is overlapped and bound to the server's completion port, so there is no
  // non-blocking send as on a socket, but an overlapped WriteFile never waits for the client:
  // the replying thread puts the reply in the pipe (or queues it behind a full pipe) and goes on,
  // and the completion comes to the strand, as an Asio write's would. This is the same write
  // Asio itself starts, only from the replying thread instead of after a hop to the strand.
  template <class Done>
  static void write_now(Handle& pipe, const PipeStrand& strand, std::string_view line, Done done) {
    asio::windows::overlapped_ptr op(pipe.get_executor(),
                                     asio::bind_executor(strand, std::move(done)));
    const BOOL ok = WriteFile(pipe.native_handle(), line.data(), static_cast<DWORD>(line.size()),
                              nullptr, op.get());
    const DWORD err = GetLastError();
    if (!ok && err != ERROR_IO_PENDING) {
      op.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
      return;
    }
    // Done or under way: either way the completion port reports it.
    op.release();
  }

  // The reply is read before the next request is, and before a disconnect could drop it.
  static void written(Handle& pipe) { FlushFileBuffers(pipe.native_handle()); }

  static void shut(Handle& pipe) { DisconnectNamedPipe(pipe.native_handle()); }

  // The busy notice goes out with an event of its own, kept off the completion port (the low
  // bit), and the instance is closed without a disconnect, which would drop the line unread. A
  // fresh instance's buffer takes the line at once; the wait is only a bound.
  static void refuse(Handle& pipe) {
    std::string line(kBusyNotice);
    line += '\n';
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) {
      OVERLAPPED ov{};
      ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(event) | 1);
      if (!WriteFile(pipe.native_handle(), line.data(), static_cast<DWORD>(line.size()), nullptr,
                     &ov) &&
          GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event, 100) != WAIT_OBJECT_0) CancelIoEx(pipe.native_handle(), &ov);
        DWORD ignored = 0;
        GetOverlappedResult(pipe.native_handle(), &ov, &ignored, TRUE);
      }
      CloseHandle(event);
    }
    std::error_code ignored;
    pipe.close(ignored);
  }
};

struct PipeInstances final : PipeServer::Impl {
  PipeInstances(std::wstring p, std::string shown, PipeServerOptions o)
      : Impl(std::move(shown), std::move(o)), wide_path(std::move(p)) {}

  // The waiting instance: the one that the next client connects to.
  std::expected<void, std::string> ensure_waiting() {
    if (waiting) return {};
    auto h = create_instance(wide_path, options.secure, false, options.max_instances);
    if (!h) return std::unexpected(h.error());
    waiting.emplace(io, *h);
    return {};
  }

  void accept_next() override {
    if (!accepting) return;
    if (auto st = ensure_waiting(); !st) {
      retry_later(st.error());
      return;
    }
    HANDLE h = waiting->native_handle();
    asio::windows::overlapped_ptr op(
        io, asio::bind_executor(accept_strand,
                                [this](std::error_code ec, std::size_t) { on_connect(ec); }));
    if (ConnectNamedPipe(h, op.get())) {
      op.complete(std::error_code(), 0);
      return;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      op.release();
    } else if (err == ERROR_PIPE_CONNECTED) {
      op.complete(std::error_code(), 0);  // connected before the wait began
    } else if (err == ERROR_NO_DATA) {
      // A client that connected and left already: a finished client, not a failure.
      op.complete(std::error_code(), 0);
      gone_already = true;
    } else {
      op.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
    }
  }

  void on_connect(std::error_code ec) {
    if (!accepting) return;
    const bool left = std::exchange(gone_already, false);
    std::optional<asio::windows::stream_handle> connected = std::move(waiting);
    waiting.reset();
    if (ec) {
      std::error_code ignored;
      if (connected) connected->close(ignored);
      retry_later(ec.message());
      return;
    }
    // The next instance exists before this one can be closed, so the name is never free for
    // another process to take.
    const bool full = connection_count() + 2 > options.max_instances;
    auto next =
        full ? std::expected<void, std::string>(std::unexpected("all pipe instances are busy"))
             : ensure_waiting();
    if (left) {
      std::error_code ignored;
      DisconnectNamedPipe(connected->native_handle());
      connected->close(ignored);
      if (!next) {
        retry_later(next.error());
        return;
      }
      accept_next();
      return;
    }
    if (!next) {
      ServerPipeStream::refuse(*connected);
      retry_later(next.error());
      return;
    }
    std::string user;
    const CallerInfo caller = caller_of(connected->native_handle(), options.trust_admin, user);
    // A client refused by its user's share loses its connection; the next is accepted at once.
    if (add<ServerPipeStream>(std::move(*connected), caller, user) == QuotaVerdict::Full) {
      retry_later("all pipe instances are busy");
      return;
    }
    accept_next();
  }

  void close_accept() override {
    std::error_code ignored;
    if (waiting) waiting->close(ignored);
    waiting.reset();
  }

  std::wstring wide_path;
  std::optional<asio::windows::stream_handle> waiting;
  bool gone_already = false;
};

}  // namespace

core::Result<std::unique_ptr<PipeServer>> PipeServer::bind(std::string_view name,
                                                           PipeServerOptions options) {
  auto path = server_pipe_path(name);
  if (!path) return std::unexpected(path.error());
  const std::wstring wide = core::text::widen(*path);
  auto first = create_instance(wide, options.secure, true, options.max_instances);
  if (!first) return core::err(pipe_error(first.error()));
  auto impl = std::make_unique<PipeInstances>(wide, *path, std::move(options));
  impl->waiting.emplace(impl->io, *first);
  return std::unique_ptr<PipeServer>(new PipeServer(std::move(impl)));
}

}  // namespace kesp::ipc
