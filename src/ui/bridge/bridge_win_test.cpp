// The bridge over a real named pipe: the service stand-in is the pipe server of kesp_ipc with a
// handler that answers hello and status and leaves "monitor.clear" unanswered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/api/status_records.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "ipc/pipe_server.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/bridge/step_queue.hpp"

namespace kesp::ui::bridge {
namespace {

namespace api = core::api;
namespace json = core::json;

// Serves as the sink for all connections, and each Handler keeps a reference back to it, so it
// must outlive the server. The test declares it first for that reason.
class StandIn final : public api::RequestSink {
  class Handler final : public api::ConnectionHandler {
   public:
    explicit Handler(StandIn& owner) : owner_(owner) {}
    void submit(api::RpcRequest request, api::Reply reply) override {
      if (request.method == "hello") {
        reply.send(api::RpcResponse::success(
            request.id, *json::parse(R"({"server_version":"7.7.7","protocol_version":1,)"
                                     R"("enabled":true,"mcp_write_enabled":false,)"
                                     R"("mcp_enabled":true,"rule_group":"kesp",)"
                                     R"("backend":"memory"})")));
      } else if (request.method == "status") {
        reply.send(api::RpcResponse::success(request.id, json::to_value(api::StatusResult{})));
      } else {
        // Parking the reply keeps the request open without an answer, which is what makes the
        // client's time limit run out. The list is shared by the handlers of all connections,
        // hence the lock.
        std::lock_guard l(owner_.mutex);
        owner_.held.push_back(std::move(reply));
      }
    }
    bool introduced() const override { return true; }

   private:
    StandIn& owner_;
  };

 public:
  // One call for each accepted connection, so the counter shows whether the bridge reused its pipe
  // or opened another.
  std::unique_ptr<api::ConnectionHandler> connect(const api::CallerInfo&) override {
    ++connections;
    return std::make_unique<Handler>(*this);
  }
  void let_go() {
    std::lock_guard l(mutex);
    held.clear();
  }

  std::atomic<int> connections{0};
  std::mutex mutex;
  std::vector<api::Reply> held;
};

TEST(BridgeWinPipe, CallsShareOneConnectionAndAnUnansweredOneEndsIt) {
  StandIn sink;
  auto server = ipc::PipeServer::bind("kesp-wine-bridge", {});
  ASSERT_TRUE(server) << server.error().message;
  ASSERT_TRUE((*server)->start(sink));
  StepQueue queue;
  BridgeOptions options;
  // Short enough for a quick test; the same 500 appears in the expected error text.
  options.exchange_limit = std::chrono::milliseconds(500);
  auto bridge = *Bridge::create("kesp-wine-bridge", queue.poster(), options);
  auto status = [&] {
    return await_call<api::StatusResult>(
        queue, [&](Completion<api::StatusResult> done) { bridge->call_status(std::move(done)); });
  };
  // The first call opens the pipe and says hello, the second must reuse it, so the count stays at
  // 1.
  ASSERT_TRUE(status());
  ASSERT_TRUE(status());
  EXPECT_EQ(sink.connections, 1);
  EXPECT_EQ(bridge->server_version(), "7.7.7");

  auto late = await_call<json::Value>(queue, [&](Completion<json::Value> done) {
    bridge->call_value("monitor.clear", json::Value::object(), std::move(done));
  });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            CallError::unavailable_error("kesp service did not answer within 500 ms"));
  // The timed-out call ended its connection, so this status needs a new one and the count goes to
  // 2.
  ASSERT_TRUE(status());
  EXPECT_EQ(sink.connections, 2);
  // The client side is dropped before the parked replies are released, so no call is waiting when
  // they go.
  bridge.reset();
  sink.let_go();
}

}  // namespace
}  // namespace kesp::ui::bridge
