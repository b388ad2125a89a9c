/*
 * Checks the caller rules by sending real requests through the dispatch fixture and looking at
 * both the reply and the audit log. The main test crosses a list of callers with the whole method
 * table and compares the outcome with a second, hand-written statement of the rules. Two smaller
 * tests cover the order of the checks while kesp is disabled and the source of a session's
 * elevation. In each test the session has to say hello before its calls mean anything, and
 * settings are changed directly in the fixture after that.
 */
#include "core/dispatch/access.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/dispatch/method_table.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/text/format.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;
using testing::error_details_of;

// Folds two settings into one level: Off clears both mcp_enabled and mcp_write_enabled, Read sets
// the first alone, and Write sets both.
enum class Mcp : std::uint8_t { Off, Read, Write };

struct CallerCase {
  const char* label;
  ClientKind kind;
  bool admin;
  Mcp mcp;  // the user's MCP access setting at the time of the call
};

// What the checks make of one call.
enum class Answer : std::uint8_t { Pass, McpOff, HumanViaCli, NeedsElevation, NotAgent, ReadOnly };

// The access rules by hand: caller category x method class.
Answer expected(const CallerCase& c, MethodClass cls) {
  const bool mcp = c.kind == ClientKind::Mcp;
  // Comes before the method class is looked at, because MCP access being off refuses reads as well
  // as writes.
  if (mcp && c.mcp == Mcp::Off) return Answer::McpOff;
  switch (cls) {
    case MethodClass::Read:
      return Answer::Pass;
    case MethodClass::WriteElevated:
      // Elevation does not help an MCP client, so c.admin is consulted for the other kinds alone.
      if (mcp) return Answer::HumanViaCli;
      return c.admin ? Answer::Pass : Answer::NeedsElevation;
    case MethodClass::WriteHuman:
      return mcp ? Answer::NotAgent : Answer::Pass;
    case MethodClass::Write:
      return mcp && c.mcp == Mcp::Read ? Answer::ReadOnly : Answer::Pass;
  }
  // The cases above all return, so this is reached only by a value outside them; it keeps the
  // function returning on every path.
  return Answer::Pass;
}

// What a refused reply must contain. The details are held as dumped JSON text, so "null" stands
// for an error that carries no details.
struct Refusal {
  std::string code;
  std::string message;
  std::string details;
};

// Spells out codes and messages again instead of taking them from the checks, so a changed wording
// there fails the matrix until it is changed here too.
Refusal refusal_of(Answer a, std::string_view method) {
  switch (a) {
    case Answer::McpOff:
      return {"E_MCP_OFF",
              "the user turned MCP access to kesp off. Ask the user to turn it on in kesp (System "
              "page) or to run `kesp mcp access read` in an elevated shell.",
              R"({"hint":"kesp mcp access read"})"};
    case Answer::HumanViaCli:
      return {
          "E_ADMIN_REQUIRED",
          text::format("'{}' is only available to a human via the kesp CLI in an elevated shell",
                       method),
          "null"};
    case Answer::NeedsElevation:
      return {"E_ADMIN_REQUIRED",
              text::format("'{}' requires an elevated (administrator) caller", method), "null"};
    case Answer::NotAgent:
      return {"E_ADMIN_REQUIRED",
              text::format("'{}' must be done by a human (kesp CLI or kesp-ui), not by an agent",
                           method),
              "null"};
    case Answer::ReadOnly:
      return {"E_READ_ONLY",
              "write access for MCP clients is disabled. Ask the user to run `kesp mcp write on` "
              "in an elevated shell.",
              R"({"hint":"kesp mcp write on"})"};
    case Answer::Pass:
      break;
  }
  return {};
}

// Counts over the whole log, so callers compare the number before and after a call rather than
// expect a fixed value.
std::size_t denied_count(DispatchFixture& f) {
  std::size_t n = 0;
  for (const auto& e : f.audit_entries())
    if (e.action == "write.denied") ++n;
  return n;
}

