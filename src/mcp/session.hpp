#pragma once

// One MCP session over a line stream: JSON-RPC framing, notifications, cancellation, and one
// task per request so that answers go out as their requests complete.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "mcp/server.hpp"

namespace kesp::mcp {

class Session {
 public:
  // Each answer is one compact JSON text without its line feed.
  using LineWriter = std::function<void(const std::string& line)>;

  // `concurrent` false answers each request before the next line is taken (tests).
  Session(McpServer& server, LineWriter write, bool concurrent = true);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One line of input, its line feed removed.
  void on_line(std::string_view line);
  // The input has ended: waits until every request in progress has been answered.
  void finish();
  // Whether an `initialize` was answered; input that ends before one is a failed handshake.
  [[nodiscard]] bool initialized() const;

 private:
  void post(std::function<void()> task);
  void worker();
  void answer(const core::json::Value& id, Reply reply);
  void run_request(const core::json::Value& id, std::string method,
                   const core::json::Value& params);

  McpServer& server_;
  LineWriter write_;
  bool concurrent_;

  mutable std::mutex state_mutex_;
  // Requests in progress by the text of their id; true once the host cancelled one.
  std::map<std::string, bool> in_flight_;
  bool initialized_ = false;

  std::mutex pool_mutex_;
  std::condition_variable pool_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A JSON-RPC error reply line.
[[nodiscard]] std::string error_line(const core::json::Value& id, const tools::McpError& e);

}  // namespace kesp::mcp
