#include "ui/bridge/bridge.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/model/enums.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"
#include "ipc/client/client.hpp"

namespace kesp::ui::bridge {

namespace api = core::api;
namespace json = core::json;

namespace {

constexpr const char* kWorkerName = "kesp-ui-ipc";
constexpr std::string_view kClientName = "kesp-ui";

}  // namespace

namespace {

// A poster that throws (out of memory) loses that one result; the bridge goes on with the next.
template <class Task, class Outcome>
bool deliver_quietly(Task& task, Outcome outcome) noexcept {
  try {
    task.deliver(std::move(outcome));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

struct Bridge::Impl {
  Impl(std::string pipe, BridgeOptions opts)
      : pipe_name(std::move(pipe)), options(std::move(opts)) {}

  const std::string pipe_name;
  const BridgeOptions options;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> queue;  // guarded by mutex, never held across I/O
  bool stopping = false;   // guarded by mutex
  std::thread worker;

  std::optional<ipc::Client> client;  // the worker's alone

  // The UI thread reads the version while the worker may replace it, without a lock: each
  // version text is written once and kept until the end, and only a pointer to the latest one is
  // swapped. A new text is kept only when the version changed, so reconnects add nothing.
  std::vector<std::unique_ptr<const std::string>> versions;  // the worker's alone
  std::atomic<const std::string*> server_version{nullptr};

  void set_server_version(std::string v);

  void run();
  Outcome exchange(Task& task);
  std::optional<CallError> connect();
};

void Bridge::Impl::run() {
  core::os::name_current_thread(kWorkerName);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) break;  // shutting down; what was queued has been cancelled
      task = std::move(queue.front());
      queue.pop_front();
    }
    Outcome outcome = std::unexpected(CallError{});
    try {
      outcome = exchange(task);
    } catch (const std::exception& e) {
      // Where the stream stands is unknown after this: the next call starts a new connection.
      client.reset();
      outcome = std::unexpected(
          CallError::internal(core::text::format("call '{}' failed: {}", task.method, e.what())));
    }
    (void)deliver_quietly(task, std::move(outcome));
  }
  client.reset();
}

Bridge::Outcome Bridge::Impl::exchange(Task& task) {
  if (!task.params) {
    return std::unexpected(CallError::internal(std::move(task.params.error().message)));
  }
  if (!client) {
    if (auto failed = connect()) return std::unexpected(std::move(*failed));
  }
  auto reply = client->call(task.method, *task.params);
  if (reply) return std::move(*reply);
  // After a failure of the pipe itself (an id that did not match included) where the next reply
  // starts is unknown: the connection goes, and the next call connects and says hello again.
  if (ipc::is_transport_error(reply.error()) || !client->usable()) client.reset();
  return std::unexpected(CallError::from_kesp_error(reply.error()));
}

std::optional<CallError> Bridge::Impl::connect() {
  auto opened = [&] {
    if (!options.opener) return ipc::Client::connect(pipe_name);
    if (options.sleeper)
      return ipc::Client::connect_with(pipe_name, options.opener, options.sleeper);
    return ipc::Client::connect_with(pipe_name, options.opener, [](std::chrono::milliseconds d) {
      std::this_thread::sleep_for(d);
    });
  }();
  if (!opened) return CallError::from_connect_error(std::move(opened.error()));
  opened->set_exchange_limit(options.exchange_limit);
  auto hello = opened->hello(core::model::ClientKind::Gui, kClientName);
  if (!hello) {
    // Turned away on every attempt: as a pipe that stayed busy while opening.
    if (ipc::is_busy_error(hello.error())) {
      return CallError::from_connect_error(ipc::ConnectError{pipe_name, hello.error().message});
    }
    return CallError::from_connect_error(std::move(hello.error()));
  }
  set_server_version(std::move(hello->server_version));
  client.emplace(std::move(*opened));
  return std::nullopt;
}

void Bridge::Impl::set_server_version(std::string v) {
  const std::string* current = server_version.load(std::memory_order_relaxed);
  if (current != nullptr && *current == v) return;
  versions.push_back(std::make_unique<const std::string>(std::move(v)));
  server_version.store(versions.back().get(), std::memory_order_release);
}

std::expected<std::shared_ptr<Bridge>, std::string> Bridge::create(std::string pipe_name,
                                                                   Poster poster,
                                                                   BridgeOptions options) {
  auto impl = std::make_shared<Impl>(std::move(pipe_name), std::move(options));
  try {
    // The worker keeps the state alive itself, so it may outlive a Bridge dropped on it.
    impl->worker = std::thread([impl] { impl->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(
        core::text::format("cannot start the {} thread: {}", kWorkerName, e.what()));
  }
  return std::shared_ptr<Bridge>(
      new Bridge(std::move(impl), std::make_shared<const Poster>(std::move(poster))));
}

Bridge::Bridge(std::shared_ptr<Impl> impl, std::shared_ptr<const Poster> poster)
    : impl_(std::move(impl)), poster_(std::move(poster)) {}

Bridge::~Bridge() {
  std::deque<Task> cancelled;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    cancelled.swap(impl_->queue);
  }
  impl_->wake.notify_all();
  if (impl_->worker.get_id() == std::this_thread::get_id()) {
    // Dropped by a step on the worker itself: it ends on its own after that step.
    impl_->worker.detach();
  } else if (impl_->worker.joinable()) {
    impl_->worker.join();  // the call in progress completes first, so results keep launch order
  }
  for (Task& task : cancelled) {
    (void)deliver_quietly(
        task, Outcome(std::unexpected(CallError::internal(core::text::format(
                  "call '{}' was cancelled: the service bridge shut down", task.method)))));
  }
}

std::optional<std::string> Bridge::server_version() const {
  const std::string* v = impl_->server_version.load(std::memory_order_acquire);
  if (v == nullptr) return std::nullopt;
  return *v;
}

const std::string& Bridge::pipe_name() const { return impl_->pipe_name; }

void Bridge::enqueue(Task task) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
  }
  impl_->wake.notify_one();
}

}  // namespace kesp::ui::bridge
