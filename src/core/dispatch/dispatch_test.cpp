/*
 * Drives the dispatcher through a fixture that holds a session, settings and an audit log, and
 * checks both the reply and what the call leaves behind in them. A hello comes first in most
 * tests, since it sets the session's client, and the kind of that client decides which later calls
 * are refused. Settings are changed between calls to show that a refusal follows their present
 * value. Two plain tests at the side need no engine: one reads the reason out of params, the other
 * compares the method table with the list of write methods.
 */
#include "core/dispatch/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/dispatch/method_table.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;
using testing::error_details_of;

// Text that does not parse gives a marker string, so a typo in a test literal does not dereference
// a failed parse.
json::Value js(std::string_view text) {
  auto v = json::parse(text);
  return v ? *v : json::Value("<bad test json>");
}

class Dispatch : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the engine
  // without asking again whether it started.
  void SetUp() override { ASSERT_TRUE(f.start()); }
  DispatchFixture f;
};

TEST_F(Dispatch, EnvelopeOtherThan20IsRefusedBeforeAnythingElse) {
  // The version is compared as a whole string: a trailing space, a missing ".0" and an empty text
  // are refused alike. The hello params are valid, so the version is the sole cause of the
  // refusal.
  for (const char* version : {"2.0 ", "2", "1.0", ""}) {
    const auto r =
        f.call("hello", R"({"protocol_version":1,"client_kind":"cli","client_name":"x"})",
               json::Value("abc"), version);
    ASSERT_TRUE(r.error) << version;
    EXPECT_EQ(r.error->code, -32600);
    EXPECT_EQ(r.error->message, "jsonrpc must be \"2.0\"");
    EXPECT_FALSE(r.error->data);
    EXPECT_EQ(r.id, json::Value("abc"));
    EXPECT_EQ(r.jsonrpc, "2.0");
    EXPECT_FALSE(f.session.client) << "not dispatched, so hello did not take";
  }
  // Also for a write after hello: nothing is audited.
  ASSERT_FALSE(f.hello(ClientKind::Mcp).error);
  // With access off, a write by an MCP client is normally refused with E_MCP_OFF and audited. The
  // wrong version ends the call before that, so the code is -32600 and the log stays empty.
  f.settings().mcp_enabled = false;
  EXPECT_EQ(f.call("rules.create", "{}", json::Value(1), "1.0").error->code, -32600);
  EXPECT_TRUE(f.audit_entries().empty());
}

TEST_F(Dispatch, IdIsEchoedForResultsAndErrors) {
  // Objects and arrays are not valid JSON-RPC ids, yet they too come back unchanged, as does null.
  for (const char* id : {"7", R"("a")", "null", R"({"x":1})", "[1,2]"}) {
    const json::Value v = js(id);
    const auto refused = f.call("status", {}, v);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.id, v) << id;
    const auto hello =
        f.call("hello", R"({"protocol_version":1,"client_kind":"cli","client_name":"n"})", v);
    ASSERT_TRUE(hello.result);
    EXPECT_EQ(hello.id, v) << id;
    // Without this the next round's status call would find a client and succeed, and just the
    // first id would be tried on the error path.
    f.session.client.reset();
  }
}

TEST_F(Dispatch, EveryMethodButHelloNeedsHelloFirst) {
  // The client is checked before the name is looked up: an unknown name, a wrongly cased "Hello"
  // and an empty name get the same answer as a real method.
  for (const char* method : {"status", "rules.create", "no.such.method", "Hello", ""}) {
    const auto r = f.call(method, R"({"reason":"x"})");
    ASSERT_TRUE(r.error) << method;
    EXPECT_EQ(r.error->code, -32000);
    EXPECT_EQ(r.error->message, "send 'hello' first");
    EXPECT_EQ(error_code_of(r), "E_PROTOCOL");
    EXPECT_TRUE(error_details_of(r).is_null());
  }
  // One of the calls was the write rules.create. Refused for want of a client, it leaves no entry,
  // unlike the write refusals that come after hello.
  EXPECT_TRUE(f.audit_entries().empty());
}

