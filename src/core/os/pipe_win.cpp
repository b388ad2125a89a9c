/*
 * Opens the client end of an existing named pipe with the access the caller asked for.
 */
#include <windows.h>

#include <string>

#include "core/os/pipe.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::os {

std::expected<void*, std::uint32_t> open_pipe_client(std::string_view path, PipeAccess access) {
  const std::wstring wide = text::widen(path);
  DWORD rights = 0;
  if (access.read) rights |= GENERIC_READ;
  if (access.write) rights |= GENERIC_WRITE;
  // Windows heeds the identification level only when SECURITY_SQOS_PRESENT is set too; without it
  // the server could impersonate the caller.
  DWORD flags = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
  if (access.overlapped) flags |= FILE_FLAG_OVERLAPPED;
  HANDLE h = CreateFileW(wide.c_str(), rights, 0, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  return h;
}

}  // namespace kesp::core::os
