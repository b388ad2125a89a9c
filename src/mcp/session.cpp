#include "mcp/session.hpp"

#include <system_error>
#include <utility>

#include "core/api/envelope.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "mcp/log.hpp"

namespace kesp::mcp {

namespace json = core::json;

namespace {

constexpr std::string_view kTarget = "kesp_mcp::session";

std::string id_key(const json::Value& id) { return json::dump(id, json::Layout::Compact); }

bool valid_id(const json::Value& id) {
  return id.is_string() || id.is_number_integer() || id.is_number_unsigned();
}

}  // namespace

std::string error_line(const json::Value& id, const tools::McpError& e) {
  return core::api::response_json(core::api::RpcResponse::failure(id, e));
}

Session::Session(McpServer& server, LineWriter write, bool concurrent)
    : server_(server), write_(std::move(write)), concurrent_(concurrent) {}

Session::~Session() { finish(); }

bool Session::initialized() const {
  std::lock_guard l(state_mutex_);
  return initialized_;
}

void Session::answer(const json::Value& id, Reply reply) {
  {
    std::lock_guard l(state_mutex_);
    auto it = in_flight_.find(id_key(id));
    if (it != in_flight_.end()) {
      const bool cancelled = it->second;
      in_flight_.erase(it);
      // A cancelled request gets no answer; its work, a service exchange included, has finished.
      if (cancelled) return;
    }
  }
  write_(reply ? core::api::response_json(core::api::RpcResponse::success(id, std::move(*reply)))
               : error_line(id, reply.error()));
}

void Session::run_request(const json::Value& id, std::string method, const json::Value& params) {
  if (log::enabled(log::Level::Debug, kTarget))
    log::write(log::Level::Debug, kTarget, core::text::format("request {} {}", method, id_key(id)));
  answer(id, server_.handle_request(method, params));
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
    if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
      std::lock_guard l(state_mutex_);
      auto it = in_flight_.find(id_key(params["requestId"]));
      if (it != in_flight_.end()) it->second = true;
    }
    return;
  }
  if (!valid_id(msg["id"])) return invalid("`id` must be a string or an integer", nullptr);

  if (method == "initialize") {
    // Answered before the next line is read, so later requests see the host's record.
    Reply reply = server_.handle_request(method, params);
    if (reply) {
      std::lock_guard l(state_mutex_);
      initialized_ = true;
    }
    answer(id, std::move(reply));
    return;
  }
  {
    std::lock_guard l(state_mutex_);
    in_flight_[id_key(id)] = false;
  }
  if (!concurrent_) return run_request(id, std::move(method), params);
  post([this, id, method = std::move(method), params = std::move(params)]() mutable {
    run_request(id, std::move(method), params);
  });
}

void Session::post(std::function<void()> task) {
  std::unique_lock l(pool_mutex_);
  queue_.push_back(std::move(task));
  if (queue_.size() > idle_) {
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      // No thread to be had: answer this one in the reading thread.
      auto t = std::move(queue_.back());
      queue_.pop_back();
      l.unlock();
      t();
      return;
    }
  }
  pool_cv_.notify_one();
}

void Session::worker() {
  std::unique_lock l(pool_mutex_);
  for (;;) {
    ++idle_;
    pool_cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    l.unlock();
    task();
    l.lock();
  }
}

void Session::finish() {
  std::vector<std::thread> workers;
  {
    std::lock_guard l(pool_mutex_);
    stopping_ = true;
    workers.swap(workers_);
  }
  pool_cv_.notify_all();
  for (auto& t : workers) t.join();
}

}  // namespace kesp::mcp
