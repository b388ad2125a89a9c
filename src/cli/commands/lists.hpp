// `kesp lists …`: the texts its handlers print.
#pragma once

#include <string>

#include "core/json/value.hpp"

namespace kesp::cli::commands::lists {

// The names of the lists a check matched: the text elements of the result's `lists`, joined by
// ", "; "no enabled list" when that gives nothing.
[[nodiscard]] std::string matched_lists_text(const core::json::Value& check_result);

}  // namespace kesp::cli::commands::lists
