#include <stdlib.h>

#include "ui/ui_settings/appdata.hpp"

namespace kesp::ui::ui_settings::detail {

std::optional<std::filesystem::path> appdata_folder() {
  const char* v = ::getenv("APPDATA");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::filesystem::path(v);
}

}  // namespace kesp::ui::ui_settings::detail
