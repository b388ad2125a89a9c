#pragma once

// The system facts the engine asks about programs: signers, hosted services and the boot time.

#include <memory>

#include "core/backend/system_info.hpp"
#include "core/time/timestamp.hpp"
#include "windows/program/system_calls.hpp"

namespace kesp::windows::program {

// The system's facts, with the boot time read once now. Windows: signers through WinVerifyTrust
// and the system catalogs, services through the Service Control Manager. Elsewhere: no signer,
// no services.
[[nodiscard]] std::unique_ptr<core::backend::SystemInfo> open_system_info();

// When the system last started (UTC), read anew on each call.
[[nodiscard]] core::time::Timestamp boot_time();

// The system calls themselves. Elsewhere they answer nothing.
[[nodiscard]] std::unique_ptr<ProgramCalls> open_program_calls();

}  // namespace kesp::windows::program
