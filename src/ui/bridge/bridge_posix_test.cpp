// The bridge against a scripted service on a real Unix socket.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "ipc/client/testing/pipe_dir_posix.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/bridge/step_queue.hpp"
#include "ui/bridge/testing/scripted_server_posix.hpp"

namespace kesp::ui::bridge {
namespace {

namespace api = core::api;
namespace json = core::json;

using ipc::testing::PipeDir;
using testing::Answer;
using testing::error_line;
using testing::kHelloResult;
using testing::result_line;
using testing::ScriptedServer;
using namespace std::chrono_literals;

// The exact first line of a connection. It takes id 1, so the first real call on a connection has
// id 2, which is the id the scripts below look for when they delay or break a reply.
const std::string kHelloLine =
    R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,)"
    R"("client_kind":"gui","client_name":"kesp-ui"}})";

// Built from a default StatusResult, so a test can compare the decoded reply with StatusResult{}.
std::string status_json() { return json::to_text(api::StatusResult{}); }

// hello and status as the service answers them; {"ok":true} to everything else.
Answer standard(const json::Value& request) {
  // The id is echoed because the client rejects a reply whose id differs from its request.
  const auto& id = request["id"];
  const std::string method = request.value("method", "");
  if (method == "hello") return Answer::line(result_line(id, kHelloResult));
  if (method == "status") return Answer::line(result_line(id, status_json()));
  return Answer::line(result_line(id, R"({"ok":true})"));
}

// The member order matters, since members are destroyed in reverse. The bridge goes first: its
// destructor waits for the call in progress, which still needs the server, and posts cancelled
// results into the queue. The server in turn is built from a path in dir, so dir must come before
// it.
struct Fixture {
  // The script receives each request and the index of its connection, counted from 0. Creating the
  // bridge only starts the worker; nothing connects until the first call is launched.
  explicit Fixture(testing::Script script, BridgeOptions options = {})
      : server(dir.path("p"), std::move(script)) {
    auto created = Bridge::create("p", queue.poster(), std::move(options));
    EXPECT_TRUE(created) << created.error();
    if (created) bridge = std::move(*created);
  }

  // Launches a status call and hands back its result, with the test thread in the role of the UI
  // thread that runs the queued steps.
  CallResult<api::StatusResult> status() {
    return await_call<api::StatusResult>(
        queue, [&](Completion<api::StatusResult> done) { bridge->call_status(std::move(done)); });
  }
  CallResult<json::Value> value(const std::string& method) {
    return await_call<json::Value>(queue, [&](Completion<json::Value> done) {
      bridge->call_value(method, json::Value::object(), std::move(done));
    });
  }

  PipeDir dir;
  StepQueue queue;
  ScriptedServer server;
  std::shared_ptr<Bridge> bridge;
};

TEST(BridgeSocket, FirstCallSaysHelloAndLaterCallsReuseTheConnection) {
  Fixture f([](const json::Value& r, int) { return standard(r); });
  ASSERT_TRUE(f.server.ok());
  // The version is unknown here because the worker connects lazily, on the first call.
  EXPECT_EQ(f.bridge->server_version(), std::nullopt);
  auto first = f.status();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, api::StatusResult{});
  EXPECT_EQ(f.bridge->server_version(), "9.9.9-test");
  auto second = f.value("profile.release");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(json::dump(*second), R"({"ok":true})");
  // One inner list for each connection, holding its request lines in order. A single inner list
  // with ids 1, 2 and 3 proves that both calls shared one connection and one hello.
  const std::vector<std::vector<std::string>> expected = {{
      kHelloLine,
      R"({"jsonrpc":"2.0","id":2,"method":"status","params":{}})",
      R"({"jsonrpc":"2.0","id":3,"method":"profile.release","params":{}})",
  }};
  EXPECT_EQ(f.server.lines(), expected);
}

