/*
 * Reads the per-user settings folder from APPDATA as wide characters, so a name needs no trip
 * through a narrow code page.
 */
#include <windows.h>

#include <string>

#include "ui/ui_settings/appdata.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::ui_settings::detail {

std::optional<std::filesystem::path> appdata_folder() {
  const DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
  if (size <= 1) return std::nullopt;  // not set (0) or empty (1: the terminator)
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(L"APPDATA", value.data(), size);
  // On success the count leaves out the terminator, so size or more means the value grew between
  // the calls.
  if (got == 0 || got >= size) return std::nullopt;
  value.resize(got);
  return std::filesystem::path(value);
}

}  // namespace kesp::ui::ui_settings::detail

namespace kesp::ui::ui_settings {

void use_config_home_as_appdata() {}

}  // namespace kesp::ui::ui_settings
