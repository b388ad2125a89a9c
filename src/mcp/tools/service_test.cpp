/*
 * Drives ServiceLink against an in-process fake service and checks both the tool result a caller
 * gets and the traffic that reached the other side. A test may install a handler that answers a
 * request, returns an error or, with nullopt, breaks the connection. The fake's seen() list
 * includes the hello of a connection, while calls() leaves it out, so the expected counts differ
 * between the two. Together the cases fix when a connection is opened, kept, dropped or retried.
 */
#include "mcp/tools/service.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "mcp/testing/fake_service.hpp"

namespace kesp::mcp::tools {
namespace {

namespace json = core::json;
using testing::FakeService;

json::Value obj(std::string_view text) { return json::parse(text).value(); }

class ServiceLinkTest : public ::testing::Test {
 protected:
  // Declared before link, whose initialiser calls svc->connector(); members are initialised in
  // declaration order.
  std::shared_ptr<FakeService> svc = std::make_shared<FakeService>();
  ServiceLink link{"p1", svc->connector()};
  Peer peer;
};

TEST_F(ServiceLinkTest, UnreachableServiceIsUnavailableUntilItRuns) {
  svc->refuse("No such file or directory (os error 2)");
  ToolResult r = link.call_service(peer, "status", json::Value::object());
  EXPECT_TRUE(r.is_error);
  // The last raw string piece uses the delimiter j because its text contains a parenthesis
  // followed by a quote, which would end a plain raw string.
  EXPECT_EQ(r.text,
            R"({"code":"E_UNAVAILABLE","message":"The kesp service is not running. Ask the user )"
            R"(to start it in an elevated shell: kesp service start","details":{"pipe":"p1",)"
            R"j("error":"No such file or directory (os error 2)","hint":"kesp service start"}})j");
  // Clears the refusal. The same link then succeeds, so a failed connect leaves nothing behind
  // that blocks later calls.
  svc->refuse(std::nullopt);
  r = link.call_service(peer, "status", json::Value::object());
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, R"({"ok":true,"method":"status"})");
  EXPECT_EQ(r.payload, obj(r.text));
}

TEST_F(ServiceLinkTest, HelloNamesTheHostOncePerConnection) {
  ASSERT_FALSE(link.call_service(peer, "status", json::Value::object()).is_error);
  // Comes after the first call has connected, so the new name could only show in a later hello.
  peer.set_initialize(obj(R"({"protocolVersion":"2025-06-18","clientInfo":{"name":""}})"));
  ASSERT_FALSE(link.call_service(peer, "rules.list", json::Value::object()).is_error);
  auto seen = svc->seen();
  // One hello, then status and rules.list: the second call adds no hello of its own.
  ASSERT_EQ(seen.size(), 3u);
  // No initialize had been received at this point, so the peer's default name is sent.
  EXPECT_EQ(json::dump(seen[0].params),
            R"({"protocol_version":1,"client_kind":"mcp","client_name":"mcp-client"})");
  EXPECT_EQ(seen[2].connection, 1);  // the open connection keeps its name
}

TEST_F(ServiceLinkTest, EmptyClientNameIsSentUnchanged) {
  peer.set_initialize(obj(R"({"protocolVersion":"2025-06-18","clientInfo":{"name":""}})"));
  ASSERT_FALSE(link.call_service(peer, "status", json::Value::object()).is_error);
  // An empty name given by the host is kept as it is; the default stands in only when no name has
  // been set.
  EXPECT_EQ(svc->seen()[0].params["client_name"], "");
}

TEST_F(ServiceLinkTest, BrokenReadIsSentOnceMoreOverANewConnection) {
  svc->set_handler([](const json::Value& req, int conn) -> std::optional<std::string> {
    // Breaks only on the first connection, so the repeat on the second can succeed.
    if (req["method"] == "rules.list" && conn == 1) return std::nullopt;
    return FakeService::default_reply(req);
  });
  // Opens connection 1 first, so the break hits a connection that was already in use.
  ASSERT_FALSE(link.call_service(peer, "status", json::Value::object()).is_error);
  ToolResult r = link.call_service(peer, "rules.list", obj(R"({"limit":5})"));
  EXPECT_FALSE(r.is_error) << r.text;
  EXPECT_EQ(svc->connections(), 2);
  auto calls = svc->calls();
  // status, the rules.list that broke, and its repeat; the two hellos are not counted.
  ASSERT_EQ(calls.size(), 3u);
  // Ids start over with a new connection: its hello came first, so the repeated call carries 2,
  // with its params unchanged.
  EXPECT_EQ(calls[2].line,
            R"({"jsonrpc":"2.0","id":2,"method":"rules.list","params":{"limit":5}})");
}

