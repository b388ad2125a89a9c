/*
 * Splits the process's own wide command line into UTF-8 strings, ignoring the narrow arguments.
 */
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "core/text/utf8.hpp"
#include "probe_args.hpp"

std::vector<std::string> utf8_args(int /*argc*/, char** /*argv*/) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(kesp::core::text::narrow(wide[i]));
  // One block holds the pointers and the strings, so one call frees both.
  LocalFree(wide);
  return args;
}
