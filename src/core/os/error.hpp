// Operating system error texts: how kesp words a failed system call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kesp::core::os {

// The trailing characters a system message ends with and kesp drops.
inline constexpr std::string_view kMessageEnd = "\r\n ";

// The system's own UTF-8 description of an error code (GetLastError() or HRESULT codes on
// Windows, errno values elsewhere), with any trailing characters found in `strip` removed; empty
// when the system has none. On Windows a non-null `module` reads that module's message table
// instead of the system's (ntdll's holds the NTSTATUS texts); elsewhere it is ignored.
[[nodiscard]] std::string system_message(std::uint32_t code, std::string_view strip = kMessageEnd,
                                         void* module = nullptr);

// "{text} (os error {code})".
[[nodiscard]] std::string with_os_error(std::string_view text, std::int64_t code);

// The system's description of `code` (`fallback` when it has none) with the code appended:
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(std::int64_t code,
                                        std::string_view fallback = "system error");

}  // namespace kesp::core::os
