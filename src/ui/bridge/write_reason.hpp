#pragma once

// The reason every change the desktop asks of the service carries, in its calls and in the kesp
// command lines it runs elevated.

#include <string_view>

namespace kesp::ui::bridge {

inline constexpr std::string_view kWriteReason = "via kesp-ui";

}  // namespace kesp::ui::bridge
