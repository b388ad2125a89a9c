// The dot between the parts of one line of text ("on · 3 rules to review").
#pragma once

#include <string_view>

namespace kesp::ui::logic {

inline constexpr std::string_view kDot = " \u00b7 ";

}  // namespace kesp::ui::logic
