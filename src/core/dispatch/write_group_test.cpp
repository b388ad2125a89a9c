// A write is answered with success only once its change is saved; a failed save takes the whole
// change back (firewall, state, audit) and answers with the save's error.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/dispatch/dispatch.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"
#include "core/store/testing/faulty_store.hpp"

namespace kesp::core::dispatch {
namespace {

using backend::testing::FwOp;
using model::ClientKind;
using store::testing::kSaveError;
using testing::DispatchFixture;
using testing::error_code_of;

constexpr const char* kGroupApp = "C:\\Program Files\\Apps\\a.exe";

// Name and program go through append_quoted because a Windows path is full of backslashes, which
// JSON wants escaped; pasted in raw, the params would not carry the path that was meant.
std::string rule_params(std::string_view name, std::string_view program = kGroupApp) {
  std::string p = R"({"spec":{"name":)";
  json::append_quoted(p, name);
  p += R"(,"program":)";
  json::append_quoted(p, program);
  p += R"(,"direction":"out","action":"block"}})";
  return p;
}

std::string wildcard_params(std::string_view name, std::string_view pattern) {
  std::string p = R"({"spec":{"name":)";
  json::append_quoted(p, name);
  p += R"(,"pattern":)";
  json::append_quoted(p, pattern);
  p += R"(,"direction":"out","action":"allow"}})";
  return p;
}

// The checks guard one another from left to right: an empty result is not dereferenced, and
// contains is asked of an object alone.
std::string result_id(const api::RpcResponse& r) {
  if (!r.result || !r.result->is_object() || !r.result->contains("id")) return "<no id>";
  return (*r.result)["id"].get<std::string>();
}

// What a failed write must leave untouched, copied out so that two moments compare with one ==.
// The audit log is compared by its number of entries, not by their contents.
struct World {
  std::vector<model::FwRule> rules;
  model::State state;
  std::size_t audits = 0;

  friend bool operator==(const World&, const World&) = default;
};

// A started engine with two programs and a command-line client that said hello.
struct TwoProgramSession {
  // The files go in before the engine starts, so both programs are there from its first moment.
  // Failures are recorded with EXPECT because googletest's ASSERT macros cannot be used in a
  // constructor.
  TwoProgramSession() {
    f.harness.files->add_file(kGroupApp);
    f.harness.files->add_file("C:\\Program Files\\Apps\\b.exe");
    EXPECT_TRUE(f.start());
    EXPECT_FALSE(f.hello(ClientKind::Cli).error);
  }

  api::RpcResponse ok(std::string_view method, std::string_view params) {
    auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << ": " << (r.error ? r.error->message : "");
    return r;
  }

