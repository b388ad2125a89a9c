#pragma once

#include <cstdint>
#include <optional>

#include "core/time/timestamp.hpp"

namespace kesp::core::time::detail {

// The date in the local time zone of a Unix time, if the platform can tell.
std::optional<CivilDate> local_civil_date(std::int64_t unix_seconds);

}  // namespace kesp::core::time::detail
