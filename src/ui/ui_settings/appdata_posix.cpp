/*
 * Finds the per-user settings folder through the APPDATA environment variable, and fills that
 * variable from XDG_CONFIG_HOME or HOME when it has no value, so the filling has to run before the
 * first lookup.
 */
#include <stdlib.h>

#include <string>

#include "ui/ui_settings/appdata.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::ui_settings::detail {

std::optional<std::filesystem::path> appdata_folder() {
  const char* v = ::getenv("APPDATA");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace kesp::ui::ui_settings::detail

namespace kesp::ui::ui_settings {

void use_config_home_as_appdata() {
  // An empty value counts as unset, the same rule appdata_folder() applies.
  auto set = [](const char* name) { return name != nullptr && *name != '\0'; };
  if (set(::getenv("APPDATA"))) return;
  if (const char* config = ::getenv("XDG_CONFIG_HOME"); set(config)) {
    ::setenv("APPDATA", config, 1);
    return;
  }
  if (const char* home = ::getenv("HOME"); set(home)) {
    const std::string folder = std::string(home) + "/.config";
    ::setenv("APPDATA", folder.c_str(), 1);
  }
}

}  // namespace kesp::ui::ui_settings
