#include "service/app.hpp"

#include <future>
#include <system_error>
#include <utility>

#include "core/api/request_sink.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/dispatch/session.hpp"
#include "core/text/format.hpp"
#include "ipc/pipe_server.hpp"
#include "service/engine_thread.hpp"
#include "service/logging.hpp"

namespace kesp::service::app {

namespace {

using logging::Level;

// One connection's side of the engine channel: its session travels with each request and the
// one that comes back replaces it. `hello` and `status` are answered here, from the facts the
// engine published, once it has published any.
class EngineConnection final : public core::api::ConnectionHandler {
 public:
  EngineConnection(EngineSender sender, std::shared_ptr<const FactsBoard> facts,
                   core::dispatch::Session session)
      : sender_(std::move(sender)), facts_(std::move(facts)), cell_(std::make_shared<Cell>()) {
    cell_->session = std::move(session);
  }

  void submit(core::api::RpcRequest request, core::api::Reply reply) override {
    if (facts_ && core::dispatch::answered_from_facts(request.method)) {
      if (auto published = facts_->latest()) {
        std::optional<core::api::RpcResponse> response;
        {
          std::lock_guard lock(cell_->mutex);
          response = core::dispatch::answer_from_facts(*published, cell_->session, request);
        }
        if (response) {
          reply.send(std::move(*response));
          return;
        }
      }
    }
    RequestMessage message;
    {
      std::lock_guard lock(cell_->mutex);
      message.session = cell_->session;
    }
    message.request = std::make_unique<core::api::RpcRequest>(std::move(request));
    message.reply = [cell = cell_, reply = std::move(reply)](core::dispatch::Session session,
                                                             core::api::RpcResponse response) {
      {
        std::lock_guard lock(cell->mutex);
        cell->session = std::move(session);
      }
      reply.send(std::move(response));
    };
    // A closed channel drops the message and with it the reply: the connection ends unanswered.
    (void)sender_.send(EngineMessage(std::move(message)));
  }

  // The dispatcher names the client in the session after a successful hello.
  bool introduced() const override {
    std::lock_guard lock(cell_->mutex);
    return cell_->session.client.has_value();
  }

 private:
  struct Cell {
    std::mutex mutex;
    core::dispatch::Session session;
  };
  EngineSender sender_;
  std::shared_ptr<const FactsBoard> facts_;
  std::shared_ptr<Cell> cell_;
};

}  // namespace

class EngineSink final : public core::api::RequestSink {
 public:
  EngineSink(EngineSender sender, std::shared_ptr<const FactsBoard> facts)
      : sender_(std::move(sender)), facts_(std::move(facts)) {}
  std::unique_ptr<core::api::ConnectionHandler> connect(
      const core::api::CallerInfo& caller) override {
    return std::make_unique<EngineConnection>(sender_, facts_, core::dispatch::session_for(caller));
  }

 private:
  EngineSender sender_;
  std::shared_ptr<const FactsBoard> facts_;
};

RunningApp::~RunningApp() {
  if (server_) server_->stop_accepting();
  (void)sender_.send(ShutdownMessage{});
  sender_ = EngineSender();
  if (engine_thread_ && engine_thread_->joinable()) engine_thread_->detach();
  engine_thread_.reset();
  server_.reset();
  sink_.reset();
}

void RunningApp::stop() {
  if (server_) server_->stop_accepting();
  (void)sender_.send(ShutdownMessage{});
  if (engine_thread_ && engine_thread_->joinable()) engine_thread_->join();
  engine_thread_.reset();
}

std::expected<std::unique_ptr<RunningApp>, RunError> start(RunConfig config,
                                                           std::shared_ptr<StopSignal> stop) {
  // 1. The options.
  if (auto st = config.validate(); !st) return std::unexpected(RunError(st.error().message));

  // 2. The pipe's first instance, before anything else can take the name.
  ipc::PipeServerOptions options;
  options.secure = config.elevated;
  options.trust_admin = config.dev_trust_admin;
  options.on_accept_error = [](const std::string& e) {
    logging::log(Level::Error, kLogTarget, "pipe accept failed: " + e);
  };
  options.on_connection_error = [](const std::string& e) {
    logging::log(Level::Debug, kLogTarget, "connection closed: " + e);
  };
  options.on_quota_refusal = [](const std::string& e) {
    logging::log(Level::Warn, kLogTarget, "pipe connection refused: " + e);
  };
  auto server = ipc::PipeServer::bind(config.pipe, std::move(options));
  if (!server) {
    return std::unexpected(RunError(core::text::format("cannot create pipe '{}'", config.pipe),
                                    {server.error().message}));
  }

  std::unique_ptr<RunningApp> app(new RunningApp());
  app->pipe_path_ = (*server)->path();

  // 3. The channels.
  auto [sender, receiver] = EngineChannel::make();
  std::promise<StartReport> report;
  auto reported = report.get_future();

  // 4. The engine thread.
  auto facts = std::make_shared<FactsBoard>();
  EngineThreadInputs inputs{config, sender, std::move(receiver), std::move(report), {}, facts};
  if (stop) inputs.on_end = [stop = std::move(stop)] { stop->notify(StopCause::EngineEnded); };
  try {
    app->engine_thread_.emplace([in = std::move(inputs)]() mutable {
      name_current_thread("kesp-engine");
      engine_thread(std::move(in));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(RunError("cannot spawn engine thread", {e.what()}));
  }
  app->sender_ = std::move(sender);

  // 5. The start report; on failure the thread is released and the pipe closes with `app`.
  StartReport outcome;
  try {
    outcome = reported.get();
  } catch (const std::future_error&) {
    outcome = std::unexpected(RunError("engine thread stopped during startup"));
  }
  if (!outcome) {
    auto error = std::move(outcome.error());
    return std::unexpected(std::move(error));
  }

  // 6. Serve.
  app->sink_ = std::make_unique<EngineSink>(app->sender_, std::move(facts));
  app->server_ = std::move(*server);
  if (auto st = app->server_->start(*app->sink_); !st) {
    app->stop();  // the engine has started: end it in order rather than leave it running
    return std::unexpected(
        RunError(core::text::format("cannot create pipe '{}'", config.pipe), {st.error().message}));
  }

  // 7.
  logging::log(Level::Info, kLogTarget, "listening", {{"pipe", app->pipe_path_}});
  return app;
}

std::expected<void, RunError> run(RunConfig config, const std::shared_ptr<StopSignal>& stop) {
  auto app = start(std::move(config), stop);
  if (!app) return std::unexpected(std::move(app.error()));
  const StopCause cause = stop->wait();
  if (cause == StopCause::EngineEnded) {
    // Serving on without an engine would answer nobody: stop and say so.
    logging::log(Level::Error, kLogTarget, "engine thread stopped unexpectedly; shutting down");
    (*app)->stop();
    return std::unexpected(RunError("the engine thread stopped unexpectedly"));
  }
  logging::log(Level::Info, kLogTarget, "shutting down");
  (*app)->stop();
  return {};
}

}  // namespace kesp::service::app
