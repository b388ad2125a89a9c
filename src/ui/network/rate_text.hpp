// The value texts of the live traffic chart's axis and hover.
#pragma once

#include <string>

namespace kesp::ui::network {

// "0" for 0 or less (and for a value that is no number); else the value rounded to whole bytes
// (halves away from zero, capped at the largest 64-bit count) as a rate: "1.5 KB/s".
[[nodiscard]] std::string rate_value_text(double bytes_per_second);

}  // namespace kesp::ui::network