TEST_F(Dispatch, HelloRepliesWithTheServerAndSetsTheClient) {
  // The process id comes from the session, not from the hello params; it must be set before hello
  // to end up in the client record.
  f.session.peer_pid = 4242;
  f.settings().mcp_write_enabled = true;
  const auto r = f.hello(ClientKind::Gui, "kesp-ui");
  ASSERT_TRUE(r.result);
  EXPECT_EQ(
      json::dump(*r.result),
      R"({"server_version":"0.2.0","protocol_version":1,"enabled":true,"mcp_write_enabled":true,)"
      R"("mcp_enabled":true,"rule_group":"kesp","backend":"memory"})");
  ASSERT_TRUE(f.session.client);
  EXPECT_EQ(*f.session.client, (model::ClientRef{ClientKind::Gui, "kesp-ui", 4242}));
}

TEST_F(Dispatch, HelloRefusalsLeaveTheSessionAlone) {
  struct Case {
    std::string params;
    std::string code;
    std::string message;
    std::string details;
  };
  // An array is read by position. So [true] fails on the type of the first field, while [1,"cli"]
  // gets through two fields and fails on the length. Empty params end in the missing-field
  // message, not in a parse error.
  const std::vector<Case> cases = {
      {R"({"protocol_version":2,"client_kind":"cli","client_name":"x"})", "E_PROTOCOL",
       "protocol version 2 not supported (server speaks 1)", "null"},
      {R"({"protocol_version":1,"client_kind":"service","client_name":"x"})", "E_INVALID_ARGUMENT",
       "client_kind 'service' is reserved", R"({"field":"client_kind"})"},
      {"[true]", "E_INVALID_ARGUMENT", "invalid params: invalid type: boolean `true`, expected u32",
       "null"},
      {R"([1,"cli"])", "E_INVALID_ARGUMENT",
       "invalid params: invalid length 2, expected struct HelloParams with 3 elements", "null"},
      {"", "E_INVALID_ARGUMENT", "invalid params: missing field `protocol_version`", "null"},
      {R"({"protocol_version":1,"client_kind":"robot","client_name":"x"})", "E_INVALID_ARGUMENT",
       "invalid params: unknown variant `robot`, expected one of `cli`, `mcp`, `gui`, `test`, "
       "`service`",
       "null"},
  };
  // A client has to be there first, else a refusal that cleared or replaced it would go unnoticed.
  // The session is then compared as a whole after each case.
  ASSERT_FALSE(f.hello(ClientKind::Cli, "first").error);
  const Session before = f.session;
  for (const auto& c : cases) {
    const auto r = f.call("hello", c.params);
    ASSERT_TRUE(r.error) << c.params;
    EXPECT_EQ(error_code_of(r), c.code) << c.params;
    EXPECT_EQ(r.error->message, c.message) << c.params;
    EXPECT_EQ(json::dump(error_details_of(r)), c.details) << c.params;
    EXPECT_EQ(f.session, before) << c.params;
  }
}

TEST_F(Dispatch, HelloKeepsTheFirst100Characters) {
  std::string name;
  for (int i = 0; i < 50; ++i) name += "aé€";  // 1, 2 and 3 bytes each: 150 characters
  ASSERT_FALSE(f.hello(ClientKind::Cli, name).error);
  // 33 groups of three are 99 characters, and one more "a" makes 100. A cut at 100 bytes would
  // fall inside a character: 16 groups are 96 bytes, "aé" brings 99, and byte 100 is the first of
  // "€".
  std::string expected;
  for (int i = 0; i < 33; ++i) expected += "aé€";
  expected += "a";
  EXPECT_EQ(f.session.client->name, expected);
  ASSERT_FALSE(f.hello(ClientKind::Cli, "short").error);
  EXPECT_EQ(f.session.client->name, "short");
}