TEST(BridgeSocket, BackToBackCallsReachTheServiceOneAfterTheOther) {
  Fixture f([](const json::Value& r, int) {
    Answer a = standard(r);
    // Id 2 is the first status call, as hello took id 1. Holding its reply back leaves time for
    // the second request to show up early if the worker did not wait for the reply.
    if (r["id"] == 2) a.delay = 300ms;  // the second request could arrive meanwhile
    return a;
  });
  std::vector<int> order;
  auto receiver = std::make_shared<int>(0);
  f.bridge->call_status({receiver, [&](CallResult<api::StatusResult> r) {
                           EXPECT_TRUE(r);
                           order.push_back(1);
                         }});
  f.bridge->call_status({receiver, [&](CallResult<api::StatusResult> r) {
                           EXPECT_TRUE(r);
                           order.push_back(2);
                         }});
  while (order.size() < 2) ASSERT_TRUE(f.queue.run_one(10s));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(f.server.overlap_seen());
  ASSERT_EQ(f.server.lines().size(), 1u);
  // Three lines: the hello and the two status calls.
  EXPECT_EQ(f.server.lines()[0].size(), 3u);
}

TEST(BridgeSocket, ServiceErrorsKeepTheirCodeAndDetailsAndTheConnection) {
  struct Case {
    const char* details;
  };
  // The details must come through unchanged whatever their JSON shape. The second case has a key
  // named `transport`, which must not make a service's answer count as a break of the pipe.
  for (const Case c : {Case{R"({"revision":4,"current":5})"}, Case{R"({"transport":false})"},
                       Case{R"("just a text")"}}) {
    SCOPED_TRACE(c.details);
    Fixture f([&](const json::Value& r, int) {
      if (r.value("method", "") == "wildcards.update") {
        return Answer::line(error_line(r["id"], "E_CONFLICT", "stale revision", c.details));
      }
      return standard(r);
    });
    auto failed = await_call<api::WildcardView>(f.queue, [&](Completion<api::WildcardView> done) {
      f.bridge->call_wildcards_update(api::WildcardUpdateParams{}, std::move(done));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "E_CONFLICT");
    EXPECT_EQ(failed.error().message, "stale revision");
    EXPECT_EQ(failed.error().details, *json::parse(c.details));
    EXPECT_FALSE(failed.error().unavailable);
    // An error sent by the service leaves the stream in step, so exchange() keeps the client. This
    // call goes out on the same connection as its third line, after the hello and the failed
    // update.
    ASSERT_TRUE(f.status());
    ASSERT_EQ(f.server.lines().size(), 1u);  // no second connection, no second hello
    EXPECT_EQ(f.server.lines()[0].size(), 3u);
  }
}

TEST(BridgeSocket, BreaksOfThePipeAreUnavailableAndTheNextCallConnectsAgain) {
  struct Case {
    const char* name;
    Answer answer;
    std::string message;
  };
  // Three ways to lose the place in the stream: a reply cut off halfway, a close with no reply at
  // all, and a complete reply with id 7 where id 2 was asked. Each makes exchange() drop the
  // client.
  const std::vector<Case> cases = {
      {"close in mid-reply", Answer::broken(R"({"jsonrpc":"2.0","id":2,"res)"),
       "connection to kesp service failed: connection closed in the middle of a message"},
      {"close before replying", Answer::broken(""), "kesp service closed the connection"},
      {"reply to another request", Answer::line(result_line(json::Value(7), R"({"ok":true})")),
       "response id does not match request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f([&](const json::Value& r, int connection) {
      // Ids start again at 1 on a new connection, so the retried status call has id 2 as well.
      // Without the check on the connection index it would be broken too.
      if (connection == 0 && r["id"] == 2) return c.answer;
      return standard(r);
    });
    auto broken = f.status();
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), CallError::unavailable_error(c.message));
    auto next = f.status();
    ASSERT_TRUE(next) << next.error().message;
    const auto lines = f.server.lines();
    // The second connection carries its own hello and then the status call that succeeded.
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(lines[1][0], kHelloLine);
  }
}

