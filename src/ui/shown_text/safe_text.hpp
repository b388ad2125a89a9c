// Text from the service or from other programs as the window may show it. Below every other ui
// folder: the lookups' messages quote it as the logic's texts do.
#pragma once

#include <string>
#include <string_view>

namespace kesp::ui::shown_text {

// Unchanged unless it holds control characters, bidirectional controls or ill-formed UTF-8: then
// those (and backslashes) are escaped as kesp's text output escapes them, so a message can
// neither break the status line nor reorder what it shows.
[[nodiscard]] std::string safe_text(std::string_view s);

}  // namespace kesp::ui::shown_text
