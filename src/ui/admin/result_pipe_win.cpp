// The result pipe: one inbound instance that only SYSTEM and elevated Administrators may open,
// read with overlapped I/O so that a stop ends a wait at once; the writer's process id is the
// pipe client's.
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <array>
#include <future>
#include <thread>

#include "core/os/error.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/utf8.hpp"
#include "ui/admin/admin.hpp"

namespace kesp::ui::admin {

namespace {

using core::os::os_error_text;

// The creator reads through its own handle; of the others only SYSTEM and elevated
// Administrators (an elevated kesp) may write, nobody may add an instance.
constexpr const wchar_t* kResultSddl = L"D:P(A;;GA;;;SY)(A;;GRGW;;;BA)";
constexpr DWORD kBufferBytes = 65536;

class PipeResultPipe final : public ResultPipe {
 public:
  PipeResultPipe(HANDLE pipe, HANDLE io_event, HANDLE stop_event)
      : pipe_(pipe), io_event_(io_event), stop_event_(stop_event), done_(promise_.get_future()) {
    thread_ = std::thread([this] {
      core::os::name_current_thread("kesp-ui-ipc");
      promise_.set_value(read());
    });
  }
  ~PipeResultPipe() override { stop(); }
  PipeResultPipe(const PipeResultPipe&) = delete;
  PipeResultPipe& operator=(const PipeResultPipe&) = delete;

  std::optional<Report> wait(std::chrono::milliseconds limit) override {
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

  void stop() override {
    if (thread_.joinable()) {
      SetEvent(stop_event_);
      thread_.join();
    }
    for (HANDLE* h : {&pipe_, &io_event_, &stop_event_}) {
      if (*h != nullptr && *h != INVALID_HANDLE_VALUE) CloseHandle(*h);
      *h = nullptr;
    }
  }

 private:
  // Completes one overlapped operation begun with `ok`; false when it failed or was stopped.
  bool complete(BOOL ok, OVERLAPPED& ov, DWORD& bytes) {
    if (ok) return GetOverlappedResult(pipe_, &ov, &bytes, FALSE) != 0;
    const DWORD err = GetLastError();
    // Connected before the wait began, or connected, written and gone already: what it wrote
    // is read all the same.
    if (err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA) return true;
    if (err != ERROR_IO_PENDING) return false;
    const std::array<HANDLE, 2> events{io_event_, stop_event_};
    const DWORD which = WaitForMultipleObjects(2, events.data(), FALSE, INFINITE);
    if (which != WAIT_OBJECT_0) {
      CancelIoEx(pipe_, &ov);
      GetOverlappedResult(pipe_, &ov, &bytes, TRUE);
      return false;
    }
    return GetOverlappedResult(pipe_, &ov, &bytes, FALSE) != 0;
  }

  Report read() {
    Report report;
    OVERLAPPED ov{};
    ov.hEvent = io_event_;
    DWORD ignored = 0;
    if (!complete(ConnectNamedPipe(pipe_, &ov), ov, ignored)) return report;
    ULONG pid = 0;
    if (GetNamedPipeClientProcessId(pipe_, &pid))
      report.writer_pid = static_cast<std::uint32_t>(pid);
    std::string bytes;
    std::array<char, kReadPiece> piece{};
    while (bytes.size() <= kMaxReport) {
      ov = OVERLAPPED{};
      ov.hEvent = io_event_;
      ResetEvent(io_event_);
      DWORD got = 0;
      if (!complete(ReadFile(pipe_, piece.data(), static_cast<DWORD>(piece.size()), nullptr, &ov),
                    ov, got) ||
          got == 0) {
        break;
      }
      bytes.append(piece.data(), got);
    }
    report.text = result_text(bytes);
    return report;
  }

  HANDLE pipe_;
  HANDLE io_event_;
  HANDLE stop_event_;
  std::promise<Report> promise_;
  std::future<Report> done_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<ResultPipe>, std::string> ResultPipe::create(
    const std::string& name) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kResultSddl, SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return std::unexpected(os_error_text(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = sd;
  sa.bInheritHandle = FALSE;
  const std::wstring wide = core::text::widen(name);
  HANDLE pipe = CreateNamedPipeW(
      wide.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferBytes,
      kBufferBytes, 0, &sa);
  const DWORD err = GetLastError();
  LocalFree(sd);
  if (pipe == INVALID_HANDLE_VALUE) return std::unexpected(os_error_text(err));
  HANDLE io_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (io_event == nullptr || stop_event == nullptr) {
    const DWORD e = GetLastError();
    CloseHandle(pipe);
    if (io_event != nullptr) CloseHandle(io_event);
    if (stop_event != nullptr) CloseHandle(stop_event);
    return std::unexpected(os_error_text(e));
  }
  return std::make_unique<PipeResultPipe>(pipe, io_event, stop_event);
}

}  // namespace kesp::ui::admin
