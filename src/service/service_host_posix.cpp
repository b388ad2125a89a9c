// The dispatcher over the stand-in service manager: the process the manager started finds its
// record through the variable, writes its status reports there and takes SIGTERM as the stop
// control.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "service/service_entry.hpp"
#include "windows/service/control.hpp"
#include "windows/service/sim_manager.hpp"

namespace kesp::service::service {

namespace {

namespace ws = windows::service;

constexpr std::string_view kWinapiText = "IO error in winapi call";

RunError winapi_error(const ws::OsFailure& f) {
  return RunError(std::string(kWinapiText), {ws::error_text("service manager", f)});
}

class SimHost final : public ServiceHost {
 public:
  SimHost(std::filesystem::path record, std::uint32_t pid)
      : record_(std::move(record)), pid_(pid) {}

  std::expected<void, RunError> register_handler(Handler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    return {};
  }

  std::expected<void, RunError> report(const StatusReport& s) override {
    ws::RawStatus raw;
    raw.service_type = s.service_type;
    raw.state = s.state;
    raw.controls_accepted = s.controls_accepted;
    raw.win32_exit_code = s.win32_exit_code;
    raw.service_exit_code = s.service_exit_code;
    raw.check_point = s.check_point;
    raw.wait_hint = s.wait_hint;
    if (auto r = ws::sim::report(record_, kServiceName, pid_, raw); !r) {
      return std::unexpected(winapi_error(r.error()));
    }
    return {};
  }

  // The stand-in's event log is the service's output, which the manager keeps beside the record.
  void report_early_error(std::string_view line) override {
    const std::string text = std::string(line) + "\n";
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
  }

  // A control from the manager; nothing when no handler is registered yet.
  void control(std::uint32_t code) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = handler_;
    }
    if (h) (void)h(code);
  }

 private:
  std::filesystem::path record_;
  std::uint32_t pid_;
  std::mutex mutex_;
  Handler handler_;
};

}  // namespace

std::expected<void, RunError> run_dispatcher() {
  const char* record = std::getenv(std::string(ws::sim::kRecordVariable).c_str());
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (record == nullptr || *record == '\0') {
    return std::unexpected(winapi_error(
        ws::OsFailure{ws::kErrorFailedServiceControllerConnect,
                      "The service process could not connect to the service controller."}));
  }
  if (auto attached = ws::sim::attach(record, kServiceName, pid); !attached) {
    return std::unexpected(winapi_error(attached.error()));
  }

  // SIGTERM is taken by this thread alone; the service thread and every thread it starts
  // inherit the blocked mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (const int e = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); e != 0) {
    return std::unexpected(RunError("cannot take the stop control",
                                    {std::error_code(e, std::generic_category()).message()}));
  }
  // A client that goes away while we write ends its connection, not the service.
  (void)::signal(SIGPIPE, SIG_IGN);

  SimHost host(record, pid);
  std::atomic<bool> done{false};
  const pthread_t dispatcher = ::pthread_self();
  std::thread service_thread;
  try {
    service_thread = std::thread([&] {
      app::name_current_thread("kesp-service");
      service_main(host, default_steps());
      done = true;
      // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): SIGTERM is blocked; it wakes sigwait
      (void)::pthread_kill(dispatcher, SIGTERM);
    });
  } catch (const std::system_error& e) {
    return std::unexpected(RunError("cannot start the service thread", {e.what()}));
  }
  while (!done) {
    int sig = 0;
    if (::sigwait(&set, &sig) != 0) continue;
    if (done) break;
    host.control(kControlStop);
  }
  service_thread.join();
  return {};
}

}  // namespace kesp::service::service
