// The bridge over an in-memory pipe (runs on every platform), and its error values.
#include "ui/bridge/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "ipc/framing.hpp"
#include "ui/bridge/step_queue.hpp"

namespace kesp::ui::bridge {
namespace {

namespace api = core::api;
namespace json = core::json;

// The defaulted operator== compares code, message, details and the unavailable flag together, so a
// row fails when a single field differs.
TEST(CallError, Constructors) {
  // Non-null details let the service error row show that they are carried over whole.
  json::Value details = json::Value::object();
  details["field"] = "name";
  // An Internal error holding this detail has to come out as E_UNAVAILABLE with null details.
  // Judged by its code alone it would be E_INTERNAL, as in the row built by CallError::internal.
  json::Value transport = json::Value::object();
  transport["transport"] = true;
  struct Case {
    const char* name;
    CallError got;
    CallError want;
  };
  // The last three rows cover both sides of ConnectFailure. A ConnectError for pipe "kt" is worded
  // with the pipe name in front of its message, while a KespError from the hello goes through
  // from_kesp_error: a Protocol refusal keeps its code and is not unavailable, a broken connection
  // is.
  const std::vector<Case> cases = {
      {"unavailable",
       CallError::unavailable_error("gone"),
       {"E_UNAVAILABLE", "gone", json::Value(), true}},
      {"internal", CallError::internal("bad"), {"E_INTERNAL", "bad", json::Value(), false}},
      {"service error",
       CallError::from_kesp_error(api::KespError(api::ErrorCode::InvalidArgument, "no", details)),
       {"E_INVALID_ARGUMENT", "no", details, false}},
      {"transport failure drops its details",
       CallError::from_kesp_error(api::KespError(api::ErrorCode::Internal,
                                                 "kesp service closed the connection", transport)),
       {"E_UNAVAILABLE", "kesp service closed the connection", json::Value(), true}},
      {"opening failure",
       CallError::from_connect_error(ipc::ConnectError{"kt", "Access is denied. (os error 5)"}),
       {"E_UNAVAILABLE",
        "kesp service is not reachable on pipe 'kt': Access is denied. (os error 5)", json::Value(),
        true}},
      {"hello refused",
       CallError::from_connect_error(api::KespError(api::ErrorCode::Protocol, "too old")),
       {"E_PROTOCOL", "too old", json::Value(), false}},
      {"hello broke",
       CallError::from_connect_error(ipc::transport_error("kesp service closed the connection")),
       {"E_UNAVAILABLE", "kesp service closed the connection", json::Value(), true}},
  };
  // EXPECT_EQ rather than an assert lets the remaining rows run after a mismatch, and the trace
  // names the row that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// A pipe whose far end answers each complete request line at once through `answer`; empty
// answers leave the line unanswered (the stream then ends).
class MemoryStream final : public ipc::PipeStream {
 public:
  using Answerer = std::function<std::string(const json::Value& request)>;
  // Held by shared_ptr because the stream itself is handed over to the opener's caller. The test
  // can still read the request lines and the number of opens through it, whatever has become of
  // the stream.
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
    int opens = 0;
  };
  MemoryStream(Answerer answer, std::shared_ptr<Shared> shared)
      : answer_(std::move(answer)), shared_(std::move(shared)) {}

  // Hands out at most one buffer of the queued replies. With 10 bytes pending and a buffer of 4,
  // the reads return 4, 4, 2 and then 0, and that 0 is how the stream signals its end. It never
  // blocks, so a reply has to be queued before the reader comes for it.
  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    const std::size_t n = std::min(buf.size(), pending_.size());
    std::copy_n(pending_.begin(), n, buf.begin());
    pending_.erase(0, n);
    return n;
  }
  // Accepts the whole buffer and answers inside the call, so the replies are already in pending_
  // when the write returns. A request may arrive in pieces: after "ab\ncd" the line "ab" is
  // answered, and "cd" waits in in_ for its line feed.
  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    in_.append(buf.data(), buf.size());
    // Each pass erases the line it took, so the search starts afresh from the front; an old
    // position would no longer be valid.
    for (auto lf = in_.find('\n'); lf != std::string::npos; lf = in_.find('\n')) {
      const std::string line = in_.substr(0, lf);
      in_.erase(0, lf + 1);
      {
        // The lock covers only the recording and is released before answer_ runs, so an answerer
        // may take its time or look at the shared lines itself.
        std::lock_guard l(shared_->mutex);
        shared_->lines.push_back(line);
      }
      // A line that is not valid JSON reaches the answerer as a null value, and its raw text has
      // been recorded by then.
      auto request = json::parse(line);
      const std::string reply = answer_(request ? *request : json::Value());
      if (!reply.empty()) pending_ += reply + "\n";
    }
    return buf.size();
  }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  Answerer answer_;
  std::shared_ptr<Shared> shared_;
  // Bytes of a request whose line feed has not arrived yet.
  std::string in_;
  // Replies not read yet, each ended by a line feed.
  std::string pending_;
};

