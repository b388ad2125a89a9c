/*
 * Plays the service's side of a pipe in memory, so tests can script replies and look at what was
 * sent. connector() gives a callable that opens numbered streams; a stream cuts the written bytes
 * into lines, records each line as a Seen, asks the handler for an answer and queues it for
 * read_some. The service's mutex guards the log, the handler, the refusal text and the counters.
 * The object must already be owned by a shared_ptr when connector() is called, because that uses
 * shared_from_this.
 */
#pragma once

// A stand-in for the service behind the pipe client, for tests: every request line goes to a
// handler that gives the reply line (or none, which closes the connection).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "ipc/client/client.hpp"
#include "mcp/tools/service.hpp"

namespace kesp::mcp::testing {

namespace json = core::json;

// One request line as received; connection is the number its stream was given, counted from 1, and
// params is a default Value when the request carried none.
struct Seen {
  int connection = 0;
  std::string method;
  json::Value params;
  std::string line;
};

class FakeService : public std::enable_shared_from_this<FakeService> {
 public:
  // Gets the request and the connection number; returns the reply line or none to hang up.
  using Handler = std::function<std::optional<std::string>(const json::Value& req, int conn)>;

  explicit FakeService(Handler h = {}) : handler_(std::move(h)) {}

  // The default answers: hello with a HelloResult, everything else {"ok": true, "method": M}.
  static std::optional<std::string> default_reply(const json::Value& req) {
    json::Value result = json::Value::object();
    if (req["method"] == "hello") {
      result = json::parse(R"({"server_version":"0.2.0","protocol_version":1,"enabled":true,)"
                           R"("mcp_write_enabled":true,"mcp_enabled":true,"rule_group":"kesp",)"
                           R"("backend":"memory"})")
                   .value();
    } else {
      result["ok"] = true;
      result["method"] = req["method"];
    }
    return ok(req, result);
  }
  static std::string ok(const json::Value& req, const json::Value& result) {
    json::Value r = json::Value::object();
    r["jsonrpc"] = "2.0";
    r["id"] = req["id"];
    r["result"] = result;
    return json::dump(r);
  }
  static std::string error(const json::Value& req, std::string_view code, std::string_view msg,
                           const json::Value& details = {}) {
    // The text code travels in data.code, while the JSON-RPC code stays -32000 whatever the error.
    json::Value data = json::Value::object();
    data["code"] = std::string(code);
    data["details"] = details;
    json::Value e = json::Value::object();
    e["code"] = -32000;
    e["message"] = std::string(msg);
    e["data"] = data;
    json::Value r = json::Value::object();
    r["jsonrpc"] = "2.0";
    r["id"] = req["id"];
    r["error"] = e;
    return json::dump(r);
  }

  // A connector for ServiceLink; `refuse` makes every open fail with that text.
  tools::Connector connector() {
    // The connector and the streams it opens share ownership, so the service lives on even if the
    // test drops its own pointer first.
    auto self = shared_from_this();
    return [self](std::string_view pipe) -> std::expected<ipc::Client, ipc::ConnectError> {
      int conn = 0;
      {
        std::lock_guard l(self->mutex_);
        // Noted before the refusal check, so refused attempts are listed too, though they use up
        // no connection number.
        self->pipes_.emplace_back(pipe);
        if (self->refuse_)
          return std::unexpected(ipc::ConnectError{std::string(pipe), *self->refuse_});
        conn = ++self->connections_;
      }
      // Built after the lock is released, because Stream's constructor takes the same
      // non-recursive mutex.
      return ipc::Client(std::make_unique<Stream>(self, conn));
    };
  }

  void refuse(std::optional<std::string> text) {
    std::lock_guard l(mutex_);
    refuse_ = std::move(text);
  }
  void set_handler(Handler h) {
    std::lock_guard l(mutex_);
    handler_ = std::move(h);
  }
  std::vector<Seen> seen() {
    std::lock_guard l(mutex_);
    return seen_;
  }
  // Requests other than hello.
  std::vector<Seen> calls() {
    std::vector<Seen> out;
    for (auto& s : seen())
      if (s.method != "hello") out.push_back(s);
    return out;
  }
  int connections() {
    std::lock_guard l(mutex_);
    return connections_;
  }
  int open_streams() {
    std::lock_guard l(mutex_);
    return open_;
  }

 private:
  class Stream final : public ipc::PipeStream {
   public:
    Stream(std::shared_ptr<FakeService> svc, int conn) : svc_(std::move(svc)), conn_(conn) {
      std::lock_guard l(svc_->mutex_);
      ++svc_->open_;
    }
    ~Stream() override {
      std::lock_guard l(svc_->mutex_);
      --svc_->open_;
    }
    std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
      // Never waits: with nothing queued it returns 0 at once. A reply longer than buf is handed
      // out over several reads.
      if (out_.empty()) return 0;
      const std::size_t n = std::min(buf.size(), out_.size());
      std::copy_n(out_.begin(), n, buf.begin());
      out_.erase(0, n);
      return n;
    }
    std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
      if (closed_) return std::unexpected(std::string("Broken pipe (os error 32)"));
      in_.append(buf.data(), buf.size());
      // One write may carry several lines or part of one; an unfinished line stays in in_ until a
      // later write brings its newline.
      for (std::size_t lf; (lf = in_.find('\n')) != std::string::npos;) {
        std::string line = in_.substr(0, lf);
        in_.erase(0, lf + 1);
        json::Value req = json::parse(line).value();
        Handler h;
        {
          std::lock_guard l(svc_->mutex_);
          svc_->seen_.push_back(Seen{conn_, req["method"].get<std::string>(),
                                     req.contains("params") ? req["params"] : json::Value(), line});
          // The handler is copied under the lock and called outside it, so it may itself call
          // seen() or set_handler() without a deadlock. Its own request is already in the log by
          // then.
          h = svc_->handler_;
        }
        auto reply = h ? h(req, conn_) : default_reply(req);
        if (!reply) {
          // Takes effect on the next write; this one still reports its full size, and replies
          // queued earlier can still be read.
          closed_ = true;
        } else {
          out_ += *reply + "\n";
        }
      }
      return buf.size();
    }
    std::expected<void, std::string> flush() override { return {}; }

   private:
    std::shared_ptr<FakeService> svc_;
    int conn_;
    std::string in_;
    std::string out_;
    bool closed_ = false;
  };

  std::mutex mutex_;
  Handler handler_;
  std::vector<Seen> seen_;
  std::vector<std::string> pipes_;
  std::optional<std::string> refuse_;
  int connections_ = 0;
  int open_ = 0;
};

}  // namespace kesp::mcp::testing
