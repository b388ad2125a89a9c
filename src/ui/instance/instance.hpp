// kesp-ui runs once per user and service pipe. The first start creates the instance pipe and
// serves it; a later one finds the name taken and asks the running program, in one line, to show
// its main window (on a page, optionally), then ends. Here the instance pipe is a Unix socket
// "kesp-ui-<pipe>-<user>" in the folder where this process's sockets go.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ui/args/page.hpp"

namespace kesp::ui::instance {

inline constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// A line the server never takes more of: a longer message is dropped unread.
inline constexpr std::size_t kMaxLineBytes = 4096;
// A client has this long from its connection to send its line.
inline constexpr std::chrono::milliseconds kClientTime{2000};
// The hand-over to a running instance: this many opens, this far apart.
inline constexpr int kNotifyAttempts = 20;
inline constexpr std::chrono::milliseconds kNotifyPause{50};
// A failed wait for the next client is tried again after this.
inline constexpr std::chrono::milliseconds kAcceptRetry{200};

// ---- names and messages

// Appends `text` with every character but an ASCII letter, digit or '-' as one '_'.
void sanitize_name_part(std::string_view text, std::string& out);

// "\\.\pipe\kesp-ui-{pipe}-{user}", both parts sanitised; `user` none gives "user".
[[nodiscard]] std::string pipe_name_for(std::string_view service_pipe,
                                        std::optional<std::string_view> user);
// With the user of USERNAME ("user" when it is unset or not valid Unicode; empty stays empty).
[[nodiscard]] std::string pipe_name(std::string_view service_pipe);

// What a running instance is asked: show the main window, on this page when there is one.
struct ShowRequest {
  std::optional<Page> page;
  friend bool operator==(const ShowRequest&, const ShowRequest&) = default;
};

// "show" and a line feed, or "show {page}" and a line feed.
[[nodiscard]] std::string show_message(std::optional<Page> page);
// The request a line holds, if any: trimmed, "show" in lower case, then nothing or a space and a
// page name in any ASCII case (an unknown name or more words: a request without a page).
[[nodiscard]] std::optional<ShowRequest> parse_show(std::string_view line);

// ---- the request channel

// Show requests from the server's thread to the UI thread; neither side ever waits.
class ShowChannel {
 public:
  void send(ShowRequest request);
  // The oldest request queued, if any.
  [[nodiscard]] std::optional<ShowRequest> try_take();
  // Empties the queue; the newest request, if there was any (the tick acts on the last only).
  [[nodiscard]] std::optional<ShowRequest> take_last();

 private:
  std::mutex mutex_;
  std::deque<ShowRequest> queue_;
};

// ---- reading one client's line

// Collects bytes up to and including the first line feed.
class LineCollector {
 public:
  enum class State : unsigned char { More, Complete, TooLong };
  // Takes the next bytes; Complete once a line feed arrived (later bytes are ignored), TooLong
  // once more than kMaxLineBytes came without one.
  State feed(std::string_view bytes);
  // The end of the input: what came is the line, unless it was too long.
  State finish();
  [[nodiscard]] State state() const { return state_; }
  [[nodiscard]] const std::string& line() const { return line_; }

 private:
  std::string line_;
  State state_ = State::More;
};

// What a finished line gives: the request of a complete, valid UTF-8 line.
[[nodiscard]] std::optional<ShowRequest> request_of(const LineCollector& line);

// ---- the server and the client

// The first instance of the pipe, made but not yet served.
class Listener {
 public:
  virtual ~Listener() = default;
};

// Why the first instance could not be made: `taken` when another instance holds the name (here a
// live listener, or one this user may not reach), else any other failure.
struct CreateFailure {
  bool taken = false;
  std::string text;
};

// Creates the first instance of `instance_pipe` (a full "\\.\pipe\..." name).
[[nodiscard]] std::expected<std::unique_ptr<Listener>, CreateFailure> create_first(
    std::string_view instance_pipe);

// Serves the pipe on a thread of its own ("kesp-ui-ipc") until it is destroyed: each client's
// line, read within 2 seconds, becomes a request on `channel`. A client of another user is
// dropped unread.
class Server {
 public:
  virtual ~Server() = default;
};

[[nodiscard]] std::unique_ptr<Server> serve(std::unique_ptr<Listener> listener,
                                            std::shared_ptr<ShowChannel> channel);

// Hands a request to the running instance: up to 20 opens 50 ms apart (the last error kept),
// then the whole message written once to a server of this program's own user. Waits for no
// answer.
[[nodiscard]] std::expected<void, std::string> notify_running(std::string_view instance_pipe,
                                                              std::optional<Page> page);

// ---- the start check

struct StartRequest {
  bool background = false;
  std::optional<Page> page;  // for a show start
};

struct ClaimPorts {
  std::function<std::expected<std::unique_ptr<Listener>, CreateFailure>(std::string_view)> create =
      create_first;
  std::function<std::expected<void, std::string>(std::string_view, std::optional<Page>)> notify =
      notify_running;
  std::function<std::unique_ptr<Server>(std::unique_ptr<Listener>, std::shared_ptr<ShowChannel>)>
      serve = instance::serve;
};

struct Claim {
  enum class Kind : unsigned char {
    First,     // this process serves the pipe: `receiver` and `server` are set
    Exit,      // another instance runs and took the request (or a background start): end with 0
    RunAlone,  // start without a receiver; `warning` is the line for standard error
  };
  Kind kind = Kind::RunAlone;
  std::shared_ptr<ShowChannel> receiver;
  std::unique_ptr<Server> server;
  std::string warning;
};

// The start check. A taken name ends a background start quietly and hands a show start to the
// running instance ("kesp-ui: single-instance check failed ({}); starting anyway" when that
// fails); any other failure to create the pipe starts this process alone, a background one
// too ("kesp-ui: cannot create the instance pipe ({}); starting anyway").
[[nodiscard]] Claim claim(std::string_view service_pipe, const StartRequest& request,
                          const ClaimPorts& ports = {});

}  // namespace kesp::ui::instance
