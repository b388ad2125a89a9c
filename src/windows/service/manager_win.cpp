// The Service Control Manager and the event-log registry key behind `ServiceSystem`.

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "core/os/error.hpp"
#include "core/text/utf8.hpp"
#include "windows/service/manager.hpp"

namespace kesp::windows::service {

namespace {

// Registration and removal both use this path, so the key that gets deleted is the one that was
// created.
constexpr const wchar_t* kSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\kesp";
// The variable stays unexpanded here. The value is stored as REG_EXPAND_SZ, which tells whoever
// reads it to expand the path.
constexpr const wchar_t* kMessageFile =
    L"%SystemRoot%\\Microsoft.NET\\Framework64\\v4.0.30319\\EventLogMessages.dll";
constexpr DWORD kTypesSupported = 7;
constexpr DWORD kConfigBufferBytes = 8192;

// Takes the code as an argument because the registry functions return their status instead of
// setting the thread's last error.
std::unexpected<OsFailure> os_failure(DWORD code) {
  return std::unexpected(OsFailure{code, core::os::system_message(code)});
}

// Call it straight after the failing call: any other API call in between may overwrite the
// thread's last error.
std::unexpected<OsFailure> last_failure() { return os_failure(GetLastError()); }

// Owns one service handle and closes it on destruction. Copying is deleted because two owners
// would close the same handle twice. The rights were fixed when the handle was opened, so a method
// that needs more fails with the manager's own error.
class ScService final : public ServiceHandle {
 public:
  explicit ScService(SC_HANDLE h) : h_(h) {}
  ~ScService() override { CloseServiceHandle(h_); }
  ScService(const ScService&) = delete;
  ScService& operator=(const ScService&) = delete;

  OsResult<RawStatus> query_status() override {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(h_, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&s), sizeof s,
                              &needed)) {
      return last_failure();
    }
    RawStatus out;
    out.service_type = s.dwServiceType;
    out.state = s.dwCurrentState;
    out.controls_accepted = s.dwControlsAccepted;
    out.win32_exit_code = s.dwWin32ExitCode;
    out.service_exit_code = s.dwServiceSpecificExitCode;
    out.check_point = s.dwCheckPoint;
    out.wait_hint = s.dwWaitHint;
    out.pid = s.dwProcessId;
    return out;
  }

  // QueryServiceConfigW puts the strings behind the structure in the same buffer, so the path must
  // be converted before `buffer` is destroyed.
  OsResult<RawConfig> query_config() override {
    std::vector<unsigned char> buffer(kConfigBufferBytes);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(h_, config, kConfigBufferBytes, &needed)) return last_failure();
    RawConfig out;
    if (config->lpBinaryPathName != nullptr) {
      // wchar_t holds 16-bit UTF-16 units on Windows, so the cast below changes the type of the
      // pointer and not the text.
      const std::wstring_view path(config->lpBinaryPathName);
      out.command_line = core::text::from_utf16(
          std::u16string_view(reinterpret_cast<const char16_t*>(path.data()), path.size()));
    }
    out.start_type = config->dwStartType;
    out.error_control = config->dwErrorControl;
    return out;
  }

  // Success means the manager accepted the request. The service may still be starting, and its
  // progress shows through query_status().
  OsResult<void> start() override {
    if (!StartServiceW(h_, 0, nullptr)) return last_failure();
    return {};
  }

  // Sends the request without waiting for the service to end. The API demands a status to fill in,
  // which is dropped here.
  OsResult<void> control_stop() override {
    SERVICE_STATUS s{};
    if (!ControlService(h_, SERVICE_CONTROL_STOP, &s)) return last_failure();
    return {};
  }

  // SERVICE_NO_CHANGE and the null pointers leave every other setting as it is.
  OsResult<void> change_start_type(std::uint32_t start_type) override {
    if (!ChangeServiceConfigW(h_, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return last_failure();
    }
    return {};
  }

  OsResult<void> set_description(std::string_view text) override {
    // lpDescription is a pointer to mutable text, so the wide copy needs a name and must outlive
    // the call. It is not null even for empty text, which therefore clears the description instead
    // of leaving it unchanged.
    std::wstring wide = core::text::widen(text);
    SERVICE_DESCRIPTIONW d{};
    d.lpDescription = wide.data();
    if (!ChangeServiceConfig2W(h_, SERVICE_CONFIG_DESCRIPTION, &d)) return last_failure();
    return {};
  }

  // Windows only marks the service for deletion. It disappears once it has stopped and its open
  // handles, this one included, are closed.
  OsResult<void> remove() override {
    if (!DeleteService(h_)) return last_failure();
    return {};
  }

 private:
  SC_HANDLE h_;
};