TEST_F(Dispatch, McpHelloWhileAccessIsOffIsRefusedAndLeavesNoClient) {
  f.settings().mcp_enabled = false;
  const auto r = f.hello(ClientKind::Mcp);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(error_code_of(r), "E_MCP_OFF");
  EXPECT_EQ(r.error->message, mcp_access_refused().message);
  EXPECT_EQ(json::dump(error_details_of(r)), R"({"hint":"kesp mcp access read"})");
  // Access is still off, so a client left behind by the refused hello would get E_MCP_OFF here.
  // The request for hello shows that none was set.
  EXPECT_EQ(f.call("status").error->message, "send 'hello' first");
  EXPECT_TRUE(f.audit_entries().empty());
}

TEST_F(Dispatch, ASecondHelloReplacesTheClient) {
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  ASSERT_FALSE(f.hello(ClientKind::Mcp, "agent").error);
  const auto r = f.call("rules.create", "{}");
  // E_READ_ONLY is the refusal for MCP clients while MCP writes are off, so the kind from the
  // second hello is the one in force.
  EXPECT_EQ(error_code_of(r), "E_READ_ONLY");
  EXPECT_EQ(json::dump(error_details_of(r)), R"({"hint":"kesp mcp write on"})");
}

TEST_F(Dispatch, McpAccessTurnedOffAfterHelloRefusesReadsAndAuditsOnlyWrites) {
  ASSERT_FALSE(f.hello(ClientKind::Mcp, "agent").error);
  // Hello has already succeeded, so the refusals below show that the setting is looked at on later
  // calls too.
  f.settings().mcp_enabled = false;
  EXPECT_EQ(error_code_of(f.call("status")), "E_MCP_OFF");
  // The access check comes before the lookup: the unknown name is not reported as unknown, and as
  // it is no write it is not audited either.
  EXPECT_EQ(error_code_of(f.call("no.such.method")), "E_MCP_OFF");
  EXPECT_TRUE(f.audit_entries().empty());
  EXPECT_EQ(error_code_of(f.call("rules.create", R"({"reason":"because"})")), "E_MCP_OFF");
  const auto entries = f.audit_entries();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].action, "write.denied");
  EXPECT_EQ(json::dump(entries[0].details), R"({"method":"rules.create","code":"E_MCP_OFF"})");
  // The params did carry a reason, but the entry for a refused write does not take it over.
  EXPECT_FALSE(entries[0].reason);
  EXPECT_EQ(entries[0].time, f.harness.clock.wall());
}

TEST_F(Dispatch, DisabledStateRefusesWritesButNotReadsElevatedOnesOrProfileRelease) {
  // service.set_enabled is an elevated write; the admin session lets it go through below.
  f.session.admin = true;
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  f.settings().enabled = false;
  const auto create = f.call("rules.create", "{}");
  EXPECT_EQ(error_code_of(create), "E_DISABLED");
  EXPECT_EQ(create.error->message,
            "kesp is disabled (after a reset); run 'kesp enable' in an elevated shell");
  EXPECT_TRUE(error_details_of(create).is_null());
  EXPECT_EQ(f.audit_entries().size(), 1U);
  // service.set_enabled has to come last, because it switches the state on again and the other two
  // must meet the disabled one. The shared params need not suit them, as the check in the loop
  // rules out E_DISABLED alone.
  for (const char* passes : {"profile.release", "rules.list", "service.set_enabled"}) {
    const auto r = f.call(passes, R"({"enabled":true})");
    EXPECT_NE(error_code_of(r), "E_DISABLED") << passes;
  }
  // None of them was refused; service.set_enabled audits its own change.
  const auto entries = f.audit_entries();
  // The one denied write is the rules.create from before the loop.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const auto& e) { return e.action == "write.denied"; }),
            1);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [](const auto& e) { return e.action == "service.enable"; }));
}

TEST_F(Dispatch, McpReadOnlyWhileDisabledGetsDisabledFirstExceptForProfileRelease) {
  ASSERT_FALSE(f.hello(ClientKind::Mcp).error);
  f.settings().enabled = false;
  // Both the disabled state and the missing write access would refuse this call; the disabled
  // state is checked first.
  EXPECT_EQ(error_code_of(f.call("rules.create", "{}")), "E_DISABLED");
  // profile.release is exempt from the disabled check, so the next one, read-only access, refuses
  // it.
  EXPECT_EQ(error_code_of(f.call("profile.release")), "E_READ_ONLY");
  // guard.set is a write kept for humans, and its own refusal comes ahead of both others.
  EXPECT_EQ(error_code_of(f.call("guard.set")), "E_ADMIN_REQUIRED");
}

