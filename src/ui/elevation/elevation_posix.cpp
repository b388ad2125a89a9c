// The stand-in: kesp is started directly with this program's rights and waited for; it runs
// elevated when this program runs as root.
#include <unistd.h>

#include <cerrno>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "ui/elevation/elevation.hpp"
#include "windows/process/run.hpp"

namespace kesp::ui::elevation {

ElevatedRun run_elevated_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& folder, void* owner_window) {
  (void)owner_window;
  if (::access(program.c_str(), X_OK) != 0) {
    return {std::unexpected(
                core::text::format("cannot start {}: {}", program, core::os::os_error_text(errno))),
            std::nullopt};
  }
  windows::process::RunOptions options;
  options.working_dir = folder;
  options.name = program;
  auto run = windows::process::run_program(program, args, options);
  if (!run) return {std::unexpected(std::move(run.error())), std::nullopt};
  return {logic::Exited{run->exit_code}, run->pid};
}

}  // namespace kesp::ui::elevation
