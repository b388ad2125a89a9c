#include <windows.h>

#include <string>

#include "core/os/thread_name.hpp"

namespace kesp::core::os {

// SetThreadDescription exists from Windows 10 1607 on and is missing from some SDK headers, so
// it is looked up at run time.
void name_current_thread(const char* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
  if (proc == nullptr) return;
  auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(proc));
  std::wstring wide;
  for (const char* p = name; *p != '\0'; ++p) wide.push_back(static_cast<wchar_t>(*p));
  (void)set_description(::GetCurrentThread(), wide.c_str());
}

}  // namespace kesp::core::os
