// Requests as a client sends them: bytes cut into lines, lines read as requests, each answered
// by the dispatcher and written back as one reply line.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/api/envelope.hpp"
#include "core/audit/audit_log.hpp"
#include "core/dispatch/dispatch.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "ipc/framing.hpp"

namespace kesp::core::dispatch {
namespace {

using testing::DispatchFixture;

// What the client's side of one connection would see: the replies in order, and the framing error
// if one ended it. A request that fails still counts as a reply, not as an end.
struct Served {
  std::vector<std::string> replies;      // whole lines, line feed included
  std::optional<ipc::FrameError> ended;  // the error that closed the connection
};

// One connection: `bytes` arrive in reads of at most `chunk` bytes.
Served serve(DispatchFixture& f, std::string_view bytes,
             std::size_t chunk = ipc::kReadBufferBytes) {
  Served out;
  // The reader is new for each call, while the engine and session belong to the fixture and carry
  // over to the next call with the same one.
  ipc::FrameReader reader;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::string_view available = bytes.substr(pos, chunk);
    pos += available.size();
    // One read can hold several lines or only part of one. Each step reports how many bytes it
    // used, and the rest of the read is fed again until nothing is left.
    while (!available.empty()) {
      auto step = reader.feed(available);
      if (!step) {
        // A framing error ends the connection at once: the rest of the bytes is dropped and no
        // reply is written for the line that caused it.
        out.ended = step.error();
        return out;
      }
      available.remove_prefix(step->consumed);
      // No message yet means that the line goes on in a later read; the reader keeps what it has
      // so far.
      if (!step->message) continue;
      // A line that is no request is answered with a parse error and never reaches the dispatcher,
      // so the session stays as it was.
      auto request = api::RpcRequest::from_json(*step->message);
      out.replies.push_back(
          api::response_line(request ? handle_request(*f.engine, f.session, *request)
                                     : api::RpcResponse::parse_error(request.error().message)));
    }
  }
  // Running out of bytes is only clean between lines; a line that has been started but not
  // finished is reported here.
  if (auto end = reader.end_of_stream(); !end) out.ended = end.error();
  return out;
}

constexpr std::string_view kHello =
    R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,"client_kind":"cli","client_name":"t"}})"
    "\n";
// Compared byte for byte, so the order of the fields matters as well as their values. The adjacent
// literals join into one line.
constexpr std::string_view kHelloReply =
    R"({"jsonrpc":"2.0","id":1,"result":{"server_version":"0.2.0","protocol_version":1,)"
    R"("enabled":true,"mcp_write_enabled":false,"mcp_enabled":true,"rule_group":"kesp",)"
    R"("backend":"memory"}})"
    "\n";

class Stream : public ::testing::Test {
 protected:
  // A failed start is fatal here, which keeps the test body from running against an engine that is
  // not up.
  void SetUp() override { ASSERT_TRUE(f.start()); }
  DispatchFixture f;
};

