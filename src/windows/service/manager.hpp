// The service manager as the service tools see it: a manager handle, service handles and the
// event-log source, each call giving the system's error code. The Service Control Manager and
// the registry on Windows; a record file and ordinary processes elsewhere (sim_manager.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kesp::windows::service {

inline constexpr std::string_view kServiceName = "kesp";
inline constexpr std::string_view kDisplayName = "kesp Firewall Control";
inline constexpr std::string_view kDescription =
    "Manages Windows Defender Firewall rules (wildcard program rules, CLI and MCP access).";
#if defined(_WIN32)
inline constexpr std::string_view kServiceFileName = "kesp-service.exe";
#else
inline constexpr std::string_view kServiceFileName = "kesp-service";
#endif
inline constexpr std::string_view kStartArgument = "run";

// Windows error codes the tools and the stand-in speak.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorServiceAlreadyRunning = 1056;
inline constexpr std::uint32_t kErrorServiceDisabled = 1058;
inline constexpr std::uint32_t kErrorServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kErrorServiceCannotAcceptControl = 1061;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;
inline constexpr std::uint32_t kErrorFailedServiceControllerConnect = 1063;
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;
inline constexpr std::uint32_t kErrorProcessAborted = 1067;
inline constexpr std::uint32_t kErrorServiceExists = 1073;
inline constexpr std::uint32_t kErrorInternal = 1359;

// Access rights.
inline constexpr std::uint32_t kManagerConnect = 0x1;
inline constexpr std::uint32_t kManagerCreateService = 0x2;
inline constexpr std::uint32_t kServiceQueryConfig = 0x1;
inline constexpr std::uint32_t kServiceChangeConfig = 0x2;
inline constexpr std::uint32_t kServiceQueryStatus = 0x4;
inline constexpr std::uint32_t kServiceStart = 0x10;
inline constexpr std::uint32_t kServiceStop = 0x20;
inline constexpr std::uint32_t kServiceInterrogate = 0x80;
inline constexpr std::uint32_t kDelete = 0x10000;

// Raw values of the status and configuration records.
inline constexpr std::uint32_t kOwnProcess = 0x10;
inline constexpr std::uint32_t kStateStopped = 1;
inline constexpr std::uint32_t kStateStartPending = 2;
inline constexpr std::uint32_t kStateStopPending = 3;
inline constexpr std::uint32_t kStateRunning = 4;
inline constexpr std::uint32_t kAcceptStop = 0x1;
inline constexpr std::uint32_t kAcceptShutdown = 0x4;
inline constexpr std::uint32_t kAutoStart = 2;
inline constexpr std::uint32_t kDemandStart = 3;
inline constexpr std::uint32_t kDisabledStart = 4;
inline constexpr std::uint32_t kErrorNormal = 1;

// A failed system call: its code and the system's message for it.
struct OsFailure {
  std::uint32_t code = 0;
  std::string message;
};
template <class T>
using OsResult = std::expected<T, OsFailure>;

// The fields of SERVICE_STATUS_PROCESS that the tools read.
struct RawStatus {
  std::uint32_t service_type = kOwnProcess;
  std::uint32_t state = kStateStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint = 0;
  std::uint32_t pid = 0;

  friend bool operator==(const RawStatus&, const RawStatus&) = default;
};

struct RawConfig {
  std::string command_line;  // the executable path and its arguments
  std::uint32_t start_type = kAutoStart;
  std::uint32_t error_control = kErrorNormal;
};

struct CreateSpec {
  std::string name;
  std::string display_name;
  std::string command_line;
  std::uint32_t start_type = kAutoStart;
};

// An open service; closing happens with the object.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  virtual OsResult<RawStatus> query_status() = 0;
  virtual OsResult<RawConfig> query_config() = 0;
  virtual OsResult<void> start() = 0;
  virtual OsResult<void> control_stop() = 0;
  virtual OsResult<void> change_start_type(std::uint32_t start_type) = 0;
  virtual OsResult<void> set_description(std::string_view text) = 0;
  virtual OsResult<void> remove() = 0;
};

class ManagerHandle {
 public:
  virtual ~ManagerHandle() = default;
  virtual OsResult<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                                std::uint32_t access) = 0;
  virtual OsResult<std::unique_ptr<ServiceHandle>> create_service(const CreateSpec& spec) = 0;
};

class ServiceSystem {
 public:
  virtual ~ServiceSystem() = default;
  virtual OsResult<std::unique_ptr<ManagerHandle>> open_manager(std::uint32_t access) = 0;
  // The Application-log source "kesp" with its message file and the three event types.
  virtual OsResult<void> register_event_source() = 0;
  virtual void remove_event_source() = 0;
  // The clock and the pause of the waits.
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// This platform's service manager: the Service Control Manager on Windows, the stand-in in the
// record file of `sim_manager.hpp` elsewhere.
[[nodiscard]] ServiceSystem& system_manager();

// The command line the manager starts: the quoted program path, a blank and "run".
[[nodiscard]] std::string service_command_line(std::string_view program);

}  // namespace kesp::windows::service