// Owns the manager handle in the same way. Service handles obtained from it stay valid after it is
// closed.
class ScManager final : public ManagerHandle {
 public:
  explicit ScManager(SC_HANDLE h) : h_(h) {}
  ~ScManager() override { CloseServiceHandle(h_); }
  ScManager(const ScManager&) = delete;
  ScManager& operator=(const ScManager&) = delete;

  OsResult<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                        std::uint32_t access) override {
    const std::wstring wide = core::text::widen(name);
    SC_HANDLE s = OpenServiceW(h_, wide.c_str(), access);
    if (s == nullptr) return last_failure();
    return std::make_unique<ScService>(s);
  }

  OsResult<std::unique_ptr<ServiceHandle>> create_service(const CreateSpec& spec) override {
    const std::wstring name = core::text::widen(spec.name);
    const std::wstring display = core::text::widen(spec.display_name);
    const std::wstring line = core::text::widen(spec.command_line);
    // The handle asks for SERVICE_CHANGE_CONFIG alone, enough for set_description() and
    // change_start_type(). Starting, querying or removing the new service takes another
    // open_service() with those rights. The command line is stored as given, so a program path
    // with blanks must arrive already quoted.
    SC_HANDLE s = CreateServiceW(h_, name.c_str(), display.c_str(), SERVICE_CHANGE_CONFIG,
                                 SERVICE_WIN32_OWN_PROCESS, spec.start_type, SERVICE_ERROR_NORMAL,
                                 line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (s == nullptr) return last_failure();
    return std::make_unique<ScService>(s);
  }

 private:
  SC_HANDLE h_;
};

class ScSystem final : public ServiceSystem {
 public:
  OsResult<std::unique_ptr<ManagerHandle>> open_manager(std::uint32_t access) override {
    SC_HANDLE h = OpenSCManagerW(nullptr, nullptr, access);
    if (h == nullptr) return last_failure();
    return std::make_unique<ScManager>(h);
  }

  // An existing key is opened rather than refused, so registering again just rewrites both values.
  OsResult<void> register_event_source() override {
    HKEY key = nullptr;
    const LSTATUS created =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) return os_failure(static_cast<DWORD>(created));
    const std::wstring file(kMessageFile);
    // Registry string sizes are in bytes and include the terminator: 70 characters give (70 + 1) *
    // 2 = 142.
    const auto file_bytes = static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t));
    const LSTATUS first = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                         reinterpret_cast<const BYTE*>(file.c_str()), file_bytes);
    const DWORD types = kTypesSupported;
    const LSTATUS second = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&types), sizeof types);
    // Closed before the results are looked at, so a failed write does not leak the key. If both
    // writes failed, the first error is returned.
    RegCloseKey(key);
    if (first != ERROR_SUCCESS) return os_failure(static_cast<DWORD>(first));
    if (second != ERROR_SUCCESS) return os_failure(static_cast<DWORD>(second));
    return {};
  }

  // The result is dropped, so removing a source that was not registered passes silently.
  void remove_event_source() override { (void)RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey); }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

// Built on the first call, which C++ makes thread-safe, and kept until the program ends.
ServiceSystem& system_manager() {
  static ScSystem sys;
  return sys;
}

}  // namespace kesp::windows::service
