#pragma once

#include <cstdint>
#include <optional>

#include "core/time/timestamp.hpp"

namespace kesp::core::time::detail {

// The date and time of day (whole seconds) in the local time zone of a Unix time, if the platform
// can tell.
std::optional<CivilDateTime> local_civil_time(std::int64_t unix_seconds);

}  // namespace kesp::core::time::detail
