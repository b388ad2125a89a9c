// Taking an entry out of the notification exceptions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kesp::ui::logic {

// The list, in order, without every entry that equals `entry` with ASCII letters compared
// regardless of case (all other bytes, accented letters too, must match).
[[nodiscard]] std::vector<std::string> without_exception(std::vector<std::string> exceptions,
                                                         std::string_view entry);

}  // namespace kesp::ui::logic
