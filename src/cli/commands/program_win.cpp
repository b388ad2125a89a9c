/*
 * Supplies the overload without a folder on Windows through GetFullPathNameW, enlarging the buffer
 * until the result fits.
 */
#include <windows.h>

#include <string>

#include "cli/commands/program.hpp"
#include "core/os/error.hpp"
#include "core/text/utf8.hpp"

namespace kesp::cli::commands::program {

std::expected<std::string, std::string> absolute_path(std::string_view path) {
  if (path.empty()) return std::unexpected(std::string(kEmptyPath));
  if (path.starts_with("\\\\?\\")) return std::string(path);
  const std::wstring wide = core::text::widen(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return std::unexpected(core::os::os_error_text(GetLastError()));
    // On success n leaves out the terminator and is below the size; otherwise it is the size
    // needed, terminator included, and the call is repeated.
    if (n < full.size()) {
      full.resize(n);
      return core::text::narrow(full);
    }
    full.resize(n);
  }
}

}  // namespace kesp::cli::commands::program