  World world() {
    World w;
    // An undo may put a removed rule back at another place in the firewall's list, so the rules
    // are sorted by name; otherwise a correct undo could look like a difference.
    w.rules = f.firewall->rules();
    std::sort(w.rules.begin(), w.rules.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    w.state = f.engine->state;
    w.audits = f.audit_entries().size();
    return w;
  }

  DispatchFixture f;
};

class Writes : public ::testing::Test, public TwoProgramSession {};

// Each write, refused by a full disk, leaves the firewall, the state and the audit log as they
// were, and is answered with the save's error; once the disk has room the same call succeeds.
TEST(WriteUndo, EveryWriteIsTakenBackWhenItsSaveFails) {
  struct Case {
    const char* what;
    // Makes what the write needs and gives its method and params.
    std::function<std::pair<std::string, std::string>(TwoProgramSession&)> prepare;
  };
  const std::vector<Case> cases = {
      {"create of a rule that displaces a derived one",
       [](TwoProgramSession& t) {
         // The wildcard covers a.exe and derives a rule for it, whose place the explicit rule for
         // the same program then takes. Undoing this create means removing one firewall rule and
         // restoring another.
         t.ok("wildcards.create", wildcard_params("apps", "C:\\Program Files\\Apps\\*.exe"));
         return std::pair{std::string("rules.create"), rule_params("mine")};
       }},
      {"update",
       [](TwoProgramSession& t) {
         const auto id = result_id(t.ok("rules.create", rule_params("mine")));
         return std::pair{
             std::string("rules.update"),
             R"({"id":")" + id +
                 R"(","patch":{"name":"new","program":"C:\\Program Files\\Apps\\b.exe"}})"};
       }},
      {"delete that lets a derived rule back",
       [](TwoProgramSession& t) {
         t.ok("wildcards.create", wildcard_params("apps", "C:\\Program Files\\Apps\\*.exe"));
         const auto id = result_id(t.ok("rules.create", rule_params("mine")));
         return std::pair{std::string("rules.delete"), R"({"id":")" + id + R"("})"};
       }},
      {"wildcard create that derives two rules",
       [](TwoProgramSession&) {
         return std::pair{std::string("wildcards.create"),
                          wildcard_params("apps", "C:\\Program Files\\Apps\\*.exe")};
       }},
      {"wildcard update",
       [](TwoProgramSession& t) {
         const auto id = result_id(
             t.ok("wildcards.create", wildcard_params("apps", "C:\\Program Files\\Apps\\*.exe")));
         // Narrowing *.exe to b*.exe drops a.exe and keeps b.exe, so the undo has to bring back
         // the rule of a.exe.
         return std::pair{
             std::string("wildcards.update"),
             R"({"id":")" + id + R"(","patch":{"pattern":"C:\\Program Files\\Apps\\b*.exe"}})"};
       }},
      {"wildcard delete",
       [](TwoProgramSession& t) {
         const auto id = result_id(
             t.ok("wildcards.create", wildcard_params("apps", "C:\\Program Files\\Apps\\*.exe")));
         return std::pair{std::string("wildcards.delete"), R"({"id":")" + id + R"("})"};
       }},
      {"cleanup of an orphaned rule",
       [](TwoProgramSession& t) {
         // gone.exe is not among the session's files, so the rule is an orphan from the start and
         // the cleanup has something to delete.
         t.ok("rules.create", rule_params("gone", "C:\\Program Files\\Apps\\gone.exe"));
         return std::pair{std::string("rules.cleanup_orphans"), std::string("{}")};
       }},
  };
  for (const auto& c : cases) {
    TwoProgramSession t;
    auto& f = t.f;
    const auto [method, params] = c.prepare(t);
    // Taken after prepare, whose own writes are saved and belong to what must survive, and before
    // saves are made to fail.
    const World before = t.world();
    const std::size_t alerts = f.engine->alerts.size();

    f.saves->fail_saves = true;
    const auto refused = f.call(method, params);
    ASSERT_TRUE(refused.error) << c.what;
    EXPECT_EQ(error_code_of(refused), "E_INTERNAL") << c.what;
    EXPECT_EQ(refused.error->message, kSaveError) << c.what;
    EXPECT_EQ(t.world(), before) << c.what;
    // Alerts are not part of World and are checked on their own: an undo step that fails raises
    // one.
    EXPECT_EQ(f.engine->alerts.size(), alerts) << c.what << ": nothing failed to be taken back";
    // After the undo the state equals what the store last took, so no later save is owed.
    EXPECT_FALSE(f.engine->state_unsaved()) << c.what;

    f.saves->fail_saves = false;
    // The very same params are sent again. For updates and deletes this also shows that the
    // restored object kept its id, since the call names it by that id.
    const auto done = f.call(method, params);
    EXPECT_FALSE(done.error) << c.what;
    // Guards the undo check above: a write that changes nothing would pass it without any undo.
    EXPECT_NE(t.world(), before) << c.what;
    EXPECT_EQ(f.harness.store.load_state(), f.engine->state) << c.what;
  }
}

// Makes the undo itself fail: the refused save means the create has to be taken back, and with
// RemoveRule failing the added firewall rule cannot be. The caller still gets the save's error,
// not that of the undo.
TEST_F(Writes, AChangeThatCannotBeTakenBackIsRaisedAsAnAlert) {
  const std::size_t before = f.firewall->rules().size();
  f.saves->fail_saves = true;
  f.plan->fail_every(FwOp::RemoveRule);
  const auto refused = f.call("rules.create", rule_params("mine"));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->message, kSaveError);
  EXPECT_TRUE(f.engine->state.rules.empty());
  EXPECT_TRUE(f.audit_entries().empty());
  ASSERT_EQ(f.engine->alerts.size(), 1U);
  const auto& alert = f.engine->alerts[0];
  EXPECT_EQ(alert.kind, model::AlertKind::ApplyFailed);
  EXPECT_TRUE(
      alert.message.starts_with("cannot undo a change that was not saved: rule 'kesp: mine ["))
      << alert.message;
  EXPECT_TRUE(alert.message.ends_with("]' stayed in the firewall: remove_rule: injected fault"))
      << alert.message;
  EXPECT_EQ(f.firewall->rules().size(), before + 1) << "the drift pass settles it later";
}

// Requests that queued together: one save for all, answers in order.
struct Group {
  // The items hold pointers into sessions and requests, and an add that makes these vectors grow
  // may move their elements. So add stores copies, and run builds the items once the group is
  // complete.
  std::vector<Session> sessions;
  std::vector<api::RpcRequest> requests;
  std::vector<GroupedRequest> items;

  void add(const Session& s, api::RpcRequest r) {
    sessions.push_back(s);
    requests.push_back(std::move(r));
  }
  // Starts over with empty responses, so the same group can be sent twice. The returned span looks
  // into items: a second run replaces what an earlier span showed.
  std::span<GroupedRequest> run(engine::Engine& engine) {
    items.clear();
    for (std::size_t i = 0; i < requests.size(); ++i)
      items.push_back({&sessions[i], &requests[i], {}});
    handle_write_group(engine, items);
    return items;
  }
};

