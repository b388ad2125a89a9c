// The instance pipe: "\\.\pipe\kesp-ui-<pipe>-<user>", open to this user and SYSTEM only. The
// first instance is created with the first-instance flag, so a second start finds the name taken
// (access denied, or all instances busy); the client writes only to a server of its own user.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <asio.hpp>
#include <memory>
#include <optional>
#include <thread>

#include "core/os/account.hpp"
#include "core/os/error.hpp"
#include "core/os/pipe.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ui/instance/instance.hpp"
#include "ui/instance/session.hpp"

namespace kesp::ui::instance {

namespace {

using core::os::os_error_text;
using core::text::format;

constexpr DWORD kBufferBytes = 65536;

std::expected<HANDLE, DWORD> create_instance(const std::wstring& path, bool first) {
  const auto sid = core::os::current_user_sid();
  if (!sid) return std::unexpected(static_cast<DWORD>(ERROR_INVALID_SID));
  const std::wstring sddl = core::text::widen(format("D:P(A;;GA;;;{})(A;;GA;;;SY)", *sid));
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return std::unexpected(GetLastError());
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = sd;
  sa.bInheritHandle = FALSE;
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  HANDLE h =
      CreateNamedPipeW(path.c_str(), open_mode,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                       PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, &sa);
  const DWORD err = GetLastError();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(err);
  return h;
}

class PipeListener final : public Listener {
 public:
  PipeListener(HANDLE first, std::wstring path) : first_(first), path_(std::move(path)) {}
  ~PipeListener() override {
    if (first_ != nullptr) CloseHandle(first_);
  }
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  HANDLE take() { return std::exchange(first_, nullptr); }
  const std::wstring& path() const { return path_; }

 private:
  HANDLE first_;
  std::wstring path_;
};

bool ended(const std::error_code& ec) {
  return ec == asio::error::eof || ec.value() == ERROR_BROKEN_PIPE ||
         ec.value() == ERROR_PIPE_NOT_CONNECTED;
}

class PipeServer final : public Server {
 public:
  PipeServer(std::unique_ptr<PipeListener> listener, std::shared_ptr<ShowChannel> channel)
      : path_(listener->path()), retry_(io_), channel_(std::move(channel)) {
    waiting_.emplace(io_, listener->take());
    accept_next();
    thread_ = std::thread([this] {
      core::os::name_current_thread("kesp-ui-ipc");
      io_.run();
    });
  }
  ~PipeServer() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    std::error_code ignored;
    if (waiting_) (void)waiting_->close(ignored);
  }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

 private:
  void retry_later() {
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([this](const std::error_code& ec) {
      if (!ec) accept_next();
    });
  }

  void accept_next() {
    HANDLE h = waiting_->native_handle();
    asio::windows::overlapped_ptr op(
        io_, [this](const std::error_code& ec, std::size_t) { on_connect(ec); });
    if (ConnectNamedPipe(h, op.get())) {
      op.complete(std::error_code(), 0);
      return;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_IO_PENDING) {
      op.release();
    } else if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) {
      op.complete(std::error_code(), 0);  // connected (or already gone) before the wait began
    } else {
      op.complete(std::error_code(static_cast<int>(err), std::system_category()), 0);
    }
  }

  void on_connect(const std::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // The same instance is waited on again.
      DisconnectNamedPipe(waiting_->native_handle());
      retry_later();
      return;
    }
    asio::windows::stream_handle connected = std::move(*waiting_);
    waiting_.reset();
    // The next instance exists before this client is served, so the name is never free.
    auto next = create_instance(path_, false);
    if (!next) {
      std::error_code ignored;
      (void)connected.close(ignored);
      return;  // from now on nobody listens; a later start becomes an instance of its own
    }
    waiting_.emplace(io_, *next);
    std::make_shared<detail::Session<asio::windows::stream_handle>>(std::move(connected), channel_,
                                                                    ended)
        ->start();
    accept_next();
  }

  asio::io_context io_;
  std::wstring path_;
  std::optional<asio::windows::stream_handle> waiting_;
  asio::steady_timer retry_;
  std::shared_ptr<ShowChannel> channel_;
  std::thread thread_;
};

// Whether the pipe's server runs as this program's own user.
std::optional<std::string> foreign_server(HANDLE pipe, std::string_view path) {
  const auto own = core::os::current_user_sid();
  if (!own)
    return format("could not tell who serves '{}': this program's user cannot be read", path);
  ULONG pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &pid)) {
    return format("could not tell who serves '{}': {}", path, os_error_text(GetLastError()));
  }
  const auto user = core::os::process_user_sid(static_cast<std::uint32_t>(pid));
  if (!user) return format("could not tell who serves '{}': its process cannot be read", path);
  if (*user != *own)
    return format("the instance pipe '{}' is served by {}, not by {}", path, *user, *own);
  return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<Listener>, CreateFailure> create_first(
    std::string_view instance_pipe) {
  std::wstring path = core::text::widen(instance_pipe);
  // A server that listens already holds the name. The first-instance flag says so too, but not
  // everywhere (wine creates a second first instance), so ask before creating.
  if (WaitNamedPipeW(path.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
    return std::unexpected(CreateFailure{true, os_error_text(ERROR_PIPE_BUSY)});
  }
  auto first = create_instance(path, true);
  if (!first) {
    // Another instance holds the name: its pipe refuses this program's first instance.
    const bool taken = first.error() == ERROR_ACCESS_DENIED || first.error() == ERROR_PIPE_BUSY;
    return std::unexpected(CreateFailure{taken, os_error_text(first.error())});
  }
  return std::make_unique<PipeListener>(*first, std::move(path));
}

std::unique_ptr<Server> serve(std::unique_ptr<Listener> listener,
                              std::shared_ptr<ShowChannel> channel) {
  std::unique_ptr<PipeListener> own(static_cast<PipeListener*>(listener.release()));
  return std::make_unique<PipeServer>(std::move(own), std::move(channel));
}

std::expected<void, std::string> notify_running(std::string_view instance_pipe,
                                                std::optional<Page> page) {
  std::string last_error;
  for (int attempt = 0; attempt < kNotifyAttempts; ++attempt) {
    auto opened = core::os::open_pipe_client(instance_pipe, {.read = true, .write = true});
    if (!opened) {
      last_error = os_error_text(opened.error());
      Sleep(static_cast<DWORD>(kNotifyPause.count()));
      continue;
    }
    HANDLE h = static_cast<HANDLE>(*opened);
    if (auto refused = foreign_server(h, instance_pipe)) {
      CloseHandle(h);
      last_error = std::move(*refused);
      Sleep(static_cast<DWORD>(kNotifyPause.count()));
      continue;
    }
    DWORD mode = PIPE_READMODE_BYTE;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    // Windows lets only the foreground process hand the foreground on: without this the running
    // instance's window would only flash in the taskbar.
    ULONG server_pid = 0;
    if (GetNamedPipeServerProcessId(h, &server_pid) != 0)
      (void)AllowSetForegroundWindow(static_cast<DWORD>(server_pid));
    const std::string message = show_message(page);
    std::size_t off = 0;
    while (off < message.size()) {
      DWORD put = 0;
      if (!WriteFile(h, message.data() + off, static_cast<DWORD>(message.size() - off), &put,
                     nullptr) ||
          put == 0) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        return std::unexpected(os_error_text(err));
      }
      off += put;
    }
    CloseHandle(h);
    return {};
  }
  return std::unexpected(last_error);
}

}  // namespace kesp::ui::instance
