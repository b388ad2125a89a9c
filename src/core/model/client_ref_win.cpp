/*
 * Supplies the running process's id from the Windows API as a std::uint32_t.
 */
#include <windows.h>

#include "core/model/alert.hpp"

namespace kesp::core::model {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

}  // namespace kesp::core::model