TEST_F(Writes, QueuedWritesShareOneSaveOrFailTogether) {
  Group g;
  for (int i = 0; i < 10; ++i)
    g.add(f.session, DispatchFixture::request(
                         "rules.create",
                         rule_params("r" + std::to_string(i),
                                     "C:\\Program Files\\Apps\\x" + std::to_string(i) + ".exe"),
                         json::Value(i)));
  const World before = world();
  const std::size_t rules = before.rules.size();
  f.saves->fail_saves = true;
  // The counter includes attempts that fail, so the difference is 1 after the refused run and 2
  // after the good one.
  const std::size_t saves = f.saves->saves;
  for (const auto& item : g.run(*f.engine)) {
    ASSERT_TRUE(item.response.error);
    EXPECT_EQ(item.response.error->message, kSaveError);
    // An answer that turned into an error must not keep the result of the write that was undone.
    EXPECT_FALSE(item.response.result);
  }
  EXPECT_EQ(f.saves->saves - saves, 1U);
  EXPECT_EQ(world(), before);

  f.saves->fail_saves = false;
  const auto done = g.run(*f.engine);
  for (std::size_t i = 0; i < done.size(); ++i) {
    EXPECT_FALSE(done[i].response.error);
    EXPECT_EQ(done[i].response.id, json::Value(static_cast<int>(i)));
  }
  EXPECT_EQ(f.saves->saves - saves, 2U);
  EXPECT_EQ(f.firewall->rules().size(), rules + 10);
  EXPECT_EQ(f.harness.store.load_state()->rules.size(), 10U);
  // All at one time, so the log keeps them in the order they were written.
  std::vector<std::string> names, expected;
  for (const auto& a : f.audit_entries()) names.push_back(a.details["name"].get<std::string>());
  for (int i = 0; i < 10; ++i) expected.push_back("r" + std::to_string(i));
  EXPECT_EQ(names, expected);
}

TEST_F(Writes, AWriteThatFailsOnItsOwnKeepsItsErrorAndTheOthersStand) {
  Group g;
  // The middle request has an empty name and is refused on its own, so the store ends up with two
  // rules, a and b.
  g.add(f.session, DispatchFixture::request("rules.create", rule_params("a"), json::Value(1)));
  g.add(f.session,
        DispatchFixture::request("rules.create", R"({"spec":{"name":""}})", json::Value(2)));
  g.add(f.session, DispatchFixture::request("rules.create", rule_params("b"), json::Value(3)));
  const auto items = g.run(*f.engine);
  EXPECT_FALSE(items[0].response.error);
  ASSERT_TRUE(items[1].response.error);
  EXPECT_EQ(error_code_of(items[1].response), "E_INVALID_ARGUMENT");
  EXPECT_FALSE(items[2].response.error);
  EXPECT_EQ(f.harness.store.load_state()->rules.size(), 2U);

  // Under a failed save the refusal keeps its own error; only successes take the save's.
  f.saves->fail_saves = true;
  // The same three requests again: a and b get as far as the failing save, while the second is
  // refused for its name as before.
  const auto failed = g.run(*f.engine);
  EXPECT_EQ(failed[0].response.error->message, kSaveError);
  EXPECT_EQ(error_code_of(failed[1].response), "E_INVALID_ARGUMENT");
  EXPECT_EQ(failed[2].response.error->message, kSaveError);
}

TEST_F(Writes, ARefusedWriteIsAuditedEvenWhenItsGroupIsTakenBack) {
  // The agent's session is let in but may not write, so its create is refused while the
  // command-line client's gets as far as the save.
  f.settings().mcp_enabled = true;
  f.settings().mcp_write_enabled = false;
  Session agent{model::ClientRef{ClientKind::Mcp, "agent", 7}, 7, false};
  Group g;
  g.add(f.session, DispatchFixture::request("rules.create", rule_params("a"), json::Value(1)));
  g.add(agent, DispatchFixture::request("rules.create", rule_params("b"), json::Value(2)));
  f.saves->fail_saves = true;
  const auto items = g.run(*f.engine);
  EXPECT_EQ(items[0].response.error->message, kSaveError);
  EXPECT_EQ(error_code_of(items[1].response), "E_READ_ONLY");
  const auto audits = f.audit_entries();
  // The entry for rule a went with its change, which leaves the denial. A refusal changed nothing
  // that could be undone, so its record still holds.
  ASSERT_EQ(audits.size(), 1U);
  EXPECT_EQ(audits[0].action, "write.denied");
}

TEST_F(Writes, StateLeftUnsavedByBackgroundWorkStaysMarkedForTheTick) {
  f.saves->fail_saves = true;
  ASSERT_FALSE(f.engine->save_state());  // as a failed tick would leave it
  ASSERT_TRUE(f.engine->state_unsaved());
  // The undo returns to a state that was itself unsaved, so it must not clear the mark. With
  // nothing pending beforehand, the same refusal leaves the mark off.
  EXPECT_TRUE(f.call("rules.create", rule_params("a")).error);
  EXPECT_TRUE(f.engine->state_unsaved());
  f.saves->fail_saves = false;
  // A save writes the whole state, the earlier background work included, so one success settles
  // both.
  EXPECT_FALSE(f.call("rules.create", rule_params("a")).error);
  EXPECT_FALSE(f.engine->state_unsaved());
}

}  // namespace
}  // namespace kesp::core::dispatch
