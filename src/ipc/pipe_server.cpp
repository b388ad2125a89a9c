// Asio's scheduler trips g++'s flow analysis once inlined here; the warning is about its code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include "ipc/pipe_server.hpp"

#include "ipc/pipe_connection.hpp"

namespace kesp::ipc {

core::Status PipeServer::Impl::start(RequestSink& request_sink) {
  // A server starts once: sink stays set even after a failed start, so a second call is refused,
  // as is one after stop().
  if (sink != nullptr || stopped_)
    return core::err(pipe_error("the pipe server was started before"));
  sink = &request_sink;
  accepting = true;
  // The guards keep run() from returning while a context has no work; without them the threads
  // could end before the first accept is posted.
  work_.push_back(asio::make_work_guard(io));
  for (auto& lane : lanes) work_.push_back(asio::make_work_guard(*lane));
  try {
    for (int i = 0; i < kServerThreads; ++i) threads_.emplace_back([this] { io.run(); });
    for (auto& lane : lanes) threads_.emplace_back([&context = *lane] { context.run(); });
  } catch (const std::system_error& e) {
    // Threads already running must be joined before the vector is cleared, because destroying a
    // joinable std::thread ends the process. The empty vector also sends a later stop() down its
    // branch without threads.
    work_.clear();
    io.stop();
    for (auto& lane : lanes) lane->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    return core::err(pipe_error(e.what()));
  }
  asio::post(accept_strand, [this] { accept_next(); });
  return {};
}

void PipeServer::Impl::stop_accepting() {
  asio::post(accept_strand, [this] {
    accepting = false;
    std::error_code ignored;
    // An expiry already queued escapes the cancel; the handler in retry_later() then finds
    // accepting false and does nothing.
    retry_timer.cancel(ignored);
    close_accept();
  });
}

void PipeServer::Impl::stop() {
  // Must not be called from a server thread, and so not from the option callbacks, since it joins
  // those threads.
  if (stopped_) return;
  stopped_ = true;
  {
    std::unique_lock lock(hub->mutex);
    hub->alive = false;
  }
  if (!threads_.empty()) {
    stop_accepting();
    std::vector<std::shared_ptr<PipeLink>> open;
    {
      // The links are copied out so that close() runs without the mutex, which forget() takes too.
      std::lock_guard lock(connections_mutex_);
      for (auto& [id, c] : connections_) open.push_back(c.link);
    }
    for (auto& c : open) c->close();
    work_.clear();
    // Let the closes run, then end the threads.
    for (auto& t : threads_) t.join();
    threads_.clear();
  } else {
    // No thread would run a posted handler here, so the acceptor is closed directly.
    close_accept();
  }
  {
    std::lock_guard lock(connections_mutex_);
    connections_.clear();
  }
  release();
}

void PipeServer::Impl::forget(std::uint64_t id) {
  std::lock_guard lock(connections_mutex_);
  auto it = connections_.find(id);
  // An id already gone is ignored, so its place in the quota is given back only once.
  if (it == connections_.end()) return;
  quota_.release(it->second.elevated, it->second.user);
  connections_.erase(it);
}

void PipeServer::Impl::report_refusal(QuotaVerdict verdict, const std::string& user) {
  const auto now = std::chrono::steady_clock::now();
  // With a 60 s interval the first refusal is reported at once, five more within the minute are
  // only counted, and the next one after it adds "(5 more refused since the last report)".
  if (last_report_ && now - *last_report_ < options.quota_report_interval) {
    ++unreported_;
    return;
  }
  std::size_t held = 0;
  std::size_t total = 0;
  {
    std::lock_guard lock(connections_mutex_);
    held = quota_.held_by(user);
    total = quota_.total();
  }
  std::string text;
  if (verdict == QuotaVerdict::UserAtLimit) {
    text = core::text::format(
        "{} holds {} connections, the most a user who is not elevated may hold", user, held);
  } else {
    text = core::text::format(
        "{} holds {} connections; {} are open and the last {} of {} pipe instances are kept for "
        "elevated callers",
        user, held, total, options.elevated_reserve, options.max_instances);
  }
  if (unreported_ > 0) {
    text += core::text::format(" ({} more refused since the last report)", unreported_);
  }
  last_report_ = now;
  unreported_ = 0;
  if (options.on_quota_refusal) options.on_quota_refusal(text);
}

std::size_t PipeServer::Impl::connection_count() {
  std::lock_guard lock(connections_mutex_);
  return connections_.size();
}

void PipeServer::Impl::retry_later(const std::string& error) {
  if (options.on_accept_error) options.on_accept_error(error);
  retry_timer.expires_after(options.accept_retry);
  retry_timer.async_wait(asio::bind_executor(accept_strand, [this](std::error_code ec) {
    // A cancelled wait arrives with an error and starts no accept.
    if (!ec && accepting) accept_next();
  }));
}

PipeServer::PipeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeServer::~PipeServer() { stop(); }

core::Status PipeServer::start(RequestSink& sink) { return impl_->start(sink); }

void PipeServer::stop_accepting() { impl_->stop_accepting(); }

void PipeServer::stop() { impl_->stop(); }

const std::string& PipeServer::path() const { return impl_->path; }

std::size_t PipeServer::connection_count() const { return impl_->connection_count(); }

}  // namespace kesp::ipc
