/*
 * Reads the DPI that Windows records for the current user's desktop from the registry, or gives
 * nothing when it cannot be read.
 */
#include <windows.h>

#include "ui/icon/icon.hpp"

namespace kesp::ui::icon {

std::optional<std::uint32_t> applied_dpi() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop\\WindowMetrics", 0, KEY_READ,
                    &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof value;
  const LSTATUS rc =
      RegQueryValueExW(key, L"AppliedDPI", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
  RegCloseKey(key);
  // A successful query can still return another type or fewer bytes, so both are checked.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof value) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace kesp::ui::icon
