/*
 * Turns console events into a stop request. Windows hands the handler an event type and nothing
 * else, so the signal to notify sits in a global guarded by a mutex. Install fills it before it
 * registers the handler, and the destructor unregisters the handler before it clears the global.
 */
#include <windows.h>

#include <atomic>
#include <mutex>

#include "core/text/format.hpp"
#include "service/app.hpp"

namespace kesp::service::app {

namespace {

std::mutex g_mutex;
std::shared_ptr<StopSignal> g_stop;

BOOL WINAPI on_console_control(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard lock(g_mutex);
      if (g_stop) g_stop->notify(StopCause::Requested);
      return TRUE;
    }
    default:
      // Other events, such as a logoff, go on to the next handler in the list.
      return FALSE;
  }
}

}  // namespace

struct ConsoleSignals::Impl {};

ConsoleSignals::ConsoleSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ConsoleSignals::~ConsoleSignals() {
  if (!impl_) return;
  (void)::SetConsoleCtrlHandler(on_console_control, FALSE);
  std::lock_guard lock(g_mutex);
  g_stop.reset();
}

std::expected<std::unique_ptr<ConsoleSignals>, RunError> ConsoleSignals::install(
    std::shared_ptr<StopSignal> stop) {
  {
    std::lock_guard lock(g_mutex);
    g_stop = std::move(stop);
  }
  if (!::SetConsoleCtrlHandler(on_console_control, TRUE)) {
    const DWORD e = ::GetLastError();
    std::lock_guard lock(g_mutex);
    // Without a handler nothing would use the signal, so the global gives up its share of it.
    g_stop.reset();
    return std::unexpected(
        RunError("cannot install the Ctrl+C handler", {core::text::format("Windows error {}", e)}));
  }
  return std::unique_ptr<ConsoleSignals>(new ConsoleSignals(std::make_unique<Impl>()));
}

}  // namespace kesp::service::app
