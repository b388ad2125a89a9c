// The background step of "Check this file".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kesp::ui::row_menu {

// The SHA-256 of the program's file as its details give it; none for a file that is missing,
// unreadable or too large to hash. Blocking: reads the whole file.
[[nodiscard]] std::optional<std::string> file_sha256(std::string_view path);

}  // namespace kesp::ui::row_menu