TEST(BridgeSocket, HelloRefusedKeepsTheServicesCodeAndTheNextCallTriesAgain) {
  Fixture f([](const json::Value& r, int connection) {
    // Only the first connection is refused. connect() returns before it stores the client, so the
    // next call finds none and opens a second connection.
    if (connection == 0) {
      return Answer::line(
          error_line(r["id"], "E_PROTOCOL", "unsupported protocol_version 1", "null"));
    }
    return standard(r);
  });
  auto refused = f.status();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "E_PROTOCOL");
  EXPECT_EQ(refused.error().message, "unsupported protocol_version 1");
  EXPECT_FALSE(refused.error().unavailable);
  // The version is published only after a successful hello, so a refusal leaves it unset.
  EXPECT_EQ(f.bridge->server_version(), std::nullopt);
  ASSERT_TRUE(f.status());
  EXPECT_EQ(f.server.lines().size(), 2u);
}

TEST(BridgeSocket, AReplyThatDoesNotReadFailsTheCallAndKeepsTheConnection) {
  Fixture f([](const json::Value& r, int) {
    if (r["id"] == 2) {
      // The line is a well-formed response with the right id, so the client accepts it. The
      // missing field is noticed only when the completion's wrapper reads the result as a
      // StatusResult, after exchange() has returned, and so the connection is not touched.
      auto result = *json::parse(status_json());
      result.erase("counts");
      return Answer::line(result_line(r["id"], json::dump(result)));
    }
    return standard(r);
  });
  auto failed = f.status();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CallError::internal("missing field `counts`"));
  ASSERT_TRUE(f.status());
  ASSERT_EQ(f.server.lines().size(), 1u);
}

TEST(BridgeSocket, ALineThatIsNoResponseFailsTheCallAndKeepsTheConnection) {
  Fixture f([](const json::Value& r, int) {
    // A whole line was read, only without an id, so where the next reply starts is still known.
    // Unlike a reply with a wrong id, this must not cost the connection.
    if (r["id"] == 2) return Answer::line(R"({"jsonrpc":"2.0","result":{}})");
    return standard(r);
  });
  auto failed = f.status();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "E_INTERNAL");
  // Only the start of the message is compared, which leaves the rest of the parser's text open.
  EXPECT_TRUE(failed.error().message.starts_with("JSON error: missing field `id`"))
      << failed.error().message;
  EXPECT_FALSE(failed.error().unavailable);
  ASSERT_TRUE(f.status());
  ASSERT_EQ(f.server.lines().size(), 1u);
}

TEST(BridgeSocket, AReceiverThatIsGoneGetsNothingButItsReplyIsStillRead) {
  Fixture f([](const json::Value& r, int) {
    Answer a = standard(r);
    // The delay keeps the reply from arriving before the receiver has been released below.
    if (r["id"] == 2) a.delay = 200ms;
    return a;
  });
  bool ran = false;
  auto receiver = std::make_shared<int>(0);
  f.bridge->call_status({receiver, [&](CallResult<api::StatusResult>) { ran = true; }});
  // The completion holds only a weak pointer, so this ends the receiver's life while the call is
  // still queued or running.
  receiver.reset();
  auto next = f.value("monitor.clear");  // answered with its own id: the pipe stayed in step
  ASSERT_TRUE(next) << next.error().message;
  // Runs whatever is still posted, so that `ran` staying false cannot be due to a step left
  // waiting in the queue.
  f.queue.run_ready();
  EXPECT_FALSE(ran);
  ASSERT_EQ(f.server.lines().size(), 1u);
  // The status request was sent although nobody was waiting for it: hello, status, monitor.clear.
  EXPECT_EQ(f.server.lines()[0].size(), 3u);
}

TEST(BridgeSocket, ParamsThatCannotBeWrittenSendNothing) {
  Fixture f([](const json::Value& r, int) { return standard(r); });
  auto failed = await_call<json::Value>(f.queue, [&](Completion<json::Value> done) {
    // Calls launch() directly to pass a failed conversion in place of params. exchange() checks
    // the params before it looks for a client, so the failure comes back without any connection
    // being opened.
    f.bridge->launch<json::Value>("rules.create", json::fail("cannot write the params"),
                                  std::move(done));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CallError::internal("cannot write the params"));
  EXPECT_TRUE(f.server.lines().empty());  // not even connected
  ASSERT_TRUE(f.status());
  ASSERT_TRUE(f.status());
  // The same failure again, now with a connection open: it must neither write a line nor use up an
  // id.
  auto again = await_call<json::Value>(f.queue, [&](Completion<json::Value> done) {
    f.bridge->launch<json::Value>("rules.create", json::fail("cannot write the params"),
                                  std::move(done));
  });
  EXPECT_FALSE(again);
  ASSERT_TRUE(f.status());
  const auto lines = f.server.lines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 4u);
  // Hello took id 1 and the two status calls 2 and 3, so id 4 here shows that the failed launch in
  // between left no gap.
  EXPECT_EQ(lines[0][3], R"({"jsonrpc":"2.0","id":4,"method":"status","params":{}})");
}

