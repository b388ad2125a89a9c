#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "service/app.hpp"

namespace kesp::service::app {

// SIGINT and SIGTERM are blocked in every thread and taken by one thread with sigwait, so no
// handler runs inside a thread that holds a lock. Threads created later inherit the mask: the
// handle must be installed before the run starts any thread.
struct ConsoleSignals::Impl {
  sigset_t set{};
  std::thread thread;
  std::atomic<bool> quit{false};
};

ConsoleSignals::ConsoleSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConsoleSignals::~ConsoleSignals() {
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->quit = true;
  // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): SIGTERM is blocked; it wakes sigwait
  (void)::pthread_kill(impl_->thread.native_handle(), SIGTERM);
  impl_->thread.join();
}

std::expected<std::unique_ptr<ConsoleSignals>, RunError> ConsoleSignals::install(
    std::shared_ptr<StopSignal> stop) {
  auto impl = std::make_unique<Impl>();
  sigemptyset(&impl->set);
  sigaddset(&impl->set, SIGINT);
  sigaddset(&impl->set, SIGTERM);
  if (const int e = ::pthread_sigmask(SIG_BLOCK, &impl->set, nullptr); e != 0) {
    return std::unexpected(RunError("cannot install the Ctrl+C handler",
                                    {std::error_code(e, std::generic_category()).message()}));
  }
  // A client that goes away while we write must end its connection, not the service.
  if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    return std::unexpected(RunError("cannot install the SIGPIPE handler",
                                    {std::error_code(errno, std::generic_category()).message()}));
  }
  Impl& s = *impl;
  try {
    impl->thread = std::thread([&s, stop = std::move(stop)] {
      name_current_thread("kesp-signals");
      for (;;) {
        int sig = 0;
        if (::sigwait(&s.set, &sig) != 0) continue;
        if (s.quit) return;
        stop->notify(StopCause::Requested);
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(RunError("cannot install the Ctrl+C handler", {e.what()}));
  }
  return std::unique_ptr<ConsoleSignals>(new ConsoleSignals(std::move(impl)));
}

}  // namespace kesp::service::app
