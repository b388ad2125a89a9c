/*
 * Reads the elevation flag from the process token. The result starts as false and changes only
 * when every call succeeds, while each opened handle is closed on both outcomes.
 */
#include <windows.h>

#include "core/os/elevation.hpp"

namespace kesp::core::os {

bool process_elevated(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return false;
  bool elevated = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
    TOKEN_ELEVATION te{};
    DWORD len = 0;
    if (GetTokenInformation(token, TokenElevation, &te, sizeof te, &len))
      elevated = te.TokenIsElevated != 0;
    CloseHandle(token);
  }
  CloseHandle(process);
  return elevated;
}

}  // namespace kesp::core::os
