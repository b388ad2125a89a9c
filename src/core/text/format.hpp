// The `{}` formatter used for every message text.
#pragma once

#include <fmt/format.h>

namespace kesp::core::text {

using fmt::format;

}  // namespace kesp::core::text
