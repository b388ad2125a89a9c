/*
 * Names the calling thread through SetThreadDescription, widening the name char by char with a
 * cast, which suits ASCII names.
 */
#include <windows.h>

#include <string>

#include "service/app.hpp"

namespace kesp::service::app {

void name_current_thread(const char* name) {
  std::wstring wide;
  for (const char* p = name; *p != '\0'; ++p) wide.push_back(static_cast<wchar_t>(*p));
  (void)::SetThreadDescription(::GetCurrentThread(), wide.c_str());
}

}  // namespace kesp::service::app
