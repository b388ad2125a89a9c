/*
 * Drives the engine loop against a harness engine, with job hooks, injected faults and a captured
 * log to observe it. The first tests call handle_message and tick_work directly; the later ones
 * fill a channel and let serve run until a ShutdownMessage arrives or the last sender is gone.
 * Most of those queue their messages first and run serve on the test's own thread, which fixes the
 * order of events. The last one puts serve on a second thread and holds a save open, to look at
 * the replies given meanwhile.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/api/envelope.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/reader.hpp"
#include "service/engine_thread.hpp"
#include "service/testing/log_capture.hpp"

namespace kesp::service::app {
namespace {

using namespace std::chrono_literals;
using core::Status;
using core::api::ErrorCode;
using core::engine::Engine;
using FileKind = FileChange::Kind;

core::api::KespError boom(std::string text) {
  return core::api::KespError(ErrorCode::Internal, std::move(text));
}

core::lists::ListJob list_job(std::string id) {
  core::lists::ListJob job;
  // Built before the next line moves `id` away.
  job.url = "https://lists.example/" + id;
  job.id = std::move(id);
  return job;
}

core::lists::HashResult hash_result(std::string path) {
  core::lists::HashResult r;
  r.path = std::move(path);
  return r;
}

// The order of the members matters when a test ends: the engine is destroyed before the harness it
// was started from, and the log capture outlives both, so late log lines still land in it.
class EngineLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = harness_.start();
    // A fatal failure here keeps the test body from running, so engine() can dereference without a
    // check.
    ASSERT_TRUE(started) << started.error().message;
    engine_.emplace(std::move(*started));
  }
  Engine& engine() { return *engine_; }

  testing::LogCapture log_;
  core::engine::testing::EngineHarness harness_;
  std::optional<Engine> engine_;
  std::vector<std::string> calls_;
};

TEST(FileChangeText, IsTheVariantAndTheQuotedPath) {
  // The path is quoted with backslashes and quotes escaped: C:\Tools\a.exe is shown with each
  // backslash doubled.
  EXPECT_EQ((FileChange{FileKind::Created, "C:\\Tools\\a.exe"}).debug_text(),
            "Created(\"C:\\\\Tools\\\\a.exe\")");
  EXPECT_EQ((FileChange{FileKind::Removed, "a\"b"}).debug_text(), "Removed(\"a\\\"b\")");
}

TEST_F(EngineLoopTest, EachRunOfOneKindIsOneBatchInOrderAndAFailureDoesNotStopTheBatch) {
  auto joined = [](std::span<const std::string> paths) {
    std::string out;
    for (const auto& p : paths) out += (out.empty() ? "" : " ") + p;
    return out;
  };
  // The hook returns one result for each path, in the order of the paths, and the loop pairs them
  // up again for its log lines. Here a.exe yields 2 rules, bad.exe an error and other files 0.
  engine().jobs.on_new_files = [&](Engine&, std::span<const std::string> paths) {
    calls_.push_back("new " + joined(paths));
    std::vector<core::Result<std::size_t>> out;
    for (const auto& path : paths) {
      if (path.ends_with("a.exe")) {
        out.emplace_back(2);
      } else if (path.ends_with("bad.exe")) {
        out.emplace_back(core::err(boom("cannot read")));
      } else {
        out.emplace_back(0);
      }
    }
    return out;
  };
  engine().jobs.on_files_removed = [&](Engine&, std::span<const std::string> paths) {
    calls_.push_back("removed " + joined(paths));
    std::vector<Status> out;
    for (const auto& path : paths)
      out.push_back(path.ends_with("gone.exe") ? Status(core::err(boom("no such rule")))
                                               : Status());
    return out;
  };
  // Created, Removed, Created, Created, Removed: only neighbours of one kind are joined, so these
  // five changes make four calls. Merging across kinds would change the order in which a file is
  // seen to come and go.
  EngineMessage batch = FileChangesMessage{{
      {FileKind::Created, "C:\\T\\a.exe"},
      {FileKind::Removed, "C:\\T\\gone.exe"},
      {FileKind::Created, "C:\\T\\none.exe"},
      {FileKind::Created, "C:\\T\\bad.exe"},
      {FileKind::Removed, "C:\\T\\old.exe"},
  }};
  handle_message(engine(), batch);
  EXPECT_EQ(calls_, (std::vector<std::string>{"new C:\\T\\a.exe", "removed C:\\T\\gone.exe",
                                              "new C:\\T\\none.exe C:\\T\\bad.exe",
                                              "removed C:\\T\\old.exe"}));
  // A result of 0 is not worth a line, so none.exe does not show up here.
  EXPECT_EQ(log_.infos(), std::vector<std::string>{"derived 2 rule(s) for C:\\T\\a.exe"});
  // Each failure names its own change, and old.exe was still handled after both of them.
  EXPECT_EQ(log_.warnings(),
            (std::vector<std::string>{"file change Removed(\"C:\\\\T\\\\gone.exe\"): no such rule",
                                      "file change Created(\"C:\\\\T\\\\bad.exe\"): cannot read"}));
}

TEST_F(EngineLoopTest, RescansResultsAndHashesReachTheirAreaAndFailuresAreWarnings) {
  // With no area to take them, the messages are let go quietly.
  std::vector<EngineMessage> messages;
  // The hook for new files stays unset in the second round too, so this message stays quiet
  // throughout.
  messages.emplace_back(FileChangesMessage{{{FileKind::Created, "C:\\a.exe"}}});
  messages.emplace_back(RescanMessage{});
  messages.emplace_back(ListResultMessage{list_job("feodo"), core::err(boom("timed out"))});
  messages.emplace_back(HashResultMessage{});
  for (auto& m : messages) handle_message(engine(), m);
  EXPECT_EQ(log_.warnings(), std::vector<std::string>{});

  // The hooks below record their call and then fail, so one pass shows both that the message
  // arrived and how its failure is logged.
  engine().jobs.rescan_programs = [this](Engine&) -> Status {
    calls_.emplace_back("rescan");
    return core::err(boom("walk failed"));
  };
  engine().jobs.handle_list_download = [this](Engine&, const core::lists::ListJob& job,
                                              core::lists::DownloadOutcome outcome) -> Status {
    calls_.push_back(job.id + " " +
                     (outcome ? std::to_string(outcome->status) : outcome.error().message));
    return core::err(boom("cannot save the state"));
  };
  engine().jobs.handle_hash_results =
      [this](Engine&, const std::vector<core::lists::HashResult>& results) -> Status {
    calls_.push_back("hashes " + std::to_string(results.size()));
    return core::err(boom("cannot save the state"));
  };
  // A download that succeeded with HTTP status 304, not modified; the hook records the status in
  // place of an error text.
  EngineMessage ok_download =
      ListResultMessage{list_job("feodo"), core::lists::ListDownload{304, "", "\"e\"", {}}};
  EngineMessage hashes = HashResultMessage{{hash_result("C:\\a.exe"), hash_result("C:\\b.exe")}};
  // The same messages go round again, now with hooks in place. The first round left their content
  // alone, so `feodo timed out` still arrives.
  for (auto& m : messages) handle_message(engine(), m);
  handle_message(engine(), ok_download);
  handle_message(engine(), hashes);
  EXPECT_EQ(calls_, (std::vector<std::string>{"rescan", "feodo timed out", "hashes 0", "feodo 304",
                                              "hashes 2"}));
  // The warning carries the error the hook returned. The download's own `timed out` went to the
  // hook as its outcome and is not logged by the loop.
  EXPECT_EQ(log_.warnings(),
            (std::vector<std::string>{"rescan: walk failed", "filter list: cannot save the state",
                                      "hash check: cannot save the state",
                                      "filter list: cannot save the state",
                                      "hash check: cannot save the state"}));
}

TEST_F(EngineLoopTest, TickWorkHandsOutDueDownloadsOnlyWhenDownloadsAreOn) {
  int due_lists = 0;
  engine().jobs.due_list_downloads = [&](Engine&) {
    ++due_lists;
    return std::vector<core::lists::ListJob>{list_job("a"), list_job("b")};
  };
  // Each tick takes one batch off the front: first an empty one, then one with a single job. There
  // is nothing for a third call, so the hook is removed before the third tick.
  std::vector<std::vector<core::lists::HashJob>> batches = {{}, {{"C:\\x.exe", std::nullopt}}};
  engine().jobs.due_hash_jobs = [&](Engine&) {
    auto next = batches.front();
    batches.erase(batches.begin());
    return next;
  };
  auto [list_tx, list_rx] = ListJobChannel::make();
  auto [hash_tx, hash_rx] = HashJobChannel::make();
  LoopParts parts{false, list_tx, hash_tx, {}, {}, {}};

  tick_work(engine(), parts);  // downloads off, and no file to hash yet
  EXPECT_EQ(due_lists, 0);
  // A timeout, not an empty batch: when no file is due, nothing is sent to the worker.
  EXPECT_TRUE(std::holds_alternative<HashJobChannel::Timeout>(hash_rx.receive_for(0ms)));
  tick_work(engine(), parts);  // hash jobs go out whatever the downloads switch says
  auto batch = hash_rx.receive_for(0ms);
  // Index 0 is a received value; the timeout and the closed channel are the other outcomes.
  ASSERT_EQ(batch.index(), 0u);
  EXPECT_EQ(std::get<0>(batch).size(), 1u);

  parts.downloads = true;
  engine().jobs.due_hash_jobs = nullptr;
  tick_work(engine(), parts);
  // The hook returns a list of jobs, but each one goes out as a message of its own, in order.
  for (std::string want : {"a", "b"}) {
    auto job = list_rx.receive_for(0ms);
    ASSERT_EQ(job.index(), 0u);
    EXPECT_EQ(std::get<0>(job).id, want);
  }
  // A worker that is gone loses its jobs and nothing else happens.
  { auto gone = std::move(list_rx); }
  // The receiver died with the inner block, so these sends have nobody to reach.
  tick_work(engine(), parts);
  // Four ticks ran, the last two with downloads on; the hook was asked in those two only.
  EXPECT_EQ(due_lists, 2);
  EXPECT_EQ(log_.warnings(), std::vector<std::string>{});
}

TEST_F(EngineLoopTest, ServeAnswersUntilTheShutdownThenStoresWhatIsPending) {
  core::backend::BlockedConnection record;
  record.time = harness_.clock.wall();
  record.remote_address = "203.0.113.9";
  // A blocked connection marked as not yet stored, for serve to write to the history on its way
  // out.
  engine().blocked.push_back({record, false});

  auto [tx, rx] = EngineChannel::make();
  std::vector<std::string> answered;
  std::mutex mutex;
  auto request = [&](int id) {
    RequestMessage m;
    m.request = std::make_unique<core::api::RpcRequest>();
    m.request->jsonrpc = "2.0";
    m.request->id = core::json::Value(id);
    m.request->method = "hello";
    m.request->params =
        core::json::Value{{"protocol_version", 1}, {"client_kind", "cli"}, {"client_name", "t"}};
    // `id` is copied because the parameter is gone when the reply is called; the variables held by
    // reference live until the end of the test.
    m.reply = [&, id](const core::dispatch::Session& session,
                      const core::api::RpcResponse& response) {
      std::lock_guard lock(mutex);
      // The session handed to the reply already has its client set by the `hello` it answers.
      answered.push_back(std::to_string(id) + (response.result ? " ok" : " error") +
                         (session.client ? " hello" : ""));
    };
    return EngineMessage(std::move(m));
  };
  ASSERT_TRUE(tx.send(request(1)));
  ASSERT_TRUE(tx.send(EngineMessage(RescanMessage{})));
  ASSERT_TRUE(tx.send(request(2)));
  ASSERT_TRUE(tx.send(EngineMessage(ShutdownMessage{})));
  ASSERT_TRUE(tx.send(request(3)));  // behind the shutdown: dropped unanswered

  auto [list_tx, list_rx] = ListJobChannel::make();
  LoopParts parts{true, list_tx, {}, {}, {}, {}};
  // `parts` holds its own copy, so dropping this one leaves the loop with the last sender. The
  // channel can then be seen closed at the end although `parts` is still in scope, which shows
  // that serve let go of it.
  list_tx = ListJobChannel::Sender();
  serve(engine(), rx, parts);

  EXPECT_EQ(answered, (std::vector<std::string>{"1 ok hello", "2 ok hello"}));
  EXPECT_EQ(log_.infos(), std::vector<std::string>{"engine stopped"});
  // Both sides are checked: the engine marks the record as stored, and the history really has it.
  EXPECT_TRUE(engine().blocked.front().stored);
  core::history::HistoryQuery all;
  all.limit = 10;
  auto stored = harness_.history.query(all);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ(stored->front().remote_address, "203.0.113.9");
  // The job channels closed with the loop.
  EXPECT_TRUE(std::holds_alternative<ListJobChannel::Closed>(list_rx.receive_for(0ms)));
}

TEST_F(EngineLoopTest, ServeEndsWhenEverySenderIsGoneAndReportsAFailedFlush) {
  engine().blocked.push_back({core::backend::BlockedConnection{}, false});
  // No append is left to succeed, so storing the pending record at the stop must fail.
  harness_.faults->history_appends_left = 0;
  auto [tx, rx] = EngineChannel::make();
  // Replacing the only sender closes the empty channel, so serve returns without a
  // ShutdownMessage. The failed write becomes a warning and does not keep the engine from
  // stopping.
  tx = EngineSender();
  LoopParts parts;
  serve(engine(), rx, parts);
  EXPECT_EQ(log_.warnings(), std::vector<std::string>{"history: I/O error: injected append"});
  EXPECT_EQ(log_.infos(), std::vector<std::string>{"engine stopped"});
}

// A large batch is handled a slice at a time: a request that comes while a slice runs is answered
// before the next one, batches queued one behind the other are handled as one, and the save
// comes once, after the last slice.
TEST_F(EngineLoopTest, ALargeBatchIsHandledInSlicesWithRequestsServedBetween) {
  auto [tx, rx] = EngineChannel::make();
  std::vector<std::string> events;
  auto status_request = [&] {
    RequestMessage m;
    // The session already has a client, so the request needs no `hello` before it.
    m.session = core::dispatch::Session{
        core::model::ClientRef{core::model::ClientKind::Cli, "t", 1}, 1, false};
    m.request = std::make_unique<core::api::RpcRequest>(
        core::api::RpcRequest::make(7, "status", core::json::Value::object()));
    m.reply = [&](const core::dispatch::Session&, const core::api::RpcResponse& response) {
      events.emplace_back(response.result ? "status" : "status failed");
    };
    return EngineMessage(std::move(m));
  };
  bool asked = false;
  bool unsaved = false;  // as the engine keeps it: the last save at the stop finds nothing left
  engine().jobs.on_new_files = [&](Engine&, std::span<const std::string> paths) {
    events.push_back("files " + std::to_string(paths.size()));
    unsaved = true;
    // Only the first slice sends the request. It lands behind the second batch in the queue and
    // must still be answered before the second slice.
    if (!std::exchange(asked, true)) {
      EXPECT_TRUE(tx.send(status_request()));
    }
    // The two batches hold 2.5 slices together, so a half slice marks the last one. Sending the
    // shutdown from here puts it after all the file work.
    if (paths.size() == kFileSlice / 2) {
      EXPECT_TRUE(tx.send(EngineMessage(ShutdownMessage{})));
    }
    return std::vector<core::Result<std::size_t>>(paths.size(), std::size_t{0});
  };
  engine().jobs.save_file_changes = [&](Engine&) -> Status {
    // Records a save only if files came in since the last one, so a further call at the stop adds
    // no event.
    if (std::exchange(unsaved, false)) events.emplace_back("save");
    return {};
  };
  auto batch = [](std::size_t from, std::size_t n) {
    FileChangesMessage m;
    for (std::size_t i = from; i < from + n; ++i)
      m.changes.push_back({FileKind::Created, "C:\\T\\f" + std::to_string(i) + ".exe"});
    return EngineMessage(std::move(m));
  };
  ASSERT_TRUE(tx.send(batch(0, 2 * kFileSlice)));
  ASSERT_TRUE(tx.send(batch(2 * kFileSlice, kFileSlice / 2)));
  LoopParts parts;
  serve(engine(), rx, parts);
  const std::string slice = "files " + std::to_string(kFileSlice);
  // The 2.5 slices come out as full, full and half, with the status reply after the first. One
  // save covers both batches.
  EXPECT_EQ(events, (std::vector<std::string>{slice, "status", slice,
                                              "files " + std::to_string(kFileSlice / 2), "save"}));
}

// Requests as a connection sends them, and what came back for each.
class ServeRequests {
 public:
  explicit ServeRequests(core::engine::testing::Faults& faults) : faults_(faults) {}

  EngineMessage request(int id, std::string method, core::json::Value params) {
    RequestMessage m;
    m.session = core::dispatch::Session{
        core::model::ClientRef{core::model::ClientKind::Cli, "t", 1}, 1, false};
    m.request = std::make_unique<core::api::RpcRequest>();
    m.request->jsonrpc = "2.0";
    m.request->id = core::json::Value(id);
    m.request->method = std::move(method);
    m.request->params = std::move(params);
    // The callback keeps a pointer to this object and runs on the thread that serves, so the
    // object must outlive the loop; the lock is there for tests that wait on another thread.
    m.reply = [this, id](const core::dispatch::Session&, const core::api::RpcResponse& response) {
      std::lock_guard lock(mutex_);
      // The save counter is read at the moment of the reply, which lets a test tell an answer
      // given before a save from one given after it. The order starts at 0 for the first reply.
      replies_[id] = Reply{response, faults_.state_saves, order_++};
      changed_.notify_all();
    };
    return EngineMessage(std::move(m));
  }
  EngineMessage create(int id) {
    return request(
        id, "rules.create",
        core::json::Value{
            {"spec",
             {{"name", "r" + std::to_string(id)}, {"direction", "out"}, {"action", "block"}}}});
  }
  EngineMessage list(int id) { return request(id, "rules.list", core::json::Value::object()); }

  struct Reply {
    core::api::RpcResponse response;
    std::size_t saves = 0;  // state saves begun when the reply went out
    std::size_t order = 0;
  };
  // Waits for the reply to `id`; none after five seconds.
  std::optional<Reply> wait(int id) {
    std::unique_lock lock(mutex_);
    // The time limit turns a lost reply into a failed check instead of a hanging test.
    if (!changed_.wait_for(lock, 5s, [&] { return replies_.contains(id); })) return std::nullopt;
    // Returns a copy, so the caller can read it without the lock while further replies come in.
    return replies_.at(id);
  }
  bool answered(int id) {
    std::lock_guard lock(mutex_);
    return replies_.contains(id);
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return replies_.size();
  }

 private:
  core::engine::testing::Faults& faults_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, Reply> replies_;
  std::size_t order_ = 0;
};

// The names of the rules a rules.list reply shows that this test made ("r<id>").
std::set<std::string> made_rules(const ServeRequests::Reply& reply) {
  std::set<std::string> names;
  // A failed or unreadable reply also gives an empty set, so callers have to check for a result
  // before they take an empty set to mean that no rule is visible.
  if (!reply.response.result) return names;
  // The engine thread keeps results as the text they go out as.
  const auto sent = core::json::parse(core::api::response_json(reply.response));
  if (!sent) return names;
  for (const auto& rule : sent->at("result").at("items")) {
    const auto& name = rule.at("name").get_ref<const std::string&>();
    if (name.starts_with("r")) names.insert(name);
  }
  return names;
}

// Holds every state save until released, so a test can send requests while one is in flight.
class SaveGate {
 public:
  void install(core::engine::testing::Faults& faults) {
    // Runs inside the save, on the saving thread, and blocks it there. The hook points to this
    // gate and must be removed before the gate is destroyed.
    faults.during_state_save = [this] {
      std::unique_lock lock(mutex_);
      ++entered_;
      changed_.notify_all();
      // Once open, the gate stays open: later saves are counted and pass straight through.
      changed_.wait(lock, [&] { return open_; });
    };
  }
  // Returns once at least `n` saves have begun since the gate was made, or false after five
  // seconds.
  bool wait_entered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return entered_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// Writes queued together share one save however reads sit between them; the reads queued with
// them are answered first and see none of them, since a failed save would take them back.
TEST_F(EngineLoopTest, QueuedWritesShareOneSaveAndTheReadsBetweenThemSeeNone) {
  auto [tx, rx] = EngineChannel::make();
  ServeRequests q(*harness_.faults);
  // The engine may have saved while starting, so saves are counted from here.
  const std::size_t saves = harness_.faults->state_saves;
  // Five writes, a read and five more writes are all queued before serve starts, so the loop finds
  // the whole group waiting.
  for (int id = 1; id <= 5; ++id) ASSERT_TRUE(tx.send(q.create(id)));
  ASSERT_TRUE(tx.send(q.list(6)));
  for (int id = 7; id <= 11; ++id) ASSERT_TRUE(tx.send(q.create(id)));
  ASSERT_TRUE(tx.send(EngineMessage(ShutdownMessage{})));
  LoopParts parts;
  serve(engine(), rx, parts);

  ASSERT_EQ(q.count(), 11U);
  for (int id = 1; id <= 11; ++id) {
    auto r = q.wait(id);
    ASSERT_TRUE(r && r->response.result) << id;
    if (id != 6) {
      EXPECT_EQ(r->saves, saves + 1) << id;  // answered after the one save
    }
  }
  // Ten writes and one save: a save for each write, or one for each side of the read, would show
  // up here.
  EXPECT_EQ(harness_.faults->state_saves - saves, 1U);
  const auto read = *q.wait(6);
  // Queued sixth, the read is still answered first, before any save has begun.
  EXPECT_EQ(read.order, 0U);
  EXPECT_EQ(read.saves, saves);
  EXPECT_EQ(made_rules(read), std::set<std::string>{});
  EXPECT_EQ(engine().state.rules.size(), 10U);

  // The same with a full disk: every write of the group is refused and nothing stays.
  auto [tx2, rx2] = EngineChannel::make();
  ServeRequests q2(*harness_.faults);
  // Makes the save itself fail, after the writes of the group have been taken in.
  harness_.faults->save_state = true;
  for (int id = 21; id <= 30; ++id) ASSERT_TRUE(tx2.send(q2.create(id)));
  ASSERT_TRUE(tx2.send(EngineMessage(ShutdownMessage{})));
  serve(engine(), rx2, parts);
  ASSERT_EQ(q2.count(), 10U);
  for (int id = 21; id <= 30; ++id) {
    auto r = q2.wait(id);
    ASSERT_TRUE(r && r->response.error) << id;
    EXPECT_EQ(r->response.error->message, "I/O error: injected save_state");
  }
  // Still the ten rules of the first half; the ten refused ones have been taken back.
  EXPECT_EQ(engine().state.rules.size(), 10U);
}

// While a group's save is in flight, reads are answered at once from the state saved before it,
// `status` among them from the published facts; the write is answered once its save is through,
// and a read sent after that reply sees it. A failed save answers every write of its group with
// the error, and no read of that time ever showed one of them.
TEST_F(EngineLoopTest, ReadsDuringASaveSeeTheSavedStateAndNeverAnUndoneWrite) {
  // The second round runs on the same engine, which kept the two rules of the first.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed save" : "save");
    // Keeps ids and names apart: the first round makes r1 and r2, the second r11 and r12, so a
    // rule left from the first cannot pass for one of the second.
    const int base = fails ? 10 : 0;
    const std::string one = "r" + std::to_string(base + 1), two = "r" + std::to_string(base + 2);
    // Read anew in each round, since a round that saves leaves two more rules behind.
    const std::size_t managed = engine().state.rules.size();
    const std::size_t in_firewall = engine().deps.backend->list_rules()->size();
    const std::size_t kept = fails ? 0 : 2;
    SaveGate gate;
    gate.install(*harness_.faults);
    harness_.faults->save_state = fails;
    auto [tx, rx] = EngineChannel::make();
    ServeRequests q(*harness_.faults);
    LoopParts parts;
    parts.facts = std::make_shared<FactsBoard>();
    // The thread takes the receiver with it and uses `parts` by reference; the test keeps the
    // sender.
    std::thread loop([&, receiver = std::move(rx)]() mutable { serve(engine(), receiver, parts); });
    // However the checks end, the loop is let go and joined.
    struct Join {
      std::thread& loop;
      SaveGate& gate;
      EngineSender& tx;
      ~Join() {
        // The gate opens first: a loop blocked in a save would not get to the shutdown, and the
        // join would wait forever. This object is declared last and so destroyed first, while the
        // gate, the requests and `parts` that the loop uses still exist.
        gate.open();
        (void)tx.send(EngineMessage(ShutdownMessage{}));
        // After a normal end the thread is already joined and this is skipped.
        if (loop.joinable()) loop.join();
      }
    } join{loop, gate, tx};

    ASSERT_TRUE(tx.send(q.create(base + 1)));
    // Without this wait the second write could slip into the first group, and nothing would be
    // left waiting behind the held save.
    ASSERT_TRUE(gate.wait_entered(1));
    // The first group's save is held; this write waits for the next group.
    ASSERT_TRUE(tx.send(q.create(base + 2)));
    ASSERT_TRUE(tx.send(q.list(base + 3)));
    // The gate is still closed here, so a reply proves that the read did not wait for the save.
    const auto during = q.wait(base + 3);
    ASSERT_TRUE(during && during->response.result);
    EXPECT_FALSE(q.answered(base + 1));
    // Neither write may show: the first is not saved yet, and the second has not had its turn.
    EXPECT_FALSE(made_rules(*during).contains(one));
    EXPECT_FALSE(made_rules(*during).contains(two));
    const auto facts = parts.facts->latest();
    ASSERT_NE(facts, nullptr);
    // The published facts also still count the rules as they were before the group.
    EXPECT_EQ(facts->status.counts.managed, managed);

    gate.open();
    // Both groups meet the same setting of the fault, so both writes succeed or both are refused.
    for (int id : {base + 1, base + 2}) {
      const auto written = q.wait(id);
      ASSERT_TRUE(written) << id;
      EXPECT_EQ(written->response.result.has_value(), !fails) << id;
    }
    // Sent after the replies to the writes, so it must show both of them, or neither when the save
    // failed.
    ASSERT_TRUE(tx.send(q.list(base + 4)));
    const auto after = q.wait(base + 4);
    ASSERT_TRUE(after && after->response.result);
    EXPECT_EQ(made_rules(*after).contains(one), !fails);
    EXPECT_EQ(made_rules(*after).contains(two), !fails);
    // Two more rules than before, or the same number after a failed save; checked while the loop
    // is still serving.
    EXPECT_EQ(parts.facts->latest()->status.counts.managed, managed + kept);
    ASSERT_TRUE(tx.send(EngineMessage(ShutdownMessage{})));
    loop.join();
    EXPECT_EQ(engine().state.rules.size(), managed + kept);
    // The firewall has to agree with the state: a refused write must leave no rule behind there
    // either.
    EXPECT_EQ(engine().deps.backend->list_rules()->size(), in_firewall + kept);
    // The hook points to this round's gate, which is about to be destroyed. The loop has been
    // joined, so no save can be running in it.
    harness_.faults->during_state_save = nullptr;
    harness_.faults->save_state = false;
  }
}

}  // namespace
}  // namespace kesp::service::app
