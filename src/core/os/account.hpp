// Which user a Windows process runs as.
#pragma once

#if defined(_WIN32)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::core::os {

// The user of process `pid`'s token as a SID text ("S-1-5-18"); nothing when the process or its
// token cannot be opened (a plain user's program may not open a LocalSystem process's token).
[[nodiscard]] std::optional<std::string> process_user_sid(std::uint32_t pid);
// The user of this process.
[[nodiscard]] std::optional<std::string> current_user_sid();
// The SID text of a binary SID (a PSID); nothing when it cannot be written.
[[nodiscard]] std::optional<std::string> sid_text(void* sid);
// "DOMAIN\name" for a SID text, when the system knows the account.
[[nodiscard]] std::optional<std::string> account_name(std::string_view sid);

}  // namespace kesp::core::os
#endif