TEST_F(ServiceLinkTest, BrokenWriteIsNeverRepeated) {
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "rules.delete") return std::nullopt;
    return FakeService::default_reply(req);
  });
  ToolResult r = link.call_write(peer, "rules.delete", obj(R"({"id":"a"})"), " why ");
  // The message is the transport error's own text followed by kBrokeSuffix, and the details hold
  // only the start hint.
  EXPECT_EQ(r.text,
            R"({"code":"E_UNAVAILABLE","message":"kesp service closed the connection. The )"
            R"(connection broke; for a write, check with a read tool whether it was applied )"
            R"(before retrying.","details":{"hint":"kesp service start"}})");
  // Exactly one delivery: a second one could apply the change twice.
  EXPECT_EQ(svc->calls().size(), 1u);
  // The broken client is closed at once, not when the next call arrives.
  EXPECT_EQ(svc->open_streams(), 0);
  ASSERT_FALSE(link.call_service(peer, "status", json::Value::object()).is_error);
  EXPECT_EQ(svc->connections(), 2);
}

TEST_F(ServiceLinkTest, ReadBrokenTwiceGivesUp) {
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "status") return std::nullopt;
    return FakeService::default_reply(req);
  });
  ToolResult r = link.call_service(peer, "status", json::Value::object());
  EXPECT_EQ(r.payload["code"], "E_UNAVAILABLE");
  // The first attempt and one repeat, each on its own connection; there is no third.
  EXPECT_EQ(svc->calls().size(), 2u);
}

TEST_F(ServiceLinkTest, ServiceErrorsKeepTheConnectionAndTheirDetails) {
  // The details contain a "transport" key on purpose: an error sent by the service must not be
  // taken for a broken connection because of what its details say.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "rules.get")
      return FakeService::error(req, "E_NOT_FOUND", "rule not found",
                                obj(R"({"transport":"yes"})"));
    if (req["method"] == "rules.update") return FakeService::error(req, "E_READ_ONLY", "read only");
    return FakeService::default_reply(req);
  });
  ToolResult r = link.call_service(peer, "rules.get", obj(R"({"id":"x"})"));
  EXPECT_EQ(r.text,
            R"({"code":"E_NOT_FOUND","message":"rule not found","details":{"transport":"yes"}})");
  r = link.call_write(peer, "rules.update", obj(R"({"id":"x"})"), "r");
  // An error sent without details still has the key, set to null.
  EXPECT_EQ(r.text, R"({"code":"E_READ_ONLY","message":"read only","details":null})");
  // Both calls used the same connection, so an error reply does not cause a reconnect.
  EXPECT_EQ(svc->connections(), 1);
  EXPECT_EQ(svc->calls().size(), 2u);
}

TEST_F(ServiceLinkTest, RefusedHelloLeavesNoConnection) {
  // Answers whatever arrives with an error, so the hello itself is refused and the call's own
  // request is never sent.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    return FakeService::error(req, "E_MCP_OFF", "MCP access is off");
  });
  ToolResult r = link.call_service(peer, "status", json::Value::object());
  EXPECT_EQ(r.text, R"({"code":"E_MCP_OFF","message":"MCP access is off","details":null})");
  EXPECT_EQ(svc->open_streams(), 0);
  r = link.call_service(peer, "status", json::Value::object());
  // A refusal is not remembered: the second call connects and says hello again.
  EXPECT_EQ(svc->connections(), 2);
  EXPECT_TRUE(svc->calls().empty());
}