// The MCP level also varies for the callers that are not MCP clients, which shows that the
// switches do not affect them: "cli plain" with MCP off must still pass an ordinary write.
const std::vector<CallerCase> kCallers = {
    {"cli elevated", ClientKind::Cli, true, Mcp::Off},
    {"cli plain", ClientKind::Cli, false, Mcp::Off},
    {"gui elevated", ClientKind::Gui, true, Mcp::Read},
    {"gui plain", ClientKind::Gui, false, Mcp::Write},
    {"test plain", ClientKind::Test, false, Mcp::Off},
    {"mcp off elevated", ClientKind::Mcp, true, Mcp::Off},
    {"mcp off plain", ClientKind::Mcp, false, Mcp::Off},
    {"mcp read elevated", ClientKind::Mcp, true, Mcp::Read},
    {"mcp read plain", ClientKind::Mcp, false, Mcp::Read},
    {"mcp write elevated", ClientKind::Mcp, true, Mcp::Write},
    {"mcp write plain", ClientKind::Mcp, false, Mcp::Write},
};

// Every method of the table for every kind of caller. A call that passes the checks reaches the
// method table: it answers, refuses its params, or (while the engine lacks the operation) is an
// unknown method; it never leaves a write.denied entry. Every refused write leaves exactly one.
TEST(AccessMatrix, EveryCallerKindAgainstEveryMethod) {
  for (const CallerCase& c : kCallers) {
    DispatchFixture f;
    ASSERT_TRUE(f.start());
    f.session.admin = c.admin;
    f.session.peer_pid = 77;
    // Must come before the switches are set: hello itself refuses an MCP client while MCP access
    // is off, so the "mcp off" callers could not be introduced afterwards.
    ASSERT_FALSE(f.hello(c.kind, c.label).error) << c.label;
    f.settings().mcp_enabled = c.mcp != Mcp::Off;
    f.settings().mcp_write_enabled = c.mcp == Mcp::Write;
    const model::ClientRef client = *f.session.client;

    for (const Method& m : method_table()) {
      const std::string where = std::string(c.label) + " / " + std::string(m.name);
      const std::size_t denied_before = denied_count(f);
      f.harness.clock.advance(std::chrono::seconds(1));  // keeps "newest first" unambiguous
      // The same params go to every method. The reason is sent on purpose, since the check on
      // e.reason further down proves that a refused write does not keep it.
      const auto r = f.call(m.name, R"({"reason":"matrix"})");
      const Answer want = expected(c, m.kind);
      const bool write = m.kind != MethodClass::Read;

      if (want == Answer::Pass) {
        EXPECT_EQ(denied_count(f), denied_before) << where;
        // A null route marks a method that is listed in the table but has no handler, so the call
        // passes the checks and then fails as unknown.
        if (m.route == nullptr) {
          ASSERT_TRUE(r.error) << where;
          EXPECT_EQ(r.error->message, text::format("unknown method '{}'", m.name)) << where;
        } else if (r.error) {
          // An error is still acceptable here, because a params object holding just a reason may
          // lack fields the method needs. What must not appear is a code from the hello rule or
          // the caller checks.
          for (const char* refusal :
               {"E_MCP_OFF", "E_ADMIN_REQUIRED", "E_READ_ONLY", "E_DISABLED", "E_PROTOCOL"})
            EXPECT_NE(error_code_of(r), refusal) << where;
        }
        continue;
      }

      const Refusal refusal = refusal_of(want, m.name);
      ASSERT_TRUE(r.error) << where;
      EXPECT_EQ(r.error->code, -32000) << where;
      EXPECT_EQ(error_code_of(r), refusal.code) << where;
      EXPECT_EQ(r.error->message, refusal.message) << where;
      EXPECT_EQ(json::dump(error_details_of(r)), refusal.details) << where;
      // Of the refusals, McpOff is the one a read can get, and dispatch answers it without an
      // audit entry.
      if (!write) {
        EXPECT_EQ(denied_count(f), denied_before) << where << ": reads are not audited";
        continue;
      }
      const auto entries = f.audit_entries();
      // Has to be an ASSERT: it guarantees at least one entry before front() is used below.
      ASSERT_EQ(denied_count(f), denied_before + 1) << where;
      const audit::AuditEntry& e = entries.front();  // newest first
      EXPECT_EQ(e.action, "write.denied") << where;
      EXPECT_EQ(e.client, client) << where;
      EXPECT_EQ(e.object, model::ObjectRef::system()) << where;
      EXPECT_FALSE(e.reason) << where;
      // Doubled braces are literal ones in the format string, so a refused rules.create gives
      // {"method":"rules.create","code":"E_READ_ONLY"}. Comparing the dump also fixes the order of
      // the two keys.
      EXPECT_EQ(json::dump(e.details),
                text::format(R"({{"method":"{}","code":"{}"}})", m.name, refusal.code))
          << where;
    }
  }
}

