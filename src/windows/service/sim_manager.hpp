// The stand-in service manager of machines without one: the services, the event-log marker and
// the statuses the services report live in one JSON record file, locked for every operation.
// Starting runs the command line detached (own session, stdin /dev/null, output appended to a
// log beside the record) with the caller's environment and the record's path in
// KESP_SERVICE_RECORD; SIGTERM is the stop control. A recorded process that is gone, a zombie or
// another process of the same id counts as stopped (1067 when it ended without saying so).
//
// The record names programs that root starts: it is created owned by the caller with mode 0644
// (anyone may read the status), and a record, lock or folder that is a link, that others may
// write, or that belongs to another user than the caller or root, is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "windows/service/manager.hpp"

namespace kesp::windows::service::sim {

inline constexpr std::string_view kRecordVariable = "KESP_SERVICE_RECORD";

// KESP_SIM_SERVICES when set and not empty, else "kesp-sim-services.json" in the data root.
[[nodiscard]] std::filesystem::path default_record_path();

// The log of a service's output: "<record stem>-<name>.log" beside the record.
[[nodiscard]] std::filesystem::path log_path(const std::filesystem::path& record,
                                             std::string_view name);

// The words of a command line: blanks separate them, double quotes group them.
[[nodiscard]] std::vector<std::string> split_command_line(std::string_view line);

// A manager over the record at `record`.
[[nodiscard]] std::unique_ptr<ServiceSystem> open_manager_at(std::filesystem::path record);

// The side of the started process. `attach` succeeds only for the process the manager started
// for `name` (else 1063, as a dispatcher outside the service manager); `report` records a status.
[[nodiscard]] OsResult<void> attach(const std::filesystem::path& record, std::string_view name,
                                    std::uint32_t pid);
[[nodiscard]] OsResult<void> report(const std::filesystem::path& record, std::string_view name,
                                    std::uint32_t pid, const RawStatus& status);

}  // namespace kesp::windows::service::sim
