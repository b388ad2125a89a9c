/*
 * Turns lines of input into JSON-RPC messages, passes requests to the handler and writes one
 * answer line for each request that is due one. The reading thread answers everything but
 * `tools/call` itself, before it takes the next line; tool calls go through `waiting_` to worker
 * threads started on demand. `in_flight_` ties the two sides together: a call is entered before it
 * is queued, a cancel marks or removes it, and the mark is looked at before the answer is written.
 * `mutex_` guards the map, the queue and the counters, and is not held while the handler or the
 * writer runs.
 */
#include "mcp/session.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/api/envelope.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "mcp/line_reader.hpp"
#include "mcp/log.hpp"

namespace kesp::mcp {

namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "kesp_mcp::session";
constexpr std::string_view kToolsCall = "tools/call";

// The dump keeps the JSON type in the key: the number 7 gives `7`, the text "7" gives `"7"`, so
// cancelling one does not touch the other.
std::string id_key(const json::Value& id) { return json::dump(id, json::Layout::Compact); }

bool valid_id(const json::Value& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

void log_request(std::string_view method, const json::Value& id) {
  if (log::enabled(log::Level::Debug, kTarget))
    log::write(log::Level::Debug, kTarget, core::text::format("request {} {}", method, id_key(id)));
}

}  // namespace

std::string error_line(const json::Value& id, const tools::McpError& e) {
  return core::api::response_json(core::api::RpcResponse::failure(id, e));
}

// The handler holds `server` by reference, so the server must outlive the session.
Session::Session(McpServer& server, LineWriter write, bool concurrent)
    : Session(
          [&server](std::string_view method, const json::Value& params) {
            return server.handle_request(method, params);
          },
          std::move(write), concurrent) {}

Session::Session(RequestHandler handle, LineWriter write, bool concurrent)
    : handle_(std::move(handle)), write_(std::move(write)), concurrent_(concurrent) {}

// The workers use `this`, so they are joined before the members go; after an earlier finish() none
// is left to join.
Session::~Session() { finish(); }

bool Session::initialized() const {
  std::lock_guard l(mutex_);
  return initialized_;
}

// Called without `mutex_`, from the reading thread and from workers, so in a concurrent session
// `write_` must do its own locking.
void Session::write_reply(const json::Value& id, Reply reply) {
  write_(reply ? core::api::response_json(core::api::RpcResponse::success(id, std::move(*reply)))
               : error_line(id, reply.error()));
}

void Session::run_tool_call(const ToolCall& call) {
  log_request(kToolsCall, call.id);
  Reply reply = handle_(kToolsCall, call.params);
  {
    // The mark is read and the entry erased under one lock: a cancel comes either before, and the
    // answer is dropped, or after, and finds nothing to cancel.
    std::lock_guard l(mutex_);
    auto it = in_flight_.find(call.key);
    if (it != in_flight_.end()) {
      const bool cancelled = it->second;
      in_flight_.erase(it);
      // A cancelled call gets no answer; its work, a service exchange included, has finished.
      if (cancelled) return;
    }
  }
  write_reply(call.id, std::move(reply));
}

void Session::cancel(const json::Value& request_id) {
  const std::string key = id_key(request_id);
  std::lock_guard l(mutex_);
  auto it = in_flight_.find(key);
  if (it == in_flight_.end()) return;
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(),
                              [&](const ToolCall& c) { return c.key == key; });
  if (waiting != waiting_.end()) {
    // Not begun: it never runs.
    waiting_.erase(waiting);
    in_flight_.erase(it);
    return;
  }
  it->second = true;
}

void Session::on_too_long_line() {
  const std::string why =
      core::text::format("message exceeds {} MiB", kMaxLineBytes / (std::size_t{1024} * 1024));
  log::write(log::Level::Warn, kTarget, "input line is not JSON: " + why);
  write_(error_line(nullptr, {core::api::kParseErrorCode, "Parse error: " + why, {}}));
}