// While kesp is disabled every write but the elevated ones and profile.release is refused, after
// the caller checks and before the MCP write check.
TEST(AccessMatrix, DisabledStateSitsBetweenTheHumanAndMcpWriteChecks) {
  struct Case {
    ClientKind kind;
    bool admin;
    const char* method;
    const char* code;  // "" when the call passes the checks
  };
  // Pairs of rows pin the order. guard.set gives E_DISABLED to a plain GUI but E_ADMIN_REQUIRED to
  // an MCP client, so the human check runs first. For MCP, rules.create gives E_DISABLED while
  // profile.release, exempt from that check, goes on to E_READ_ONLY; that row relies on
  // mcp_write_enabled being off at the start.
  const std::vector<Case> cases = {
      {ClientKind::Cli, false, "rules.create", "E_DISABLED"},
      {ClientKind::Cli, false, "profile.release", ""},
      {ClientKind::Cli, false, "rules.list", ""},
      {ClientKind::Cli, true, "service.set_enabled", ""},
      {ClientKind::Cli, false, "service.set_enabled", "E_ADMIN_REQUIRED"},
      {ClientKind::Gui, false, "guard.set", "E_DISABLED"},
      {ClientKind::Mcp, true, "guard.set", "E_ADMIN_REQUIRED"},
      {ClientKind::Mcp, true, "rules.create", "E_DISABLED"},
      {ClientKind::Mcp, true, "profile.release", "E_READ_ONLY"},
      {ClientKind::Mcp, true, "settings.set_mcp_write", "E_ADMIN_REQUIRED"},
  };
  for (const Case& c : cases) {
    DispatchFixture f;
    ASSERT_TRUE(f.start());
    f.session.admin = c.admin;
    ASSERT_FALSE(f.hello(c.kind).error);
    f.settings().enabled = false;
    const auto r = f.call(c.method, "{}");
    const std::string got = error_code_of(r);
    // Passing the checks does not mean success, as "{}" may be refused for its params, so this
    // branch rules out the access codes instead of expecting no error.
    if (*c.code == '\0') {
      EXPECT_TRUE(got != "E_DISABLED" && got != "E_ADMIN_REQUIRED" && got != "E_READ_ONLY")
          << c.method << ": " << got;
      EXPECT_EQ(denied_count(f), 0U) << c.method;
    } else {
      EXPECT_EQ(got, c.code) << c.method;
      EXPECT_EQ(denied_count(f), 1U) << c.method;
    }
  }
}

// The elevation the checks use is the one the connection was accepted with.
TEST(AccessMatrix, ElevationComesFromTheConnection) {
  DispatchFixture f;
  ASSERT_TRUE(f.start());
  // Replaces the whole session before hello, so that both the pid and the elevation come from the
  // accepted connection and not from the fixture.
  f.session = session_for(api::CallerInfo{4321, 1000, false});
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  // hello copies the pid out of the session; the client does not send it in its params.
  EXPECT_EQ(f.session.client->pid, 4321U);
  EXPECT_EQ(error_code_of(f.call("settings.set_mcp_write", R"({"enabled":true})")),
            "E_ADMIN_REQUIRED");
  // The same method and params over an elevated connection, in a fresh fixture so that nothing
  // carries over from the refused call.
  DispatchFixture g;
  ASSERT_TRUE(g.start());
  g.session = session_for(api::CallerInfo{4321, 0, true});
  ASSERT_FALSE(g.hello(ClientKind::Cli).error);
  EXPECT_NE(error_code_of(g.call("settings.set_mcp_write", R"({"enabled":true})")),
            "E_ADMIN_REQUIRED");
}

}  // namespace
}  // namespace kesp::core::dispatch
