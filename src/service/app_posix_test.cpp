/*
 * Starts real hosts under the fixture's root directory and checks them from the outside: by
 * questions on the engine channel, the pipe's path on disk, the error a refused start returns and
 * the captured log. A test builds a RunConfig, calls start or run, and stops the host before it
 * looks at what is left behind. Stop and destruction are separate steps here: the stop ends the
 * engine thread, while the pipe's path and the data directory are checked as free after the host
 * object is gone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/json/value.hpp"
#include "service/app.hpp"
#include "service/testing/log_capture.hpp"
#include "service/testing/pipe_dir_posix_test.hpp"

namespace kesp::service::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class AppTest : public testing::PipeDirTest {
 protected:
  AppTest() : PipeDirTest("app") {}

  // data_dir stays unset unless a test asks for it, so hosts that need no stored state cannot meet
  // over the directory's lock.
  RunConfig config(std::string pipe, bool with_data = false) const {
    RunConfig c;
    c.pipe = std::move(pipe);
    if (with_data) c.data_dir = root_ / "data";
    return c;
  }

  // One request straight on the engine channel; nothing when it is never answered.
  static std::optional<core::api::RpcResponse> ask(const EngineSender& sender, std::string method,
                                                   std::chrono::milliseconds wait = 2s) {
    // The callback shares ownership of the promise, so an answer that comes after the wait below
    // has given up still finds a live promise to set.
    auto promise = std::make_shared<std::promise<core::api::RpcResponse>>();
    auto future = promise->get_future();
    RequestMessage m;
    m.request = std::make_unique<core::api::RpcRequest>();
    m.request->jsonrpc = "2.0";
    m.request->id = core::json::Value(1);
    m.request->method = std::move(method);
    m.request->params =
        core::json::Value{{"protocol_version", 1}, {"client_kind", "cli"}, {"client_name", "t"}};
    m.reply = [promise](const core::dispatch::Session&, core::api::RpcResponse r) {
      promise->set_value(std::move(r));
    };
    // A refused send and an answer that is late both give nothing; a caller cannot tell them
    // apart.
    if (!sender.send(EngineMessage(std::move(m)))) return std::nullopt;
    if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }
};

TEST_F(AppTest, AnswersRequestsBeforeTheShutdownAndNoneAfterIt) {
  auto app = start(config("answers"));
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_TRUE(fs::exists(root_ / "pipes" / "answers"));
  auto hello = ask((*app)->engine_sender(), "hello");
  ASSERT_TRUE(hello);
  EXPECT_TRUE(hello->result);

  // Copied before the stop, so the question below goes through a sender the stopped host does not
  // control.
  EngineSender sender = (*app)->engine_sender();
  (*app)->stop();
  EXPECT_FALSE(ask(sender, "hello", 200ms));  // the engine is gone
  app->reset();
  EXPECT_FALSE(fs::exists(root_ / "pipes" / "answers"));
}

TEST_F(AppTest, StartErrorsComeBackAndLeaveNoPipe) {
  fs::create_directories(root_ / "data");
  // Cut-off JSON makes the load of the state fail, which needs a data directory to load from.
  std::ofstream(root_ / "data" / "state.json") << "{ broken";
  auto failed = start(config("broken", true));
  ASSERT_FALSE(failed);
  // A search from the back that starts at position 0 can match only there, so this tests the
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(failed.error().message.rfind("cannot load state: ", 0), 0u) << failed.error().text();
  EXPECT_FALSE(fs::exists(root_ / "pipes" / "broken"));

  auto bad_name = start(config(""));
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message, "invalid pipe name ''");
}

TEST_F(AppTest, SecondHostIsRefusedForThePipeAndForTheDataDirectory) {
  auto first = start(config("first", true));
  ASSERT_TRUE(first) << first.error().text();

  // No data directory here, so the pipe name is the one thing the two hosts can clash over.
  auto same_pipe = start(config("first"));
  ASSERT_FALSE(same_pipe);
  EXPECT_EQ(same_pipe.error().message, "cannot create pipe 'first'");
  ASSERT_EQ(same_pipe.error().causes.size(), 1u);

  // Now the other way round: a new pipe name with the first host's data directory. The refusal
  // must also leave no pipe named `second`.
  auto same_dir = start(config("second", true));
  ASSERT_FALSE(same_dir);
  EXPECT_NE(same_dir.error().message.find("is in use by another kesp-service"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "pipes" / "second"));

  EXPECT_TRUE(ask((*first)->engine_sender(), "hello"));  // the first host is untouched
  (*first)->stop();
  first->reset();
  auto after = start(config("second", true));  // the lock went with the first host
  ASSERT_TRUE(after) << after.error().text();
  (*after)->stop();  // a host left to its destructor lets its engine log into the next test
}

TEST_F(AppTest, ListCachesLiveInTheDataDirectoryElseInMemoryWithAWarning) {
  {
    testing::LogCapture log;
    auto app = start(config("lists", true));
    ASSERT_TRUE(app) << app.error().text();
    EXPECT_TRUE(fs::is_directory(root_ / "data" / "lists"));
    (*app)->stop();  // the engine is done logging before the capture ends
    EXPECT_EQ(log.warnings(), std::vector<std::string>{});
  }
  fs::remove_all(root_ / "data" / "lists");
  // A plain file where the cache directory belongs keeps it from being created; the host must
  // start all the same.
  std::ofstream(root_ / "data" / "lists") << "in the way";
  testing::LogCapture log;
  auto app = start(config("lists", true));
  ASSERT_TRUE(app) << app.error().text();
  EXPECT_TRUE(ask((*app)->engine_sender(), "hello"));
  (*app)->stop();
  const auto warnings = log.warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("filter list cache unavailable: I/O error: ")) << warnings[0];
}

TEST_F(AppTest, RunStopsOnRequestAndFailsWhenTheEngineEnds) {
  auto stop = std::make_shared<StopSignal>();
  stop->notify(StopCause::Requested);  // kept for the wait that comes later
  // The cause is already given, so this call returns without a second thread to stop it.
  auto ok = run(config("run"), stop);
  EXPECT_TRUE(ok) << ok.error().text();

  auto died = std::make_shared<StopSignal>();
  // run blocks until the signal comes, so it gets a thread of its own and the outcome is collected
  // through the future.
  auto outcome = std::async(std::launch::async, [&] { return run(config("died"), died); });
  // Gives the host time to be serving. A notify that came before the wait would not be lost
  // either, since the signal keeps its cause.
  std::this_thread::sleep_for(100ms);
  // The engine is in fact still alive; the test itself gives the cause that start reports when the
  // thread ends.
  died->notify(StopCause::EngineEnded);
  auto failed = outcome.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the engine thread stopped unexpectedly");
}

}  // namespace
}  // namespace kesp::service::app
