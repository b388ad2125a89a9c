/*
 * Closes an owned handle on destruction, skipping the two values that mean no handle.
 */
#include <windows.h>

#include "core/os/handle.hpp"

namespace kesp::core::os {

OwnedHandle::~OwnedHandle() {
  if (valid()) CloseHandle(h_);
}

bool OwnedHandle::valid() const noexcept { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

}  // namespace kesp::core::os