// Copies the id out of the request so that the reply belongs to that call. The result is pasted in
// as text and must itself be valid JSON on a single line: id 7 with "[1,2]" gives
// {"jsonrpc":"2.0","id":7,"result":[1,2]}.
std::string result_of(const json::Value& request, const std::string& result_json) {
  return R"({"jsonrpc":"2.0","id":)" + json::dump(request["id"]) + R"(,"result":)" + result_json +
         "}";
}

// The adjacent literals join into one line without a line feed, which the line framing needs.
const std::string kMemoryHelloResult =
    R"({"server_version":"0.2.0","protocol_version":1,"enabled":true,"mcp_write_enabled":false,)"
    R"("mcp_enabled":true,"rule_group":"kesp","backend":"memory"})";

// Wires a Bridge to MemoryStream through the opener option. The members are destroyed in reverse
// order, so the fixture lets go of its bridge while the queue that the bridge posts to still
// exists.
struct Memory {
  explicit Memory(MemoryStream::Answerer answer) {
    BridgeOptions options;
    // The default initializer of shared has run before this body, so the captured pointer is set.
    // Both captures are by value and copied into each new stream, so the opener can be called
    // repeatedly and does not depend on the fixture's address.
    options.opener = [answer = std::move(answer), shared = shared](std::string_view) {
      {
        std::lock_guard l(shared->mutex);
        // Counts pipe openings, not finished hellos: an opening whose hello is then turned away
        // counts too.
        ++shared->opens;
      }
      return ipc::OpenAttempt{
          ipc::OpenStatus::Opened, std::make_unique<MemoryStream>(answer, shared), {}};
    };
    // Waits between attempts return at once, so a test that goes through many retries takes no
    // real time.
    options.sleeper = [](std::chrono::milliseconds) {};
    bridge = *Bridge::create("mem", queue.poster(), std::move(options));
  }
  // Returns a copy made under the lock, so the caller can go through it while further requests are
  // recorded.
  std::vector<std::string> lines() {
    std::lock_guard l(shared->mutex);
    return shared->lines;
  }

  std::shared_ptr<MemoryStream::Shared> shared = std::make_shared<MemoryStream::Shared>();
  StepQueue queue;
  std::shared_ptr<Bridge> bridge;
};

