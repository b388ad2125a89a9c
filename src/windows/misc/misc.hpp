#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::windows::misc {

// The service's data directory: %ProgramData%\kesp (C:\ProgramData\kesp without the variable);
// on POSIX systems $ProgramData/kesp, else /var/lib/kesp.
[[nodiscard]] std::filesystem::path data_dir();
// The rule behind `data_dir`, given the variable's value and the platform's fallback root.
[[nodiscard]] std::filesystem::path data_dir_from(const std::optional<std::string>& program_data,
                                                  const std::filesystem::path& fallback_root);

// Creates the data directory with its protection in place before anything is put in it. An
// existing directory must not be a link (reparse point) and must belong to the system
// (LocalSystem or Administrators; here root or the service's own user); otherwise the owner and
// rights are set when the process may, or the call fails. What another account put in it is
// then moved aside (set_aside_untrusted), and the answer says what was. Here the process's
// umask becomes 022 too, so that no file the service makes later is writable by others,
// whatever umask it was started with.
[[nodiscard]] core::Result<std::vector<SetAside>> create_data_dir(const std::filesystem::path& dir);

// Sets the directory's rights: LocalSystem and Administrators full access, Users read and
// execute, inherited below, nothing inherited from above (here mode 0755, links not followed).
[[nodiscard]] core::Status protect_data_dir(const std::filesystem::path& dir);

// Whether the process runs elevated (here: effective uid 0). False on any failure. The pipe
// server does not use it for clients: it takes the caller from the connection itself.
[[nodiscard]] bool is_elevated(std::uint32_t pid);
[[nodiscard]] std::uint32_t current_process_id();
// The full path of the running program's file; nothing when the system cannot tell.
[[nodiscard]] std::optional<std::string> current_exe_path();

}  // namespace kesp::windows::misc
