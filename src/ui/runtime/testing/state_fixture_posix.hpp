#pragma once

// Test support for the desktop's state objects: a scripted service on a private socket that
// answers each method from a table the test can change, the Bridge to it, a manual clock, a
// runner of background jobs that the test drives, and helpers that run the Qt event loop until
// the results have been applied.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/status_records.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "ipc/client/testing/pipe_dir_posix.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/bridge/testing/scripted_server_posix.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/manual_clock.hpp"
#include "ui/runtime/services.hpp"
#include "ui/runtime/testing/manual_runner.hpp"

namespace kesp::ui::runtime::testing {

using namespace std::chrono_literals;

// One request as the service read it: the method and its params as compact JSON.
struct Request {
  std::string method;
  std::string params;
  friend bool operator==(const Request&, const Request&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Request& r) {
    return os << r.method << " " << r.params;
  }
};

// How the service answers one method: a result, an error reply, or a dropped connection.
struct Reply {
  enum class Kind : std::uint8_t { Result, Error, Drop };
  Kind kind = Kind::Result;
  std::string json;  // the result, or the error's details
  std::string code;
  std::string message;

  static Reply result(std::string json) { return {Kind::Result, std::move(json), {}, {}}; }
  static Reply error(std::string code, std::string message, std::string details = "null") {
    return {Kind::Error, std::move(details), std::move(code), std::move(message)};
  }
  static Reply drop() { return {Kind::Drop, {}, {}, {}}; }
};

inline core::api::StatusResult good_status() {
  core::api::StatusResult s;
  s.enabled = true;
  s.backend = "memory";
  s.rule_group = "kesp";
  s.notifications_enabled = true;
  s.profile = core::model::Profile::Medium;
  return s;
}

class FakeService {
 public:
  using Handler = std::function<Reply(const core::json::Value& params)>;

  FakeService() : server_(dir_.path("p"), [this](const auto& r, int c) { return answer(r, c); }) {
    set("status", core::json::to_text(good_status()));
    set("notifications.list", R"({"enabled":true,"available":true,"items":[],"exceptions":[]})");
    set("rules.list", R"({"total":0,"items":[]})");
    set("wildcards.list", R"({"items":[]})");
    set("alerts.list", R"({"items":[]})");
    set("audit.list", R"({"items":[]})");
    set("blocked.list", R"({"available":true,"items":[]})");
    set("blocked.stats", core::json::to_text(core::api::BlockedStats{}));
    set("lists.list", core::json::to_text(core::api::ListsView{}));
    set("hashes.list", core::json::to_text(core::api::HashesView{}));
    set("traffic.live", core::json::to_text(core::api::TrafficLive{}));
    set("traffic.stats", core::json::to_text(core::api::TrafficStats{}));
    set("connections.list", core::json::to_text(core::api::ConnectionsListResult{}));
  }

  [[nodiscard]] bool ok() const { return server_.ok(); }

  void set(const std::string& method, std::string result_json) {
    set_reply(method, Reply::result(std::move(result_json)));
  }
  void set_reply(const std::string& method, Reply reply) {
    handle(method, [reply = std::move(reply)](const core::json::Value&) { return reply; });
  }
  void handle(const std::string& method, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[method] = std::move(handler);
  }