void Session::on_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  auto parsed = json::parse(line);
  if (!parsed) {
    log::write(log::Level::Warn, kTarget, "input line is not JSON: " + parsed.error().message);
    write_(error_line(nullptr,
                      {core::api::kParseErrorCode, "Parse error: " + parsed.error().message, {}}));
    return;
  }
  json::Value& msg = *parsed;
  auto invalid = [&](const std::string& why, const json::Value& id) {
    write_(error_line(id, {core::api::kInvalidRequestCode, "Invalid Request: " + why, {}}));
  };
  if (!msg.is_object()) return invalid("a message must be a JSON object", nullptr);
  const bool has_id = msg.contains("id");
  // An id of the wrong type becomes null here, so the errors below can be answered before the id
  // itself is refused.
  const json::Value id = has_id && valid_id(msg["id"]) ? msg["id"] : json::Value();
  if (!msg.contains("jsonrpc") || msg["jsonrpc"] != "2.0")
    return invalid("`jsonrpc` must be \"2.0\"", id);
  if (!msg.contains("method")) {
    // A reply of the host; this server sends it no requests.
    if (has_id && (msg.contains("result") || msg.contains("error"))) return;
    return invalid("`method` is missing", id);
  }
  if (!msg["method"].is_string()) return invalid("`method` must be a string", id);
  std::string method = msg["method"].get<std::string>();
  json::Value params = msg.contains("params") ? std::move(msg["params"]) : json::Value();

  if (!has_id) {
    if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId"))
      cancel(params["requestId"]);
    return;
  }
  if (!valid_id(msg["id"])) return invalid("`id` must be a string or an integer", nullptr);

  if (method != kToolsCall) {
    // Answered before the next line is read: none of these waits for the service, and an
    // `initialize` must be in place for the requests after it.
    log_request(method, id);
    Reply reply = handle_(method, params);
    if (method == "initialize" && reply) {
      std::lock_guard l(mutex_);
      initialized_ = true;
    }
    write_reply(id, std::move(reply));
    return;
  }
  ToolCall call{id_key(id), id, std::move(params)};
  {
    std::lock_guard l(mutex_);
    // Entered before the call is queued, so a cancel on the very next line finds it.
    in_flight_[call.key] = false;
  }
  if (!concurrent_) return run_tool_call(call);
  start_tool_call(std::move(call));
}

void Session::start_tool_call(ToolCall call) {
  std::unique_lock l(mutex_);
  waiting_.push_back(std::move(call));
  // `idle_` still counts a worker that was notified but has not woken yet. With two idle workers,
  // two queued calls start no thread and a third does.
  if (waiting_.size() > idle_ && workers_.size() < kMaxToolCalls) {
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      if (workers_.empty()) {
        // No thread to be had: answer this one in the reading thread.
        ToolCall now = std::move(waiting_.back());
        // The lock has been held since the push, so the last entry is still this call.
        // run_tool_call takes the mutex itself, hence the unlock before it.
        waiting_.pop_back();
        l.unlock();
        run_tool_call(now);
        return;
      }
      // Else the workers there are take it in its turn.
    }
  }
  cv_.notify_one();
}

void Session::worker() {
  std::unique_lock l(mutex_);
  for (;;) {
    ++idle_;
    // Stopping ends the wait but not the work: the loop goes on until the queue is empty, so
    // queued calls are still answered.
    cv_.wait(l, [this] { return stopping_ || !waiting_.empty(); });
    --idle_;
    if (waiting_.empty()) return;  // stopping, nothing left
    const ToolCall call = std::move(waiting_.front());
    waiting_.pop_front();
    l.unlock();
    run_tool_call(call);
    l.lock();
  }
}

void Session::finish() {
  std::vector<std::thread> workers;
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
    // Taking the threads out under the lock lets the joins run without it; the workers need the
    // mutex to drain the queue.
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& t : workers) t.join();
}

}  // namespace kesp::mcp
