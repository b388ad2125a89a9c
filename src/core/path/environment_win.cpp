/*
 * Reads variables from the Windows process environment and hands them out as UTF-8. A lookup
 * widens the name, asks for the value's size, fetches the value and converts it back, keeping
 * unpaired surrogates visible to the caller.
 */
#include <windows.h>

#include <string>

#include "core/path/environment.hpp"

namespace kesp::core::path {

namespace {

// Unpaired surrogates are kept as their 3-byte forms, which is not valid UTF-8: the caller sees
// a value that is not valid Unicode and refuses it.
std::string to_utf8_keeping_surrogates(const std::wstring& w) {
  std::string out;
  auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  };
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char32_t u = static_cast<char32_t>(w[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size()) {
      const char32_t l = static_cast<char32_t>(w[i + 1]);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        put(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        ++i;
        continue;
      }
    }
    put(u);
  }
  return out;
}

std::wstring to_wide(std::string_view s) {
  if (s.empty()) return {};
  // The length is passed explicitly, so the count includes no terminator.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::string> lookup(std::string_view name) const override {
    const std::wstring key = to_wide(name);
    if (key.empty()) return std::nullopt;
    // The system's lookup ignores letter case.
    DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    // A variable that is set but empty still needs room for its terminator, so it gives 1 here.
    if (size == 0) return std::nullopt;
    for (;;) {
      std::wstring value(size, L'\0');
      const DWORD got = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
      // Zero can mean an empty value as well as a variable removed since its size was read.
      if (got == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      // On success the count leaves out the terminator, otherwise it is the size needed with it:
      // "abc" needs 4 and then gives 3. So anything not below `size` means that the buffer was too
      // small.
      if (got < size) {
        value.resize(got);
        return to_utf8_keeping_surrogates(value);
      }
      size = got;  // it grew in between
    }
  }
};

}  // namespace

const Environment& process_environment() {
  static const WindowsEnvironment env;
  return env;
}

char preferred_separator() { return '\\'; }

}  // namespace kesp::core::path
