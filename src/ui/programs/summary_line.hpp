// One line about a program from its version information, as the popup and the details show it.
#pragma once

#include <optional>
#include <string>

#include "windows/details/details.hpp"

namespace kesp::ui::programs {

// The file description (else the product name), the company and the version (the product's,
// else the file's), joined with " · "; none without version information or when none is there.
[[nodiscard]] std::optional<std::string> summary_line(const windows::details::ProgramDetails& d);

}  // namespace kesp::ui::programs
