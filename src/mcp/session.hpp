#pragma once

// One MCP session over a line stream: JSON-RPC framing, notifications, cancellation, and tool
// calls on worker threads so that answers go out as their calls complete.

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

// Tool calls running at once; later ones wait their turn in the order they came. A host that
// floods the server is held to this many threads.
inline constexpr std::size_t kMaxToolCalls = 8;

class Session {
 public:
  // Each answer is one compact JSON text without its line feed.
  using LineWriter = std::function<void(const std::string& line)>;
  // Answers one request: the server's handle_request (tests put a stand-in here).
  using RequestHandler =
      std::function<Reply(std::string_view method, const core::json::Value& params)>;

  // `concurrent` false answers each request before the next line is taken (tests).
  Session(McpServer& server, LineWriter write, bool concurrent = true);
  Session(RequestHandler handle, LineWriter write, bool concurrent = true);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One line of input, its line feed removed.
  void on_line(std::string_view line);
  // A line over the length limit has ended; it is answered as a line that is not JSON.
  void on_too_long_line();
  // The input has ended: waits until every tool call taken has been answered.
  void finish();
  // Whether an `initialize` was answered; input that ends before one is a failed handshake.
  [[nodiscard]] bool initialized() const;

 private:
  struct ToolCall {
    std::string key;  // the text of the id
    core::json::Value id;
    core::json::Value params;
  };

  void start_tool_call(ToolCall call);
  void run_tool_call(const ToolCall& call);
  void worker();
  void cancel(const core::json::Value& request_id);
  void write_reply(const core::json::Value& id, Reply reply);

  RequestHandler handle_;
  LineWriter write_;
  bool concurrent_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool initialized_ = false;
  // Tool calls running or waiting by the text of their id; true once the host cancelled one.
  std::map<std::string, bool> in_flight_;
  std::deque<ToolCall> waiting_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;  // at most kMaxToolCalls
};

// A JSON-RPC error reply line.
[[nodiscard]] std::string error_line(const core::json::Value& id, const tools::McpError& e);

}  // namespace kesp::mcp