// Eleven lines go in and eleven replies must come out, in the same order. The order of the input
// matters: status comes before the first hello to be refused, and the second hello, written as an
// array, turns the session into an MCP client so that rules.create is refused.
TEST_F(Stream, BadLinesAreAnsweredAndTheConnectionGoesOn) {
  std::string in;
  in += "not json\r\n";
  in += R"({"jsonrpc":"2.0","id":2,"method":"status"})"
        "\n";
  in += kHello;
  in += "\n";
  in += R"({"jsonrpc":"1.0","id":"v","method":"status"})"
        "\n";
  in += R"({"jsonrpc":"2.0","method":"status"})"
        "\n";
  in += R"({"jsonrpc":"2.0","id":3,"method":"no.such"})"
        "\n";
  in += R"({"jsonrpc":"2.0","id":4,"method":"audit.list","params":5})"
        "\n";
  in += R"({"jsonrpc":"2.0","id":5,"method":"audit.list","params":[null,null,1]})"
        "\n";
  in += R"(["2.0",6,"hello",[1,"mcp","agent"]])"
        "\n";
  in += R"({"jsonrpc":"2.0","id":7,"method":"rules.create","params":{"reason":"r"}})"
        "\n";
  // Single bytes, sevens that cut lines at odd places, and whole reads must all give the same
  // replies.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, ipc::kReadBufferBytes}) {
    // Each chunk size needs a fresh fixture: a session that has already said hello would not
    // refuse the early status, and audit entries would add up.
    DispatchFixture g;
    ASSERT_TRUE(g.start());
    const Served s = serve(g, in, chunk);
    EXPECT_FALSE(s.ended) << chunk;
    // The empty line gets a parse error too. Where the request could not be read, as with the
    // missing id, the reply carries a null id; the wrong version was read, so its own id "v" comes
    // back.
    const std::vector<std::string> want = {
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each reply ends in its own "\n"
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: expected ident at line 1 column 2"}})"
        "\n",
        R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"send 'hello' first","data":{"code":"E_PROTOCOL","details":null}}})"
        "\n",
        std::string(kHelloReply),
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"}})"
        "\n",
        R"({"jsonrpc":"2.0","id":"v","error":{"code":-32600,"message":"jsonrpc must be \"2.0\""}})"
        "\n",
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: missing field `id` at line 1 column 35"}})"
        "\n",
        R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"unknown method 'no.such'","data":{"code":"E_PROTOCOL","details":{"jsonrpc_code":-32601}}}})"
        "\n",
        R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"invalid params: invalid type: integer `5`, expected struct AuditQuery","data":{"code":"E_INVALID_ARGUMENT","details":null}}})"
        "\n",
        R"({"jsonrpc":"2.0","id":5,"result":{"items":[]}})"
        "\n",
        R"({"jsonrpc":"2.0","id":6,"result":{"server_version":"0.2.0","protocol_version":1,"enabled":true,"mcp_write_enabled":false,"mcp_enabled":true,"rule_group":"kesp","backend":"memory"}})"
        "\n",
        R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"write access for MCP clients is disabled. Ask the user to run `kesp mcp write on` in an elevated shell.","data":{"code":"E_READ_ONLY","details":{"hint":"kesp mcp write on"}}}})"
        "\n",
    };
    // Fatal, because the loop below indexes the replies by the size of the expected list.
    ASSERT_EQ(s.replies.size(), want.size()) << chunk;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (i == 0) {  // the JSON reader's own wording of a syntax error is its own business
        EXPECT_TRUE(s.replies[0].starts_with(
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: )"));
        continue;
      }
      EXPECT_EQ(s.replies[i], want[i]) << chunk << " reply " << i;
    }
    // The client said hello as cli first and as mcp later; the later one holds.
    EXPECT_EQ(g.session.client->kind, model::ClientKind::Mcp);
    EXPECT_EQ(g.audit_entries().size(), 1U) << "the one refused write";
  }
}

TEST_F(Stream, LineLimitEndsTheConnectionWithoutAReply) {
  // Exactly 1 MiB of content is a message; the padding is white space to the JSON reader.
  std::string exact = R"({"jsonrpc":"2.0","id":9,"method":"settings.get"})";
  // Padding fills the line to the limit exactly, with the line feed not counted.
  exact.resize(ipc::kMaxMessageBytes, ' ');
  const Served fits = serve(f, std::string(kHello) + exact + "\n");
  EXPECT_FALSE(fits.ended);
  ASSERT_EQ(fits.replies.size(), 2U);
  EXPECT_TRUE(fits.replies[1].starts_with(R"({"jsonrpc":"2.0","id":9,"result":{"enabled":true)"));

  // Both tails put one byte too many before the line feed: the carriage return counts towards the
  // limit just as the space does.
  for (const std::string& tail : {std::string(" \n"), std::string("\r\n")}) {
    const Served over = serve(f, std::string(kHello).append(exact).append(tail).append(
                                     R"({"jsonrpc":"2.0","id":10,"method":"settings.get"})"
                                     "\n"));
    ASSERT_TRUE(over.ended);
    EXPECT_EQ(over.ended->kind, ipc::FrameError::Kind::InvalidData);
    EXPECT_EQ(over.ended->message, "message exceeds 1 MiB");
    // Only the hello that came before the long line was answered.
    ASSERT_EQ(over.replies.size(), 1U) << "the request after the long line is never read";
    EXPECT_EQ(over.replies[0], kHelloReply);
  }
}

// The second request is complete JSON, but only a line feed makes it a message. It is therefore
// not run, and the end of the stream reports it as cut off.
TEST_F(Stream, ALastLineWithoutLineFeedGetsNoReply) {
  const Served s =
      serve(f, std::string(kHello) + R"({"jsonrpc":"2.0","id":2,"method":"settings.get"})");
  ASSERT_EQ(s.replies.size(), 1U);
  ASSERT_TRUE(s.ended);
  EXPECT_EQ(s.ended->message, "connection closed in the middle of a message");
}

}  // namespace
}  // namespace kesp::core::dispatch
