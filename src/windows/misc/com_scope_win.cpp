/*
 * Pairs a successful CoInitializeEx with one CoUninitialize; S_FALSE, for a thread already set up,
 * also counts as success.
 */
#include <windows.h>
// after windows.h
#include <objbase.h>

#include "windows/misc/com_scope.hpp"

namespace kesp::windows::misc {

ComScope::ComScope()
    : initialised_(
          SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}

ComScope::~ComScope() {
  if (initialised_) CoUninitialize();
}

}  // namespace kesp::windows::misc
