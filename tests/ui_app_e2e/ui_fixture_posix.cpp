#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "ui_fixture.hpp"

namespace kesp::ui::e2e {

void end_with_this_process(QProcess& process) {
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Ended before the signal was asked for: none will come.
    if (::getppid() != parent) ::_exit(1);
  });
}

}  // namespace kesp::ui::e2e
