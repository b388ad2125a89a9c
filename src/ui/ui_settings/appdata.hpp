// The folder named by APPDATA, read as the system's own string (not required to be Unicode).
#pragma once

#include <filesystem>
#include <optional>

namespace kesp::ui::ui_settings::detail {

// None when APPDATA is not set or empty: an empty value would put the settings into whatever
// folder the program happened to start in.
[[nodiscard]] std::optional<std::filesystem::path> appdata_folder();

}  // namespace kesp::ui::ui_settings::detail
