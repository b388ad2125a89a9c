#pragma once

#include <functional>
#include <string_view>

namespace kesp::windows {

// Receives an adapter's warnings; the host passes its logger, which adds the adapter's target.
using WarningFn = std::function<void(std::string_view message)>;

}  // namespace kesp::windows