TEST(BridgeSocket, AServiceThatNeverAnswersFailsTheCallAtTheLimitAndIsLeft) {
  BridgeOptions options;
  // Much shorter than the default of 30 s, to keep the test quick; the limit also appears in the
  // expected message.
  options.exchange_limit = 1s;
  Fixture f(
      [](const json::Value& r, int connection) {
        if (connection == 0 && r["id"] == 2) return Answer::never();
        return standard(r);
      },
      options);
  const auto t0 = std::chrono::steady_clock::now();
  auto late = f.status();
  const auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), CallError::unavailable_error("kesp service did not answer within 1 s"));
  // The call must wait out the full limit before it gives up. There is no upper bound, so a slow
  // machine does not fail the test.
  EXPECT_GE(waited, 1s);
  auto next = f.status();
  ASSERT_TRUE(next) << next.error().message;
  const auto lines = f.server.lines();
  // The silent connection was dropped, so a reply that came late could not be taken for the answer
  // to the next call.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1][0], kHelloLine);
}

// connect() sets the exchange limit before it sends the hello, so a service that accepts the
// connection and then stays silent cannot block the worker for good.
TEST(BridgeSocket, AHelloThatNeverComesIsBoundedToo) {
  BridgeOptions options;
  options.exchange_limit = 500ms;
  Fixture f(
      [](const json::Value& r, int connection) {
        if (connection == 0) return Answer::never();
        return standard(r);
      },
      options);
  auto late = f.status();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(),
            CallError::unavailable_error("kesp service did not answer within 500 ms"));
  EXPECT_EQ(f.bridge->server_version(), std::nullopt);
  EXPECT_TRUE(f.status());
}