TEST_F(ServiceLinkTest, MismatchedReplyIdDropsTheConnection) {
  svc->set_handler([](const json::Value& req, int conn) -> std::optional<std::string> {
    if (req["method"] == "rules.list" && conn == 1) {
      // Copies the request and changes its id, which gives a well-formed reply to a question that
      // was not asked.
      json::Value stale = req;
      stale["id"] = 99;
      return FakeService::ok(stale, obj(R"({"stale":true})"));
    }
    return FakeService::default_reply(req);
  });
  ToolResult r = link.call_service(peer, "rules.list", json::Value::object());
  // The mismatch counts as a transport error, so this read is repeated and the stale result never
  // reaches the caller.
  EXPECT_EQ(r.text, R"({"ok":true,"method":"rules.list"})");
  EXPECT_EQ(svc->connections(), 2);
  // Two connections were opened and one is left: the one with the mismatched reply was closed.
  EXPECT_EQ(svc->open_streams(), 1);
}

TEST_F(ServiceLinkTest, RequestOverTheServiceLineLimitIsRefusedHere) {
  json::Value params = json::Value::object();
  // The text alone is 1048576 bytes, already the whole limit, so the JSON around it takes the
  // request over.
  params["text"] = std::string(std::size_t{1024} * 1024, 'a');
  ToolResult r = link.call_service(peer, "rules.list", params);
  EXPECT_EQ(r.payload["code"], "E_INVALID_ARGUMENT");
  EXPECT_TRUE(r.payload["message"].get<std::string>().starts_with("request too large: "));
  EXPECT_EQ(r.payload["details"]["limit"], 1048576);
  // The size is checked before connecting, so the service is not contacted at all.
  EXPECT_EQ(svc->connections(), 0);
}

TEST_F(ServiceLinkTest, ReasonIsTrimmedCountedInCharactersAndAppendedLast) {
  const std::string blank_err =
      R"({"code":"E_INVALID_ARGUMENT","message":"reason must be 1-500 characters and explain )"
      R"(why the change is made","details":{"field":"reason"}})";
  // The no-break space is trimmed like the ASCII blanks, which leaves zero characters.
  EXPECT_EQ(link.call_write(peer, "rules.delete", obj("{}"), " \t\n\u00a0").text, blank_err);
  std::string e500;
  // This letter takes two bytes in UTF-8, so the string has 500 characters in 1000 bytes and would
  // fail a limit counted in bytes.
  for (int i = 0; i < 500; ++i) e500 += "\u00e9";
  // One letter more makes 501 characters, just over the limit.
  EXPECT_EQ(link.call_write(peer, "rules.delete", obj("{}"), e500 + "\u00e9").text, blank_err);
  // Checked with seen(), which would also show a hello: a bad reason is refused before any
  // connection is made.
  EXPECT_TRUE(svc->seen().empty());

  // The blanks around the text are removed before counting, so exactly 500 characters remain and
  // pass.
  ASSERT_FALSE(
      link.call_write(peer, "rules.delete", obj(R"({"id":"a"})"), "  " + e500 + " ").is_error);
  ASSERT_FALSE(link.call_write(peer, "rules.cleanup_orphans", obj("{}"), " x ").is_error);
  ASSERT_FALSE(link.call_write(peer, "w", obj(R"({"reason":"old","id":"a"})"), "new").is_error);
  auto calls = svc->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(json::dump(calls[0].params), R"({"id":"a","reason":")" + e500 + R"("})");
  EXPECT_EQ(json::dump(calls[1].params), R"({"reason":"x"})");
  // The existing key takes the new value but stays in front of id, so "last" holds only for params
  // that had no reason yet.
  EXPECT_EQ(json::dump(calls[2].params), R"({"reason":"new","id":"a"})");
}

TEST(WriteMethods, ExactNamesOnly) {
  EXPECT_TRUE(is_write_method("rules.create"));
  EXPECT_TRUE(is_write_method("dev.traffic"));
  EXPECT_FALSE(is_write_method("rules.list"));
  // Matching is exact: a capital letter or a trailing space makes a name unknown, and an unknown
  // name counts as a read.
  EXPECT_FALSE(is_write_method("Rules.create"));
  EXPECT_FALSE(is_write_method("rules.create "));
  // A broken monitor read is sent again; a broken switch or clear never is.
  for (std::string_view m : {"settings.set_monitor", "monitor.clear"})
    EXPECT_TRUE(is_write_method(m));
  for (std::string_view m : {"blocked.list", "blocked.stats", "traffic.stats", "connections.list"})
    EXPECT_FALSE(is_write_method(m)) << m;
}

}  // namespace
}  // namespace kesp::mcp::tools