// Failed and Busy take different paths: the first gives up at once with the opener's message, the
// second tries again until its attempts are used up.
TEST(BridgeMemory, OpeningFailuresAreUnavailableWithThePipeName) {
  for (const auto status : {ipc::OpenStatus::Failed, ipc::OpenStatus::Busy}) {
    StepQueue queue;
    int opens = 0;
    int waits = 0;
    BridgeOptions options;
    options.opener = [&](std::string_view) {
      ++opens;
      // Both statuses carry the same message, but only Failed may show it. The Busy branch below
      // expects "all pipe instances are busy" in its place.
      return ipc::OpenAttempt{status, nullptr, "The system cannot find the file specified."};
    };
    // Counts the waits without sleeping. The counters are captured by reference and declared
    // before the bridge, so they outlive it.
    options.sleeper = [&](std::chrono::milliseconds) { ++waits; };
    auto bridge = *Bridge::create("kt", queue.poster(), std::move(options));
    auto r = await_call<api::StatusResult>(
        queue, [&](Completion<api::StatusResult> done) { bridge->call_status(std::move(done)); });
    ASSERT_FALSE(r);
    if (status == ipc::OpenStatus::Failed) {
      EXPECT_EQ(r.error(), CallError::unavailable_error(
                               "kesp service is not reachable on pipe 'kt': The system cannot "
                               "find the file specified."));
      EXPECT_EQ(opens, 1);  // not retried
    } else {
      EXPECT_EQ(r.error(), CallError::unavailable_error(
                               "kesp service is not reachable on pipe 'kt': all pipe instances "
                               "are busy"));
      // There are as many waits as openings, 100 of each, so the attempts are not merely separated
      // by waits, which would make 99.
      EXPECT_EQ(opens, 100);
      EXPECT_EQ(waits, 100);
    }
    // The version is learned from a hello, and no opening got that far.
    EXPECT_EQ(bridge->server_version(), std::nullopt);
  }
}

