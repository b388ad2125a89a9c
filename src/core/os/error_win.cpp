/*
 * Fetches message texts through FormatMessageW and returns them as trimmed UTF-8.
 */
#include <windows.h>

#include "core/os/error.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::os {

std::string system_message(std::uint32_t code, std::string_view strip, void* module) {
  // No arguments are passed, so inserts such as %1 must stay as they are.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  flags |= module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer in buf, hence the cast; LocalFree releases it.
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n != 0 && buf != nullptr) text = text::narrow(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && strip.find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

}  // namespace kesp::core::os