// No server is started here, so opening the pipe itself fails. The message must carry both the
// pipe name given to create() and the system's own text.
TEST(BridgeSocket, NoServiceIsUnavailableWithThePipeNameAndTheSystemText) {
  PipeDir dir;
  StepQueue queue;
  auto bridge = Bridge::create("nobody-here", queue.poster());
  ASSERT_TRUE(bridge);
  auto r = await_call<api::StatusResult>(
      queue, [&](Completion<api::StatusResult> done) { (*bridge)->call_status(std::move(done)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CallError::unavailable_error(
                           "kesp service is not reachable on pipe 'nobody-here': No such file or "
                           "directory (os error 2)"));
}

// Reads the thread names from Linux's /proc, which has one directory per thread with the name in
// its `comm` file. The kernel keeps at most 15 characters of a name; "kesp-ui-ipc" has 11 and is
// stored whole.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    // Skips the "." and ".." entries, which are not threads.
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    // getline drops the newline that ends `comm`, which the exact comparison needs. If the thread
    // has ended since it was listed, the name stays empty and matches nothing.
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(d);
  return names;
}

TEST(BridgeSocket, OneWorkerThreadNamedKespUiIpcWhileTheBridgeLives) {
  auto count = [] {
    const auto names = thread_names();
    return std::count(names.begin(), names.end(), "kesp-ui-ipc");
  };
  {
    Fixture f([](const json::Value& r, int) { return standard(r); });
    // The worker names itself before it takes its first task, so once a call has completed the
    // name is sure to be set.
    ASSERT_TRUE(f.status());
    EXPECT_EQ(count(), 1);
    // An empty completion has neither receiver nor step: the calls run and their results are
    // dropped. Several launches must not start further threads.
    for (int i = 0; i < 3; ++i) f.bridge->call_status({});
    ASSERT_TRUE(f.status());
    EXPECT_EQ(count(), 1);
  }
  // The fixture's end destroyed the bridge, which joins the worker, so no waiting is needed before
  // this count.
  EXPECT_EQ(count(), 0);
}

TEST(BridgeSocket, DestroyingTheBridgeFinishesTheCallInProgressAndCancelsTheRest) {
  Fixture f([](const json::Value& r, int) {
    Answer a = standard(r);
    // Keeps the first call in progress while the bridge is destroyed.
    if (r["id"] == 2) a.delay = 300ms;
    return a;
  });
  auto receiver = std::make_shared<int>(0);
  std::vector<CallResult<json::Value>> results;
  auto record = [&](CallResult<json::Value> r) { results.push_back(std::move(r)); };
  f.bridge->call_value("monitor.clear", json::Value::object(), {receiver, record});
  f.bridge->call_value("profile.release", json::Value::object(), {receiver, record});
  f.bridge->call_value("guard.set", json::Value::object(), {receiver, record});
  // Without this wait the worker might not have taken the first call off the queue yet, and the
  // destructor would cancel it along with the other two.
  ASSERT_TRUE(f.server.wait_for_lines(2));  // hello and the first call
  // The fixture holds the only reference, so the destructor runs here. It empties the queue, joins
  // the worker, which posts the first result, and then posts the two cancellations in launch
  // order.
  f.bridge.reset();
  // The destructor only posts the results; the steps run here, while the receiver is still alive.
  f.queue.run_ready();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[1].error(), CallError::internal("call 'profile.release' was cancelled: the "
                                                    "service bridge shut down"));
  EXPECT_EQ(results[2].error(),
            CallError::internal("call 'guard.set' was cancelled: the service bridge shut down"));
  // Only the hello and monitor.clear were written; the cancelled calls never reached the service.
  EXPECT_EQ(f.server.lines()[0].size(), 2u);
}

// The UI side reads the version while the worker replaces it at each connect (TSan watches).
TEST(BridgeSocket, ServerVersionIsReadWithoutWaitingForTheWorker) {
  Fixture f([](const json::Value& r, int) {
    // Closing on each status call forces a new connection, and so a new hello, for every one of
    // the 20 calls.
    if (r.value("method", "") == "status") return Answer::broken("");
    return standard(r);
  });
  auto receiver = std::make_shared<int>(0);
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) {
    f.bridge->call_status({receiver, [&](CallResult<api::StatusResult> r) {
                             EXPECT_FALSE(r);
                             ++done;
                           }});
  }
  int reads = 0;
  while (done < 20) {
    // Empty until the first hello succeeds. After that the text stays the same, because each hello
    // reports the same version.
    if (auto v = f.bridge->server_version()) {
      EXPECT_EQ(*v, "9.9.9-test");
    }
    ++reads;
    // The completions run on this thread. The short wait brings the loop back quickly to read the
    // version again while the worker is reconnecting.
    f.queue.run_one(1ms);
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(f.server.lines().size(), 20u);  // every call connected anew
}

TEST(BridgeSocket, ServerVersionFollowsTheLatestHello) {
  Fixture f([](const json::Value& r, int connection) {
    // Only the second connection's hello reports another version, as after a service upgrade.
    if (r.value("method", "") == "hello" && connection == 1) {
      auto result = *json::parse(kHelloResult);
      result["server_version"] = "10.0.0";
      return Answer::line(result_line(r["id"], json::dump(result)));
    }
    // Breaks the first connection on its first call, so that the next call has to say hello again.
    if (connection == 0 && r["id"] == 2) return Answer::broken("");
    return standard(r);
  });
  EXPECT_FALSE(f.status());
  EXPECT_EQ(f.bridge->server_version(), "9.9.9-test");  // kept after the connection broke
  // This call connects anew, and its hello swaps the published pointer to the new text before the
  // call itself is sent.
  EXPECT_TRUE(f.status());
  EXPECT_EQ(f.bridge->server_version(), "10.0.0");
}

}  // namespace
}  // namespace kesp::ui::bridge