// Here the opening succeeds and it is the hello that gets the busy notice. The caller must see the
// same unavailable error as for a pipe whose opening reports Busy, not a protocol or parse error.
TEST(BridgeMemory, TurnedAwayAtEveryHelloIsReportedAsBusy) {
  Memory m([](const json::Value&) { return std::string(ipc::kBusyNotice); });
  auto r = await_call<api::StatusResult>(
      m.queue, [&](Completion<api::StatusResult> done) { m.bridge->call_status(std::move(done)); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CallError::unavailable_error(
                           "kesp service is not reachable on pipe 'mem': all pipe instances are "
                           "busy"));
}

// Each launcher sends its method with the params its record writer gives, and reads the reply
// as its result record.
TEST(BridgeMemory, EveryLauncherSendsItsMethodAndReadsItsRecord) {
  // The answerer reads this through a reference, so changing it before a call sets the next
  // result. It is declared ahead of the fixture and therefore outlives the streams that use it.
  std::string reply_json;
  Memory m([&](const json::Value& r) {
    // The hello needs its own result whatever the current row holds; without it the first row
    // could not get a connection.
    if (r["method"] == "hello") return result_of(r, kMemoryHelloResult);
    return result_of(r, reply_json);
  });
  // The expected request and reply are kept as text, so that rows with different record types fit
  // into one table.
  struct Row {
    std::string method;
    std::string params;
    std::string result;  // what the fake service answers, read back and written again
    std::function<std::string()> call;  // the launch; the record read, written by its writer
  };
  // Turns either outcome into text. An error comes back as "error: ..." and so cannot match a
  // row's JSON, and the failed comparison prints the message. T is deduced from the exact
  // std::function type, which is why each row wraps its lambda explicitly: a bare lambda would not
  // deduce it.
  auto run = [&]<class T>(const std::function<void(Completion<T>)>& launch) -> std::string {
    auto r = await_call<T>(m.queue, launch);
    if (!r) return "error: " + r.error().message;
    return json::to_text(*r);
  };
  // The records filled in here carry values other than the defaults, so their rows would notice a
  // launcher that sent a fresh record in place of its argument.
  api::RulesListParams rules_list;
  rules_list.limit = 5;
  rules_list.text = std::string("app");
  api::DecideParams decide;
  decide.decision = core::model::Decision::Block;
  decide.reason = std::string("via kesp-ui");
  api::SetFlagParams flag;
  flag.enabled = true;
  api::ProfileSetParams profile;
  profile.profile = core::model::Profile::High;
  profile.minutes = 15;
  const auto B = m.bridge;
  // Expected params mostly come from json::to_text on the same record, so these rows check that
  // the launcher sends what the writer gives, not how the writer names its fields. Results make
  // the round trip of writer, fake service, reader and writer again, and must come back unchanged.
  const std::vector<Row> rows = {
      {"settings.set_learning", R"({"enabled":true})", R"({"enabled":true})",
       [&] {
         // Capturing p by reference is fine because run returns only after await_call has
         // delivered the outcome.
         json::Value p = json::Value::object();
         p["enabled"] = true;
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_value("settings.set_learning", p, std::move(d)); }));
       }},
      {"wildcards.list", "{}", json::to_text(api::ItemsResult<api::WildcardView>{}),
       [&] {
         return run(std::function<void(Completion<api::ItemsResult<api::WildcardView>>)>(
             [&](auto d) { B->call_wildcards_list(std::move(d)); }));
       }},
      {"hashes.list", "{}", json::to_text(api::HashesView{}),
       [&] {
         return run(std::function<void(Completion<api::HashesView>)>(
             [&](auto d) { B->call_hashes_list(std::move(d)); }));
       }},
      {"status", "{}", json::to_text(api::StatusResult{}),
       [&] {
         return run(std::function<void(Completion<api::StatusResult>)>(
             [&](auto d) { B->call_status(std::move(d)); }));
       }},
      {"guard.decide", R"({"all":true,"decision":"accept"})",
       json::to_text(api::GuardDecideResult{}),
       [&] {
         // The params are parsed from the same text as the row's second column, so they must go
         // out with the same keys and values.
         return run(std::function<void(Completion<api::GuardDecideResult>)>([&](auto d) {
           B->call_guard_decide(*json::parse(R"({"all":true,"decision":"accept"})"), std::move(d));
         }));
       }},
      {"notifications.list", "{}", json::to_text(api::NotificationsListResult{}),
       [&] {
         return run(std::function<void(Completion<api::NotificationsListResult>)>(
             [&](auto d) { B->call_notifications_list(std::move(d)); }));
       }},
      {"lists.list", "{}", json::to_text(api::ListsView{}),
       [&] {
         return run(std::function<void(Completion<api::ListsView>)>(
             [&](auto d) { B->call_lists_list(std::move(d)); }));
       }},
      {"notifications.decide", json::to_text(decide), json::to_text(api::DecideResult{}),
       [&] {
         // This row and the next send the same request. Here the reply is read as a DecideResult,
         // there as plain JSON, so the next row's {"rule":null} comes back just as it was sent.
         return run(std::function<void(Completion<api::DecideResult>)>(
             [&](auto d) { B->call_decide_popup(decide, std::move(d)); }));
       }},
      {"notifications.decide", json::to_text(decide), R"({"rule":null})",
       [&] {
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_decide(decide, std::move(d)); }));
       }},
      {"wildcards.delete", json::to_text(api::DeleteParams{}), R"({"deleted":true})",
       [&] {
         // call_delete takes the method name from its caller, so the name in the launch has to
         // agree with the row's first column.
         return run(std::function<void(Completion<json::Value>)>([&](auto d) {
           B->call_delete("wildcards.delete", api::DeleteParams{}, std::move(d));
         }));
       }},
      {"settings.set_notifications", json::to_text(flag), R"({"enabled":true})",
       [&] {
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_set_notifications(flag, std::move(d)); }));
       }},
      {"alerts.ack", json::to_text(api::AlertsAckParams{}), R"({"acked":0})",
       [&] {
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_alerts_ack(api::AlertsAckParams{}, std::move(d)); }));
       }},
      {"rules.list", json::to_text(rules_list), json::to_text(api::RulesListResult{}),
       [&] {
         return run(std::function<void(Completion<api::RulesListResult>)>(
             [&](auto d) { B->call_rules_list(rules_list, std::move(d)); }));
       }},
      {"alerts.list", json::to_text(api::AlertsListParams{}),
       json::to_text(api::ItemsResult<core::model::Alert>{}),
       [&] {
         return run(std::function<void(Completion<api::ItemsResult<core::model::Alert>>)>(
             [&](auto d) { B->call_alerts_list(api::AlertsListParams{}, std::move(d)); }));
       }},
      {"profile.set", json::to_text(profile), R"({"profile":"high"})",
       [&] {
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_profile_set(profile, std::move(d)); }));
       }},
      {"rules.create", json::to_text(api::RuleCreateParams{}), json::to_text(api::RuleView{}),
       [&] {
         return run(std::function<void(Completion<api::RuleView>)>(
             [&](auto d) { B->call_rules_create(api::RuleCreateParams{}, std::move(d)); }));
       }},
      {"rules.create", json::to_text(api::RuleCreateParams{}), R"({"id":"x"})",
       [&] {
         // The quick launcher reads no RuleView, so a reply holding only an id is enough here; the
         // quick rows of rules.update and wildcards.update work the same way.
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_rules_create_quick(api::RuleCreateParams{}, std::move(d)); }));
       }},
      {"rules.update", json::to_text(api::RuleUpdateParams{}), json::to_text(api::RuleView{}),
       [&] {
         return run(std::function<void(Completion<api::RuleView>)>(
             [&](auto d) { B->call_rules_update(api::RuleUpdateParams{}, std::move(d)); }));
       }},
      {"rules.update", json::to_text(api::RuleUpdateParams{}), R"({"id":"y"})",
       [&] {
         return run(std::function<void(Completion<json::Value>)>(
             [&](auto d) { B->call_rules_update_quick(api::RuleUpdateParams{}, std::move(d)); }));
       }},
      {"blocked.list", json::to_text(api::BlockedListParams{}),
       json::to_text(api::BlockedListResult{}),
       [&] {
         return run(std::function<void(Completion<api::BlockedListResult>)>(
             [&](auto d) { B->call_blocked_list(api::BlockedListParams{}, std::move(d)); }));
       }},
      {"traffic.live", json::to_text(api::TrafficLiveParams{}), json::to_text(api::TrafficLive{}),
       [&] {
         return run(std::function<void(Completion<api::TrafficLive>)>(
             [&](auto d) { B->call_traffic_live(api::TrafficLiveParams{}, std::move(d)); }));
       }},
      {"blocked.stats", json::to_text(api::BlockedStatsParams{}),
       json::to_text(api::BlockedStats{}),
       [&] {
         return run(std::function<void(Completion<api::BlockedStats>)>(
             [&](auto d) { B->call_blocked_stats(api::BlockedStatsParams{}, std::move(d)); }));
       }},
      {"traffic.stats", json::to_text(api::TrafficStatsParams{}),
       json::to_text(api::TrafficStats{}),
       [&] {
         return run(std::function<void(Completion<api::TrafficStats>)>(
             [&](auto d) { B->call_traffic_stats(api::TrafficStatsParams{}, std::move(d)); }));
       }},
      {"wildcards.create", json::to_text(api::WildcardCreateParams{}),
       json::to_text(api::WildcardView{}),
       [&] {
         return run(std::function<void(Completion<api::WildcardView>)>(
             [&](auto d) { B->call_wildcards_create(api::WildcardCreateParams{}, std::move(d)); }));
       }},
      {"wildcards.update", json::to_text(api::WildcardUpdateParams{}),
       json::to_text(api::WildcardView{}),
       [&] {
         return run(std::function<void(Completion<api::WildcardView>)>(
             [&](auto d) { B->call_wildcards_update(api::WildcardUpdateParams{}, std::move(d)); }));
       }},
      {"wildcards.update", json::to_text(api::WildcardUpdateParams{}), R"({"revision":2})",
       [&] {
         return run(std::function<void(Completion<json::Value>)>([&](auto d) {
           B->call_wildcards_update_quick(api::WildcardUpdateParams{}, std::move(d));
         }));
       }},
      {"connections.list", json::to_text(api::ConnectionsListParams{}),
       json::to_text(api::ConnectionsListResult{}),
       [&] {
         return run(std::function<void(Completion<api::ConnectionsListResult>)>([&](auto d) {
           B->call_connections_list(api::ConnectionsListParams{}, std::move(d));
         }));
       }},
      {"wildcards.preview", json::to_text(api::WildcardPreviewParams{}),
       json::to_text(api::PreviewResult{}),
       [&] {
         return run(std::function<void(Completion<api::PreviewResult>)>([&](auto d) {
           B->call_wildcards_preview(api::WildcardPreviewParams{}, std::move(d));
         }));
       }},
      {"audit.list", json::to_text(core::audit::AuditQuery{}),
       json::to_text(api::ItemsResult<core::audit::AuditEntry>{}),
       [&] {
         return run(std::function<void(Completion<api::ItemsResult<core::audit::AuditEntry>>)>(
             [&](auto d) { B->call_audit_list(core::audit::AuditQuery{}, std::move(d)); }));
       }},
  };
  ASSERT_EQ(rows.size(), 29u);  // one per launcher, the two reply readings of a method apart
  // The hello comes first on the connection, so the first row's call has id 2 and the last of the
  // 29 has id 30. This holds only while each row sends exactly one request and the rows run in
  // order.
  std::uint64_t id = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    // Must be set before row.call(), because the stream builds its reply during the write.
    reply_json = row.result;
    EXPECT_EQ(row.call(), row.result);
    // The latest recorded line is this row's request. The comparison is on exact text, member
    // order included: the first row expects
    // {"jsonrpc":"2.0","id":2,"method":"settings.set_learning","params":{"enabled":true}}.
    const auto lines = m.lines();
    EXPECT_EQ(lines.back(), R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + R"(,"method":")" +
                                row.method + R"(","params":)" + row.params + "}");
  }
  // All the rows ran over a single opening, so no call made the bridge reconnect.
  EXPECT_EQ(m.shared->opens, 1);
}

