// Whether a process runs elevated.
#pragma once

#include <cstdint>

namespace kesp::core::os {

// Whether process `pid` runs elevated: its token says so on Windows; here it runs as root (the
// effective uid for this process, the owner of /proc/<pid> for others). False on any failure.
[[nodiscard]] bool process_elevated(std::uint32_t pid);

}  // namespace kesp::core::os
