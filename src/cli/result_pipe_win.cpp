// The result pipe of kesp-ui, opened for writing at identification level like the service pipe,
// so a pipe server posing as kesp-ui cannot act as this elevated process.
#include <windows.h>

#include "cli/result_pipe.hpp"
#include "core/os/error.hpp"
#include "core/os/pipe.hpp"

namespace kesp::cli {

std::expected<void, std::string> write_result_pipe(std::string_view name, std::string_view line) {
  auto opened = core::os::open_pipe_client(name, {.read = false, .write = true});
  if (!opened) return std::unexpected(core::os::os_error_text(opened.error()));
  HANDLE h = *opened;
  std::size_t off = 0;
  while (off < line.size()) {
    DWORD put = 0;
    const auto want = static_cast<DWORD>(line.size() - off);
    if (!WriteFile(h, line.data() + off, want, &put, nullptr) || put == 0) break;
    off += put;
  }
  CloseHandle(h);
  return {};
}

}  // namespace kesp::cli