TEST(BridgeMemory, AResultOfTheWrongShapeIsTheReadersErrorAndTheConnectionStays) {
  Memory m([](const json::Value& r) {
    if (r["method"] == "hello") return result_of(r, kMemoryHelloResult);
    // A well-formed response whose result is an array: the exchange itself succeeds, and only
    // reading it as a PreviewResult fails.
    return result_of(r, "[1,2]");
  });
  auto r = await_call<api::PreviewResult>(m.queue, [&](Completion<api::PreviewResult> done) {
    m.bridge->call_wildcards_preview(api::WildcardPreviewParams{}, std::move(done));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "E_INTERNAL");
  // The wording belongs to the record reader, so the test asks only that there is some.
  EXPECT_FALSE(r.error().message.empty());
  // The service did answer, so the error must not look like a lost connection.
  EXPECT_FALSE(r.error().unavailable);
  // Read as plain JSON the same result is acceptable. With the count of openings still at 1, this
  // shows that the failed reading did not cost the connection.
  auto v = await_call<json::Value>(m.queue, [&](Completion<json::Value> done) {
    m.bridge->call_value("monitor.clear", json::Value::object(), std::move(done));
  });
  ASSERT_TRUE(v);
  EXPECT_EQ(json::dump(*v), "[1,2]");
  EXPECT_EQ(m.shared->opens, 1);
}

TEST(StepQueue, RunsStepsInOrderAndDropsThoseThatCameTooLate) {
  std::vector<int> ran;
  // Declared outside the block so that a copy of the poster outlives the queue.
  Poster late;
  {
    StepQueue q;
    Poster post = q.poster();
    post([&] { ran.push_back(1); });
    post([&] { ran.push_back(2); });
    // Posting only queues a step. Both run here, on the calling thread, and the return value is
    // the number run.
    EXPECT_EQ(q.run_ready(), 2u);
    // With nothing queued, run_one gives up after its 1 ms limit and returns false.
    EXPECT_FALSE(q.run_one(std::chrono::milliseconds(1)));
    late = post;
  }
  late([&] { ran.push_back(3); });  // the queue is gone: dropped, nothing crashes
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace kesp::ui::bridge
