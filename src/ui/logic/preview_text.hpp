// The count line of the wildcard editor's preview.
#pragma once

#include <string>

#include "core/api/rule_results.hpp"

namespace kesp::ui::logic {

// "{} matching programs", or "at least {} matching programs (scan stopped early)" when the
// service stopped its walk before the end.
[[nodiscard]] std::string preview_count_text(const core::api::PreviewResult& preview);

}  // namespace kesp::ui::logic
