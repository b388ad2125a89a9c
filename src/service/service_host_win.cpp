// The dispatcher over the Service Control Manager.

#include <windows.h>

#include <mutex>
#include <string>

#include "core/os/error.hpp"
#include "service/service_entry.hpp"
#include "windows/eventlog/eventlog.hpp"

namespace kesp::service::service {

namespace {

constexpr std::string_view kWinapiText = "IO error in winapi call";

// Takes the code as a value, so callers read GetLastError directly after the failing call, before
// another call can overwrite it.
RunError winapi_error(DWORD code) {
  return RunError(std::string(kWinapiText), {core::os::os_error_text(code)});
}

class ScmHost final : public ServiceHost {
 public:
  std::expected<void, RunError> register_handler(Handler handler) override {
    {
      // The handler is stored before the registration, because the manager may send a control as
      // soon as the call below succeeds.
      std::lock_guard lock(mutex_);
      handler_ = std::move(handler);
    }
    // Passes this object as the context that handler_ex gets back, so the host must stay at the
    // same address and outlive the registration.
    handle_ = RegisterServiceCtrlHandlerExW(L"kesp", &ScmHost::handler_ex, this);
    if (handle_ == nullptr) return std::unexpected(winapi_error(GetLastError()));
    return {};
  }

  std::expected<void, RunError> report(const StatusReport& s) override {
    SERVICE_STATUS status{};
    status.dwServiceType = s.service_type;
    status.dwCurrentState = s.state;
    status.dwControlsAccepted = s.controls_accepted;
    status.dwWin32ExitCode = s.win32_exit_code;
    status.dwServiceSpecificExitCode = s.service_exit_code;
    status.dwCheckPoint = s.check_point;
    status.dwWaitHint = s.wait_hint;
    // Needs the handle from register_handler, so no status can be reported before the registration
    // has succeeded.
    if (!SetServiceStatus(handle_, &status)) return std::unexpected(winapi_error(GetLastError()));
    return {};
  }

  void report_early_error(std::string_view line) override {
    windows::eventlog::EventSource::register_source().report_error(line);
  }

 private:
  static DWORD WINAPI handler_ex(DWORD control, DWORD /*event_type*/, LPVOID /*event_data*/,
                                 LPVOID context) {
    auto* self = static_cast<ScmHost*>(context);
    Handler h;
    {
      std::lock_guard lock(self->mutex_);
      // Copied so that the lock is not held while the handler runs. The handler's result goes back
      // to the manager as its answer to the control.
      h = self->handler_;
    }
    return h ? h(control) : kCallNotImplemented;
  }

  std::mutex mutex_;
  Handler handler_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
};

// Lives as long as the process: the manager may call the handler until the dispatcher returns.
ScmHost& host() {
  static ScmHost h;
  return h;
}

void WINAPI service_main_w(DWORD /*argc*/, LPWSTR* /*argv*/) {
  // The manager's callback has no context argument, so the entry reaches its host through the
  // function above.
  service_main(host(), default_steps());
}

}  // namespace

std::expected<void, RunError> run_dispatcher() {
  // A writable array, because the table's name field is a pointer to non-const characters.
  wchar_t name[] = L"kesp";
  // The null pair marks the end of the table.
  SERVICE_TABLE_ENTRYW table[] = {{name, &service_main_w}, {nullptr, nullptr}};
  // Blocks the calling thread until the service has stopped, while service_main_w runs on a thread
  // that the dispatcher creates.
  if (!StartServiceCtrlDispatcherW(table)) return std::unexpected(winapi_error(GetLastError()));
  return {};
}

}  // namespace kesp::service::service
