// Catches what Qt and QML say while a test runs: a warning (a failed binding, a missing
// property, a load error) fails the running test.
#pragma once

#include <string>
#include <vector>

namespace kesp::ui::window::testing {

void install_warning_catcher();
// The warnings since the last call.
[[nodiscard]] std::vector<std::string> take_warnings();

}  // namespace kesp::ui::window::testing
