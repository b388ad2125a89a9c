// Opening the client end of a Windows named pipe.
#pragma once

#if defined(_WIN32)
#include <cstdint>
#include <expected>
#include <string_view>

namespace kesp::core::os {

struct PipeAccess {
  bool read = false;
  bool write = true;
  bool overlapped = false;  // for overlapped I/O
};

// Opens the existing pipe `path` ("\\.\pipe\name") at identification level, so the server can
// tell who called but cannot act as the caller. The handle, or the GetLastError() code.
[[nodiscard]] std::expected<void*, std::uint32_t> open_pipe_client(std::string_view path,
                                                                   PipeAccess access);

}  // namespace kesp::core::os
#endif