TEST_F(Dispatch, UnknownMethodAfterHello) {
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  // Method names match exactly: a capital letter or a trailing space makes a known name unknown.
  for (const char* method : {"rules.frobnicate", "Settings.get", "settings.get "}) {
    const auto r = f.call(method);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, -32000);
    EXPECT_EQ(error_code_of(r), "E_PROTOCOL");
    EXPECT_EQ(r.error->message, std::string("unknown method '") + method + "'");
    // The JSON-RPC code for an unknown method, -32601, travels in the details, while the error's
    // own code stays -32000.
    EXPECT_EQ(json::dump(error_details_of(r)), R"({"jsonrpc_code":-32601})");
  }
}

TEST(RequestReason, OnlyAStringMemberOfAnObjectCounts) {
  EXPECT_EQ(request_reason(js(R"({"reason":"cleanup"})")), "cleanup");
  // The reason is passed on as sent, with its outer spaces.
  EXPECT_EQ(request_reason(js(R"({"reason":"  two words  "})")), "  two words  ");
  // An empty string is still a reason: the comparison holds for a set value, not for an unset one.
  EXPECT_EQ(request_reason(js(R"({"reason":""})")), "");
  for (const char* none : {R"({"reason":5})", R"({"reason":null})", "{}", R"(["cleanup"])",
                           R"("cleanup")", "null", R"({"Reason":"x"})"})
    EXPECT_FALSE(request_reason(js(none))) << none;
}

TEST_F(Dispatch, SettingsGetAndAuditListAreAnsweredByTheDispatcher) {
  ASSERT_FALSE(f.hello(ClientKind::Mcp, "agent").error);
  f.settings().ignore_secs = 77;
  // The stray key in the params does not matter to settings.get.
  const auto settings = f.call("settings.get", R"({"x":1})");
  ASSERT_TRUE(settings.result);
  EXPECT_EQ(json::dump(*settings.result), json::to_text(f.settings()));

  ASSERT_TRUE(f.call("rules.delete", "{}").error);  // refused: MCP writes are off
  const auto listed = f.call("audit.list", R"({"action":"write.denied","limit":5})");
  // The streamed message is evaluated only when the assertion fails, so a good reply is not asked
  // for an error it does not have. The same holds for the similar lines below.
  ASSERT_TRUE(listed.result) << listed.error->message;
  ASSERT_EQ((*listed.result)["items"].size(), 1U);
  EXPECT_EQ((*listed.result)["items"][0]["details"]["method"], "rules.delete");
  EXPECT_EQ((*listed.result)["items"][0]["client"]["name"], "agent");

  const auto bad = f.call("audit.list", R"({"limit":-1})");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->message, "invalid params: invalid value: integer `-1`, expected usize");
}

TEST_F(Dispatch, RefusalStandsWhenTheAuditLogFails) {
  ASSERT_FALSE(f.hello(ClientKind::Mcp).error);
  // Makes the append of the write.denied entry fail. The client must still get the refusal itself,
  // not an I/O error, even though the entry is lost.
  f.harness.faults->audit_append = true;
  EXPECT_EQ(error_code_of(f.call("rules.create", "{}")), "E_READ_ONLY");
  EXPECT_TRUE(f.audit_entries().empty());
}

