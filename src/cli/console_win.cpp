// Windows hands the command line over as UTF-16; the narrow argv is in the ANSI code page and
// loses characters, so the wide one is read and converted.
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include "cli/console.hpp"
#include "cli/entry.hpp"
#include "core/text/utf8.hpp"

namespace kesp::cli {

namespace {

bool has_lone_surrogate(std::wstring_view w) {
  for (std::size_t i = 0; i < w.size(); ++i) {
    const auto c = static_cast<unsigned>(w[i]);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= w.size()) return true;
      const auto d = static_cast<unsigned>(w[i + 1]);
      if (d < 0xDC00 || d > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> process_arguments(int, char**) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return std::vector<std::string>{};
  std::vector<std::string> args;
  bool ok = true;
  for (int i = 1; i < n; ++i) {
    const std::wstring_view w(wargv[i]);
    if (has_lone_surrogate(w)) ok = false;
    args.push_back(core::text::narrow(w));
  }
  LocalFree(wargv);
  if (!ok) return std::nullopt;
  return args;
}

void prepare_console() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

namespace {

// The console mode before the echo went off, for the control handler.
HANDLE g_input = nullptr;
DWORD g_saved_mode = 0;

// Runs on a thread of its own when Ctrl+C or Ctrl+Break ends the program.
BOOL WINAPI restore_echo(DWORD) {
  SetConsoleMode(g_input, g_saved_mode);
  return FALSE;  // the default handler still ends the program
}

}  // namespace

HiddenInput::HiddenInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || GetConsoleMode(in, &mode) == 0) return;
  g_input = in;
  g_saved_mode = mode;
  SetConsoleCtrlHandler(restore_echo, TRUE);
  if (SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) == 0) {
    SetConsoleCtrlHandler(restore_echo, FALSE);
    return;
  }
  terminal_ = true;
}

HiddenInput::~HiddenInput() {
  if (!terminal_) return;
  SetConsoleMode(g_input, g_saved_mode);
  SetConsoleCtrlHandler(restore_echo, FALSE);
}

}  // namespace kesp::cli