  // Every request after `hello`, in the order they arrived.
  [[nodiscard]] std::vector<Request> requests() const {
    std::vector<Request> out;
    for (const auto& connection : server_.lines()) {
      for (const auto& line : connection) {
        auto v = core::json::parse(line);
        if (!v) continue;
        const std::string method = v->value("method", "");
        if (method == "hello") continue;
        out.push_back({method, core::json::dump((*v)["params"])});
      }
    }
    return out;
  }
  [[nodiscard]] std::vector<Request> requests(const std::string& method) const {
    std::vector<Request> out;
    for (auto& r : requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
  [[nodiscard]] std::size_t count(const std::string& method) const {
    return requests(method).size();
  }
  // Waits, without running the event loop, until `n` request lines (hello included) arrived.
  bool wait_lines(std::size_t n) { return server_.wait_for_lines(n); }
  // Lines answered so far (hello included); below total_lines() while the service works on one.
  [[nodiscard]] std::size_t answered() const { return answered_.load(); }
  // Answered calls (hello left out): each gives the Bridge one result to hand back.
  [[nodiscard]] std::size_t calls_answered() const { return calls_answered_.load(); }
  [[nodiscard]] std::size_t total_lines() const {
    std::size_t n = 0;
    for (const auto& c : server_.lines()) n += c.size();
    return n;
  }

 private:
  bridge::testing::Answer answer(const core::json::Value& request, int connection) {
    auto a = answer_for(request, connection);
    if (request.value("method", "") != "hello") ++calls_answered_;
    ++answered_;
    return a;
  }

  bridge::testing::Answer answer_for(const core::json::Value& request, int) {
    using bridge::testing::Answer;
    const auto& id = request["id"];
    const std::string method = request.value("method", "");
    if (method == "hello")
      return Answer::line(bridge::testing::result_line(id, bridge::testing::kHelloResult));
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto found = handlers_.find(method);
      if (found != handlers_.end()) handler = found->second;
    }
    const Reply reply = handler ? handler(request["params"]) : Reply::result(R"({"ok":true})");
    switch (reply.kind) {
      case Reply::Kind::Error:
        return Answer::line(bridge::testing::error_line(id, reply.code, reply.message, reply.json));
      case Reply::Kind::Drop:
        return Answer::broken("");
      case Reply::Kind::Result:
        break;
    }
    return Answer::line(bridge::testing::result_line(id, reply.json));
  }

  ipc::testing::PipeDir dir_;
  std::atomic<std::size_t> answered_{0};
  std::atomic<std::size_t> calls_answered_{0};
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  bridge::testing::ScriptedServer server_;
};

// The surroundings of the state objects, on the test's thread.
struct StateFixture {
  StateFixture() {
    if (const char* appdata = ::getenv("APPDATA")) saved_appdata = appdata;
    ::unsetenv("APPDATA");  // the defaults, not a settings file of whoever runs the tests
    services.dispatcher = &dispatcher;
    services.scheduler = &clock;
    services.clock = &clock;
    services.background = &runner;
    services.query_service = [this] {
      ++service_queries;
      return service_answer;
    };
    services.check_ai_clients = [this] {
      ++ai_checks;
      return AiClients{};
    };
    services.diagnostics = &diagnostics;
    // Every result the Bridge hands back is counted, so that settle() sees the worker's work.
    auto created = bridge::Bridge::create(
        "p", [inner = dispatcher.poster(), posted = posted](std::function<void()> step) {
          ++*posted;
          inner(std::move(step));
        });
    EXPECT_TRUE(created) << created.error();
    if (created) bridge = std::move(*created);
  }
  ~StateFixture() {
    bridge.reset();
    if (saved_appdata) ::setenv("APPDATA", saved_appdata->c_str(), 1);
  }
  StateFixture(const StateFixture&) = delete;
  StateFixture& operator=(const StateFixture&) = delete;

  // Runs the event loop until `done` holds (false after 10 s).
  bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Runs the event loop and the background jobs until nothing more comes for a while: every
  // request sent has been answered, read by the Bridge and its completion applied. A result
  // whose receiver is gone is read and never handed back: after a longer wait that counts too.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  static constexpr auto kQuiet = 150ms;
#else
  static constexpr auto kQuiet = 60ms;
#endif
  static constexpr auto kUnclaimed = 3s;
  void settle() {
    auto marks = [this] {
      return std::array<std::size_t, 4>{service.total_lines(), service.answered(),
                                        service.calls_answered(), posted->load()};
    };
    auto seen = marks();
    auto quiet_since = std::chrono::steady_clock::now();
    const auto deadline = quiet_since + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      const bool ran = runner.run_all() > 0;
      const auto now = marks();
      const auto quiet = std::chrono::steady_clock::now() - quiet_since;
      if (ran || now != seen || now[0] != now[1]) {
        seen = now;
        quiet_since = std::chrono::steady_clock::now();
      } else if (const bool waiting =
                     now[3] + unclaimed<now[2]; quiet>(waiting ? kUnclaimed : kQuiet)) {
        unclaimed = now[2] - now[3];  // never handed back: not waited for again
        return;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "the state did not settle";
  }
  // Moves the clock on and lets what that starts finish.
  void advance(std::chrono::milliseconds by) {
    clock.advance(by);
    settle();
  }

  std::optional<std::string> saved_appdata;
  std::shared_ptr<std::atomic<std::size_t>> posted = std::make_shared<std::atomic<std::size_t>>(0);
  std::size_t unclaimed = 0;
  FakeService service;
  Dispatcher dispatcher;
  ManualClock clock;
  ManualRunner runner;
  std::ostringstream diagnostics;
  int service_queries = 0;
  int ai_checks = 0;
  service::QueryAnswer service_answer = service::NotInstalled{};
  Services services;
  std::shared_ptr<bridge::Bridge> bridge;
};

}  // namespace kesp::ui::runtime::testing
