#pragma once

// Test support: a service stand-in on a Unix socket that records every request line and answers
// as a script says: a canned line (maybe late), never, or half a line and a hang-up.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::ui::bridge::testing {

struct Answer {
  enum class Kind : std::uint8_t { Line, Never, Broken };
  Kind kind = Kind::Line;
  std::string text;  // the reply line without its LF, or what is sent before hanging up
  std::chrono::milliseconds delay{0};

  static Answer line(std::string text, std::chrono::milliseconds delay = {}) {
    return {Kind::Line, std::move(text), delay};
  }
  static Answer never() { return {Kind::Never, {}, {}}; }
  static Answer broken(std::string partial) { return {Kind::Broken, std::move(partial), {}}; }
};

// The request as read, and the number of the connection it came on (from 0).
using Script = std::function<Answer(const core::json::Value& request, int connection)>;

inline std::string result_line(const core::json::Value& id, const std::string& result_json) {
  return R"({"jsonrpc":"2.0","id":)" + core::json::dump(id) + R"(,"result":)" + result_json + "}";
}

inline std::string error_line(const core::json::Value& id, const std::string& code,
                              const std::string& message, const std::string& details_json) {
  return R"({"jsonrpc":"2.0","id":)" + core::json::dump(id) +
         R"(,"error":{"code":-32000,"message":")" + message + R"(","data":{"code":")" + code +
         R"(","details":)" + details_json + "}}}";
}

inline const std::string kHelloResult =
    R"({"server_version":"9.9.9-test","protocol_version":1,"enabled":true,)"
    R"("mcp_write_enabled":false,"mcp_enabled":true,"rule_group":"kesp","backend":"memory"})";

class ScriptedServer {
 public:
  ScriptedServer(const std::string& path, Script script) : script_(std::move(script)) {
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof(addr.sun_path) - 1));
    ok_ = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_, 8) == 0 && ::pipe(stop_) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) {
      (void)::write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {listen_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }

  // Every request line so far, one list per connection.
  std::vector<std::vector<std::string>> lines() const {
    std::lock_guard l(mutex_);
    return lines_;
  }
  // Waits until `n` request lines have arrived over all connections.
  bool wait_for_lines(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(mutex_);
    return changed_.wait_for(l, limit, [&] { return total_ >= n; });
  }
  // Whether a request had already been written when an answer held back was sent.
  bool overlap_seen() const {
    std::lock_guard l(mutex_);
    return overlap_;
  }

 private:
  // False when the test is over.
  bool wait_readable(int fd) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      const int rc = ::poll(p, 2, -1);
      if (rc < 0) continue;
      if (p[1].revents != 0) return false;
      if (p[0].revents != 0) return true;
    }
  }

  void serve() {
    for (int connection = 0;; ++connection) {
      if (!wait_readable(listen_)) return;
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard l(mutex_);
        lines_.emplace_back();
      }
      const bool go_on = talk(fd, connection);
      ::close(fd);
      if (!go_on) return;
    }
  }

  // One connection until the client hangs up (true) or the test ends (false).
  bool talk(int fd, int connection) {
    std::string buffer;
    for (;;) {
      const auto lf = buffer.find('\n');
      if (lf == std::string::npos) {
        if (!wait_readable(fd)) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = buffer.substr(0, lf);
      buffer.erase(0, lf + 1);
      {
        std::lock_guard l(mutex_);
        lines_.back().push_back(line);
        ++total_;
      }
      changed_.notify_all();
      auto request = core::json::parse(line);
      const Answer answer = script_(request ? *request : core::json::Value(), connection);
      switch (answer.kind) {
        case Answer::Kind::Never:
          break;
        case Answer::Kind::Broken:
          send_all(fd, answer.text);
          return true;
        case Answer::Kind::Line: {
          if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
          char peek = 0;
          if (!buffer.empty() || ::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
            std::lock_guard l(mutex_);
            overlap_ = true;
          }
          send_all(fd, answer.text + "\n");
          break;
        }
      }
    }
  }

  static void send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }

  Script script_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  bool ok_ = false;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<std::string>> lines_;
  std::size_t total_ = 0;
  bool overlap_ = false;
};

}  // namespace kesp::ui::bridge::testing
