/*
 * Ties a child's life to this process by a parent-death signal, and freezes and continues the
 * running service by signals, with paused_ pairing the two.
 */
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

#include "ui_fixture.hpp"

namespace kesp::ui::e2e {

void end_with_this_process(QProcess& process) {
  // Taken before the fork, since the modifier runs in the child.
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Ended before the signal was asked for: none will come.
    if (::getppid() != parent) ::_exit(1);
  });
}

void Service::pause() {
  if (paused_ || process_.state() != QProcess::Running) return;
  // Stays false if the signal could not be sent, so resume() then does nothing.
  paused_ = ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP) == 0;
}

void Service::resume() {
  if (!paused_) return;
  ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
  paused_ = false;
}

}  // namespace kesp::ui::e2e