TEST_F(Dispatch, RuleAndWildcardRoutesReplyWithTheirRecords) {
  ASSERT_FALSE(f.hello(ClientKind::Cli, "admin-cli").error);
  EXPECT_EQ(json::dump(*f.call("wildcards.list").result), R"({"items":[]})");

  const auto bad = f.call("rules.create", R"({"spec":{"name":"n","direction":"in"}})");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->message, "invalid params: missing field `action`");
  // Counted rather than taken as zero, so the test does not depend on what the engine holds after
  // its start.
  const std::size_t rules_before = f.engine->state.rules.size();

  const auto created =
      f.call("rules.create",
             R"({"spec":{"name":"web","direction":"out","action":"allow"},"reason":"cleanup"})");
  ASSERT_TRUE(created.result) << created.error->message;
  EXPECT_EQ(f.engine->state.rules.size(), rules_before + 1);
  const std::string id = (*created.result)["id"].get<std::string>();
  const auto entries = f.audit_entries();
  ASSERT_FALSE(entries.empty());
  // The reason stands beside the spec in the params, not inside it, and reaches the audit entry
  // together with the name given at hello.
  EXPECT_EQ(entries.front().reason, "cleanup") << entries.front().action;
  EXPECT_EQ(entries.front().client.name, "admin-cli");

  const auto got = f.call("rules.get", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(got.result);
  EXPECT_EQ((*got.result)["id"], id);
  const auto listed = f.call("rules.list", R"({"owner":"kesp"})");
  ASSERT_TRUE(listed.result);
  // The owner filter leaves just the rule made above, whatever the value of rules_before.
  EXPECT_EQ((*listed.result)["items"].size(), 1U);

  const auto deleted = f.call("rules.delete", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(deleted.result) << deleted.error->message;
  EXPECT_EQ(json::dump(*deleted.result), R"({"deleted":true})");

  const auto wildcard =
      f.call("wildcards.create",
             R"({"spec":{"name":"w","pattern":"C:\\Tools\\*.exe"},"confirm_broad":true})");
  ASSERT_TRUE(wildcard.result) << wildcard.error->message;
  EXPECT_EQ((*f.call("wildcards.list").result)["items"].size(), 1U);
  const auto wid = (*wildcard.result)["id"].get<std::string>();
  const auto removed = f.call("wildcards.delete", R"({"id":")" + wid + R"("})");
  ASSERT_TRUE(removed.result) << removed.error->message;
  EXPECT_EQ(json::dump(*removed.result), R"({"deleted":true,"derived_removed":0})");
}

TEST(MethodTable, RowsAgreeWithTheWriteLists) {
  const auto table = method_table();
  // A new row has to change this number and, if it is a write, kWriteMethods as well.
  EXPECT_EQ(table.size(), 53U);
  std::set<std::string_view> names, writes, elevated, human;
  for (const Method& m : table) {
    // insert reports false for a name that is already there, so a second row with the same name
    // fails here.
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    // Whatever is not a read counts as a write, so the elevated and human rows are in this set
    // too.
    if (m.kind != MethodClass::Read) writes.insert(m.name);
    if (m.kind == MethodClass::WriteElevated) elevated.insert(m.name);
    if (m.kind == MethodClass::WriteHuman) human.insert(m.name);
    // Compares addresses: the lookup must return the table's own row, not a copy of it.
    EXPECT_EQ(find_method(m.name), &m);
  }
  // hello is the call that works without a client, and it has no row here.
  EXPECT_FALSE(names.contains("hello"));
  EXPECT_EQ(writes, std::set<std::string_view>(kWriteMethods.begin(), kWriteMethods.end()));
  EXPECT_EQ(elevated, (std::set<std::string_view>{"service.set_enabled", "settings.set_mcp_enabled",
                                                  "settings.set_mcp_write"}));
  EXPECT_EQ(human, (std::set<std::string_view>{"guard.set", "guard.decide", "settings.set_learning",
                                               "hashes.allow"}));
  // The sets above ignore order, so the two ends of the list are pinned separately.
  EXPECT_EQ(kWriteMethods.front(), "rules.create");
  EXPECT_EQ(kWriteMethods.back(), "dev.traffic");
  EXPECT_FALSE(is_write_method("Rules.create"));
  EXPECT_FALSE(is_write_method("rules.create "));
  EXPECT_FALSE(is_write_method("hello"));
}

}  // namespace
}  // namespace kesp::core::dispatch
