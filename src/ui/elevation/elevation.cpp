/*
 * Builds quoted command-line text through append_argument, so single arguments and whole lines
 * follow the same quoting, and reduces an elevated run to its start result.
 */
#include "ui/elevation/elevation.hpp"

#include "windows/process/command_line.hpp"

namespace kesp::ui::elevation {

std::string quote_arg(std::string_view arg) {
  std::string quoted;
  windows::process::append_argument(quoted, arg);
  return quoted;
}

std::vector<std::string> quote_args(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& arg : args) out.push_back(quote_arg(arg));
  return out;
}

std::string parameters(std::span<const std::string> args) {
  std::string line;
  for (const auto& arg : args) {
    // An empty first argument is written as two quotes, so the line is no longer empty and the
    // next argument still gets its blank.
    if (!line.empty()) line.push_back(' ');
    windows::process::append_argument(line, arg);
  }
  return line;
}

logic::StartResult run_elevated(const std::string& program, const std::vector<std::string>& args,
                                const std::string& folder, void* owner_window) {
  // The process id is dropped here; callers that need it use run_elevated_process.
  return run_elevated_process(program, args, folder, owner_window).result;
}

}  // namespace kesp::ui::elevation
