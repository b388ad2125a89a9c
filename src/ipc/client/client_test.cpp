/*
 * Drives the client in memory: scripted streams feed it reply bytes or failures, and the tests
 * check the outcome and the bytes it wrote. The test and its stream share one state object, so
 * replies can be queued and writes inspected after the client has taken the stream, even once it
 * has dropped it. A reply has to be queued before the call that reads it, since an empty queue
 * reads as the end of the stream. The connect and busy tests pass in their own opener and sleeper,
 * which count attempts and waits without any real delay.
 */
#include "ipc/client/client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>

#include "core/json/writer.hpp"
#include "ipc/client/testing/hello_reply.hpp"
#include "ipc/framing.hpp"

namespace kesp::ipc {
namespace {

namespace api = core::api;
namespace json = core::json;

using testing::kHelloOk;

// Serves scripted read chunks (or failures) and records what the client writes.
class ScriptedStream final : public PipeStream {
 public:
  // Each entry of `reads` is one chunk or one failure, used up in order; a read failure happens
  // once, while `write_error` and `write_zero` hold for every later write. The test keeps a
  // shared_ptr to this, so it outlives the stream the client owns.
  struct Shared {
    std::deque<std::expected<std::string, std::string>> reads;
    std::string written;
    // Counts calls and not bytes, failed calls included, so a test can tell a request that was
    // never started from one whose write failed.
    std::size_t writes = 0;
    std::optional<std::string> write_error;
    bool write_zero = false;
  };
  explicit ScriptedStream(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  // Serves at most one chunk per call, so the client meets the chunk borders just as the test set
  // them. A chunk longer than `buf` is handed out in parts and leaves the queue only when it is
  // used up. An empty chunk would return 0 and so look like the end of the stream.
  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    if (s_->reads.empty()) return std::size_t{0};
    auto& front = s_->reads.front();
    if (!front) {
      // Copied first: `front` refers into the deque and is gone after pop_front.
      auto e = front.error();
      s_->reads.pop_front();
      return std::unexpected(e);
    }
    const std::size_t n = std::min(buf.size(), front->size());
    std::copy_n(front->data(), n, buf.data());
    front->erase(0, n);
    if (front->empty()) s_->reads.pop_front();
    return n;
  }
  // The call is counted before a failure is looked at. `write_error` wins over `write_zero`, and
  // in both cases nothing is added to `written`.
  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    ++s_->writes;
    if (s_->write_error) return std::unexpected(*s_->write_error);
    if (s_->write_zero) return std::size_t{0};
    // Accepts at most 7 bytes at a time, so short writes are exercised.
    const std::size_t n = std::min<std::size_t>(buf.size(), 7);
    s_->written.append(buf.data(), n);
    return n;
  }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  std::shared_ptr<Shared> s_;
};

// The order of the members matters: `client` is built from `shared`, and members are initialised
// in the order they are declared. The client has no opener here, only the stream.
struct Fixture {
  std::shared_ptr<ScriptedStream::Shared> shared = std::make_shared<ScriptedStream::Shared>();
  Client client{std::make_unique<ScriptedStream>(shared)};
  void reply(std::string chunk) { shared->reads.emplace_back(std::move(chunk)); }
};

bool has_transport_mark(const api::KespError& e) { return is_transport_error(e); }

TEST(ClientRequest, WritesCompactLineWithKeysInOrderAndCountsIds) {
  Fixture f;
  // Both replies come in one chunk. The second has neither result nor error, which counts as a
  // null result.
  f.reply("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"a\":1}}\n{\"jsonrpc\":\"2.0\",\"id\":2}\n");
  json::Value params = json::Value::object();
  // "z" is put in before "a" and has to stay first in the written text: the params keep their
  // insertion order and are not sorted.
  params["z"] = 1;
  params["a"] = "x";
  auto r1 = f.client.call("status", params);
  ASSERT_TRUE(r1) << r1.error().message;
  EXPECT_EQ(json::dump(*r1), "{\"a\":1}");
  // The bytes after the first LF stayed buffered and answer the second call.
  auto r2 = f.client.call("status", json::Value::object());
  ASSERT_TRUE(r2) << r2.error().message;
  EXPECT_TRUE(r2->is_null());
  // The stream takes 7 bytes per write, so complete lines here also show that the client goes on
  // after a short write from where it stopped.
  EXPECT_EQ(
      f.shared->written,
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"status\",\"params\":{\"z\":1,\"a\":\"x\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"status\",\"params\":{}}\n");
}

TEST(ClientRequest, ParamsThatCannotBeWrittenSendNothingAndKeepTheConnection) {
  Fixture f;
  json::Value params = json::Value::object();
  // The byte 0xFF occurs nowhere in valid UTF-8. The error names the place of the text as a path
  // from `params`.
  params["id"] = "C:\\bad\xff.exe";
  auto r = f.client.call("rules.delete", params);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, api::ErrorCode::Internal);
  EXPECT_EQ(r.error().message, "JSON error: `params.id` holds text that is not valid UTF-8");
  // No details means no transport mark: the request failed before the connection was touched, so a
  // caller may keep the connection.
  EXPECT_TRUE(r.error().details.is_null());
  EXPECT_EQ(f.shared->writes, 0u);
  EXPECT_TRUE(f.client.usable());
  // The refused request kept its number; the next one goes out as usual.
  f.reply("{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":true}\n");
  auto next = f.client.call("status", json::Value::object());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(f.shared->written,
            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"status\",\"params\":{}}\n");
}

TEST(ClientReply, LineEndingsAndSplitChunks) {
  // The chunks are joined to one line by the client's buffer. The third case cuts between members
  // and sends the LF alone, so a line must not be taken as finished at the end of a chunk.
  struct Case {
    std::vector<std::string> chunks;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":5}\r\n"}, true},
      {{"{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":5}\r\r\n"}, true},  // one CR left: white space
      {{"{\"jsonrpc\":\"2.0\",", "\"id\":1,", "\"result\":5}", "\n"}, true},
      {{"\n"}, false},  // an empty line is a JSON error, not the end
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& ch : c.chunks) f.reply(ch);
    auto r = f.client.call("m", json::Value::object());
    EXPECT_EQ(r.has_value(), c.ok);
    if (r) {
      EXPECT_EQ(*r, json::Value(5));
    } else {
      // rfind with position 0 can match only at the start, so the result 0 means that the text
      // begins with the prefix.
      EXPECT_EQ(r.error().message.rfind("JSON error: ", 0), 0u) << r.error().message;
      EXPECT_FALSE(has_transport_mark(r.error()));
      // The bad line was read up to its LF, so the stream stands at the start of the next reply
      // and can still be used.
      EXPECT_TRUE(f.client.usable());
    }
  }
}

TEST(ClientReply, IdMustBeTheRequestsUnsignedInteger) {
  // The request has id 1. "1.0" equals it as a number and "\"1\"" looks like it as text, yet both
  // are refused: the type has to match as well as the value.
  for (std::string id : {"2", "2.0", "\"1\"", "null", "-1", "1.0"}) {
    Fixture f;
    f.reply("{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":1}\n");
    auto r = f.client.call("m", json::Value::object());
    ASSERT_FALSE(r) << id;
    // The code is Protocol although the failure also carries the transport mark below. Callers
    // decide by the mark, not by the code, whether to drop the connection.
    EXPECT_EQ(r.error().code, api::ErrorCode::Protocol);
    EXPECT_EQ(r.error().message, "response id does not match request");
    // The connection is over: a later call never reads a stale reply.
    EXPECT_TRUE(has_transport_mark(r.error()));
    EXPECT_FALSE(f.client.usable());
    // A well-formed reply with id 2 is waiting, so the second failure can only come from the
    // connection having been given up.
    f.reply("{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":1}\n");
    auto again = f.client.call("m", json::Value::object());
    ASSERT_FALSE(again);
    EXPECT_TRUE(has_transport_mark(again.error()));
  }
}

TEST(ClientReply, ErrorObjectMapping) {
  struct Case {
    std::string error;
    api::ErrorCode code;
    std::string details;  // compact JSON; "null" when none
  };
  // data.code decides when it is a string that names a known code exactly; "E_UNAVAILABLE",
  // "e_not_found" and the number 7 do not, so the JSON-RPC number decides. For example -32602 with
  // data.code 7 gives InvalidArgument, while -32000 with an unknown name gives Internal. Data that
  // is no object, such as "text", is ignored in the same way.
  const std::vector<Case> cases = {
      {R"({"code":-32000,"message":"m","data":{"code":"E_NOT_FOUND","details":{"id":"x"}}})",
       api::ErrorCode::NotFound, R"({"id":"x"})"},
      {R"({"code":-32700,"message":"m"})", api::ErrorCode::Protocol, "null"},
      {R"({"code":-32600,"message":"m"})", api::ErrorCode::Protocol, "null"},
      {R"({"code":-32601,"message":"m"})", api::ErrorCode::Protocol, "null"},
      {R"({"code":-32602,"message":"m"})", api::ErrorCode::InvalidArgument, "null"},
      {R"({"code":-32000,"message":"m","data":{"code":"E_UNAVAILABLE"}})", api::ErrorCode::Internal,
       "null"},
      {R"({"code":-32602,"message":"m","data":{"code":7}})", api::ErrorCode::InvalidArgument,
       "null"},
      {R"({"code":-32000,"message":"m","data":{"code":"e_not_found"}})", api::ErrorCode::Internal,
       "null"},
      {R"({"code":-32000,"message":"m","data":{"code":"E_CONFLICT","details":null}})",
       api::ErrorCode::Conflict, "null"},
      {R"({"code":5,"message":"m","data":"text"})", api::ErrorCode::Internal, "null"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A reply with both members is an error reply.
    f.reply(R"({"jsonrpc":"2.0","id":1,"result":1,"error":)" + c.error + "}\n");
    auto r = f.client.call("m", json::Value::object());
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().code, c.code) << c.error;
    EXPECT_EQ(r.error().message, "m");
    EXPECT_EQ(json::dump(r.error().details), c.details) << c.error;
    // An error the service reports is a complete reply, so it leaves the connection as it was.
    EXPECT_TRUE(f.client.usable());
  }
}

TEST(ClientReply, MalformedResponsesAreJsonErrors) {
  // In turn: no `jsonrpc`, `id` twice, text after the object, an error without `message`, and no
  // JSON at all. All of them end as Internal with null details, so none is taken for a broken
  // connection.
  for (std::string line : {R"({"id":1,"result":1})", R"({"jsonrpc":"2.0","id":1,"id":1})",
                           R"({"jsonrpc":"2.0","id":1} x)",
                           R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "not json"}) {
    Fixture f;
    f.reply(line + "\n");
    auto r = f.client.call("m", json::Value::object());
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().code, api::ErrorCode::Internal);
    EXPECT_EQ(r.error().message.rfind("JSON error: ", 0), 0u) << r.error().message;
    EXPECT_TRUE(r.error().details.is_null());
  }
  Fixture f;
  // An `error` of null counts as absent; otherwise this reply would fail for its missing code and
  // message.
  f.reply("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":null,\"error\":null}\n");
  auto r = f.client.call("m", json::Value::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
}

// The reply line as the envelope reader takes it: every failure is "JSON error: " and the reader's
// text with its place on the line.
TEST(ClientReplyLine, EnvelopeFormsAndMessages) {
  // `error` is the text without the "JSON error: " prefix; the loop below adds it.
  struct Case {
    std::string line;
    std::string error;  // empty: read
  };
  // The envelope's own brace counts as a level. With 126 arrays the depth is 127 and the line is
  // read; with 127 it is 128 and refused. The 33 characters before the first bracket put the 127th
  // bracket at column 160, the place the error names.
  const std::string nested127 = std::string(127, '[') + std::string(127, ']');
  const std::string nested126 = std::string(126, '[') + std::string(126, ']');
  // The envelope may be an object or an array in the order jsonrpc, id, result, error, where the
  // last two may be left out. The text in `jsonrpc` is not checked. Members with unknown names are
  // skipped with a milder check: 1e400 and a lone surrogate pass there but fail inside `result`.
  // Columns count from 1, a missing field is reported at the closing bracket, and an early end at
  // the last character, so an empty line gives column 0.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})", ""},
      {R"({"jsonrpc":"1.0","id":"seven"})", ""},
      {R"( {"result":null,"error":null,"id":null,"jsonrpc":""} )", ""},
      {R"(["2.0",7])", ""},
      {R"(["2.0",7,null,{"code":-32000,"message":"m"}])", ""},
      {R"(["2.0",7,null,[-32000,"m"]])", ""},
      {R"({"jsonrpc":"2.0","id":7,"x":[1e400,"\ud800",{"y":[]}],"result":1})", ""},
      {R"({"jsonrpc":"2.0","id":7,"result":)" + nested126 + "}", ""},
      {R"({"id":7,"result":1})", "missing field `jsonrpc` at line 1 column 19"},
      {R"({"jsonrpc":"2.0","result":1})", "missing field `id` at line 1 column 28"},
      {R"({"jsonrpc":"2.0","id":1,"id":2})", "duplicate field `id` at line 1 column 28"},
      {R"({"jsonrpc":5,"id":1})",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"(["2.0"])",
       "invalid length 1, expected struct RpcResponse with 4 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct RpcResponse with 4 elements at line 1 column 2"},
      {R"(["2.0",7,null,null,5])", "trailing characters at line 1 column 20"},
      {R"(["2.0",7,null,null,])", "trailing comma at line 1 column 20"},
      {R"(["2.0",7,null,[5]])",
       "invalid length 1, expected struct RpcErrorObject with 3 elements at line 1 column 17"},
      {R"(5)", "invalid type: integer `5`, expected struct RpcResponse at line 1 column 1"},
      {R"("ok")", "invalid type: string \"ok\", expected struct RpcResponse at line 1 column 4"},
      {R"(null)", "invalid type: null, expected struct RpcResponse at line 1 column 4"},
      {R"(x)", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"jsonrpc":"2.0","id":1,})", "trailing comma at line 1 column 25"},
      {R"({"jsonrpc":"2.0","id":1} x)", "trailing characters at line 1 column 26"},
      {R"({"jsonrpc":"2.0","id":1}{})", "trailing characters at line 1 column 25"},
      {R"({"jsonrpc":"2.0","x":[1,],"id":1})", "trailing comma at line 1 column 25"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"jsonrpc" "2.0"})", "expected `:` at line 1 column 12"},
      {R"({"jsonrpc":"2.0" "id":1})", "expected `,` or `}` at line 1 column 18"},
      {R"({"jsonrpc")", "EOF while parsing an object at line 1 column 10"},
      {R"(["2.0" 7])", "expected `,` or `]` at line 1 column 8"},
      {R"(["2.0",)", "EOF while parsing a value at line 1 column 7"},
      {R"(["2.0")", "EOF while parsing a list at line 1 column 6"},
      {R"({"jsonrpc":"2.0","id":7,"result":)" + nested127 + "}",
       "recursion limit exceeded at line 1 column 160"},
      {R"({"jsonrpc":"2.0","id":7,"result":1e400})", "number out of range at line 1 column 38"},
      {R"({"jsonrpc":"2.0","id":7,"result":01})", "invalid number at line 1 column 35"},
      {"{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 36"},
      {R"({"jsonrpc":"2.0","id":7,"result":"\ude00"})",
       "lone leading surrogate in hex escape at line 1 column 40"},
      {R"({"jsonrpc":"2.0","id":7,"result":"\ud83d"})",
       "unexpected end of hex escape at line 1 column 41"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1.5,"message":"m"}})",
       "invalid type: floating point `1.5`, expected i64 at line 1 column 43"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":9223372036854775808,"message":"m"}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 59"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"message":"m"}})",
       "missing field `code` at line 1 column 47"},
      {R"({"jsonrpc":"2.0","id":7,"error":{"code":1}})",
       "missing field `message` at line 1 column 42"},
      {R"({"jsonrpc":"2.0","id":7,"error":5})",
       "invalid type: integer `5`, expected struct RpcErrorObject at line 1 column 33"},
  };
  for (const auto& c : cases) {
    // Calls the reader directly, so no request id is compared; an envelope with the id "seven" or
    // null is read here, but a call would refuse it.
    auto r = RpcReply::parse_line(c.line);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.line << ": " << r.error().message;
      continue;
    }
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().code, api::ErrorCode::Internal) << c.line;
    EXPECT_EQ(r.error().message, "JSON error: " + c.error) << c.line;
    EXPECT_TRUE(r.error().details.is_null()) << c.line;
  }
}

TEST(ClientReplyLine, ValuesInsideTheEnvelope) {
  // On a failed read it records the failure and returns an empty reply, so the caller's checks
  // fail one by one and no missing value is taken out of `r`.
  auto read = [](std::string_view line) {
    auto r = RpcReply::parse_line(line);
    EXPECT_TRUE(r) << line << ": " << r.error().message;
    return r ? std::move(*r) : RpcReply{};
  };
  auto a = read(R"({"jsonrpc":"2.0","id":7,"result":{"a":1,"b":[],"a":2}})");
  EXPECT_EQ(a.jsonrpc, "2.0");
  EXPECT_EQ(a.id, json::Value(7));
  ASSERT_TRUE(a.result);
  // Inside a value a repeated key is allowed: the last value wins and keeps the first one's place,
  // so "a" is 2 and still stands before "b". A repeated member of the envelope itself is an error.
  EXPECT_EQ(json::dump(*a.result), R"({"a":2,"b":[]})");
  EXPECT_FALSE(a.error);
  // null and absence are both none, in both forms.
  for (std::string_view line :
       {R"({"jsonrpc":"2.0","id":7,"result":null})", R"({"jsonrpc":"2.0","id":7})", R"(["2.0",7])",
        R"(["2.0",7,null])", R"(["2.0",7,null,null])"}) {
    auto r = read(line);
    EXPECT_FALSE(r.result) << line;
    EXPECT_FALSE(r.error) << line;
  }
  auto e = read(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"m","data":null}})");
  // `id` is kept as a null value, unlike `data`, where null means that there is none.
  EXPECT_TRUE(e.id.is_null());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, -32602);
  EXPECT_EQ(e.error->message, "m");
  EXPECT_FALSE(e.error->data);
  // The reader keeps both a result and an error when both are given; the choice between them is
  // made later, in into_result. The code is the smallest 64-bit integer and still fits, while
  // 9223372036854775808 on the positive side is refused in the table above.
  auto d = read(R"(["2.0","x",5,[-9223372036854775808,"m",{"k":[1]}]])");
  EXPECT_EQ(d.id, json::Value("x"));
  EXPECT_EQ(*d.result, json::Value(5));
  ASSERT_TRUE(d.error && d.error->data);
  EXPECT_EQ(d.error->code, INT64_MIN);
  EXPECT_EQ(json::dump(*d.error->data), R"({"k":[1]})");
  // Numbers and strings keep the parser's forms.
  auto n = read(
      R"({"jsonrpc":"2.0","id":7,"result":[-0,18446744073709551616,1e-400,"\ud83d\ude00\u00e9"]})");
  ASSERT_TRUE(n.result);
  // -0 becomes a floating point number because an integer zero could not keep the sign.
  EXPECT_TRUE((*n.result)[0].is_number_float());
  EXPECT_TRUE(std::signbit((*n.result)[0].get<double>()));
  // 18446744073709551616 is 2 to the power 64, one more than the largest unsigned 64-bit integer,
  // so it is held as a double.
  EXPECT_TRUE((*n.result)[1].is_number_float());
  // A number too small for a double becomes 0 without an error, whereas one too large, such as
  // 1e400, is refused.
  EXPECT_EQ((*n.result)[2].get<double>(), 0.0);
  EXPECT_EQ((*n.result)[3].get<std::string>(), "\xF0\x9F\x98\x80\xC3\xA9");
}

// Through the exchange: the reply without `id` fails the call with the reader's text and column,
// and the line was read whole, so the connection goes on.
TEST(ClientReplyLine, CallGivesTheReadersTextAndKeepsTheConnection) {
  Fixture f;
  f.reply(R"({"jsonrpc":"2.0","result":{"a":1}})"
          "\n"
          R"({"jsonrpc":"2.0","id":2,"result":3})"
          "\n");
  auto r = f.client.call("status", json::Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, api::ErrorCode::Internal);
  // The first line has 34 characters, and the missing field is noticed at its closing brace.
  EXPECT_EQ(r.error().message, "JSON error: missing field `id` at line 1 column 34");
  EXPECT_FALSE(has_transport_mark(r.error()));
  EXPECT_TRUE(f.client.usable());
  // The failed call used up id 1, so this is request 2, which the second queued line answers.
  auto next = f.client.call("status", json::Value::object());
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(*next, json::Value(3));
}

TEST(ClientTransport, FailuresCarryTheMarkAndEndTheConnection) {
  struct Case {
    // Has the type of Shared::reads, so a case can mix chunks and failures. The empty list means
    // that the stream ends before the first byte.
    std::vector<std::expected<std::string, std::string>> reads;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "kesp service closed the connection"},
      {{std::string("{\"jsonrpc\"")},
       "connection to kesp service failed: connection closed in the middle of a message"},
      {{std::unexpected(std::string("Broken pipe (os error 32)"))},
       "connection to kesp service failed: Broken pipe (os error 32)"},
      {{std::string("{\"x\":\"\xff\"}\n")},
       "connection to kesp service failed: message is not UTF-8"},
  };
  for (const auto& c : cases) {
    Fixture f;
    for (const auto& r : c.reads) f.shared->reads.push_back(r);
    auto r = f.client.call("m", json::Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().code, api::ErrorCode::Internal);
    EXPECT_TRUE(has_transport_mark(r.error()));
    // This holds for the line that is not UTF-8 too, although it arrived whole; a line that is
    // only bad JSON keeps the connection.
    EXPECT_FALSE(f.client.usable());
  }
}

TEST(ClientTransport, WriteFailures) {
  Fixture f;
  // Nothing is queued to read, so there is no busy notice to find after the failed write and the
  // write's own text is reported.
  f.shared->write_error = "Broken pipe (os error 32)";
  auto r = f.client.call("m", json::Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "connection to kesp service failed: Broken pipe (os error 32)");
  EXPECT_TRUE(has_transport_mark(r.error()));

  Fixture z;
  z.shared->write_zero = true;
  auto rz = z.client.call("m", json::Value::object());
  ASSERT_FALSE(rz);
  EXPECT_EQ(rz.error().message, "connection to kesp service failed: failed to write whole buffer");
  // A write that takes 0 bytes counts as a failure at once. Trying again could go on without end,
  // so exactly one call is expected.
  EXPECT_EQ(z.shared->writes, 1u);
}

// Produces `size` bytes of 'a' and then an LF without holding them.
class LongLineStream final : public PipeStream {
 public:
  explicit LongLineStream(std::size_t size) : left_(size) {}
  // The LF goes out only after the last 'a' and only if the buffer has room left. With a buffer of
  // 8192 bytes, 64 MiB fill exactly 8192 reads and the LF comes alone in the next one. After that
  // each read returns 0, the end of the stream.
  std::expected<std::size_t, std::string> read_some(std::span<char> buf) override {
    if (left_ == 0 && lf_sent_) return std::size_t{0};
    std::size_t n = 0;
    while (n < buf.size() && left_ > 0) {
      buf[n++] = 'a';
      --left_;
    }
    if (n < buf.size() && left_ == 0 && !lf_sent_) {
      buf[n++] = '\n';
      lf_sent_ = true;
    }
    return n;
  }
  // Takes whatever the client sends in one go; only the reading side matters here.
  std::expected<std::size_t, std::string> write_some(std::span<const char> buf) override {
    return buf.size();
  }
  std::expected<void, std::string> flush() override { return {}; }

 private:
  std::size_t left_;
  bool lf_sent_ = false;
};

TEST(ClientTransport, LineLimitIsSixtyFourMiBWithoutTheLf) {
  // 67,108,864 bytes and then the LF: the LF does not count towards the limit, so the line is
  // accepted and fails only when it is parsed. One byte more, below, fails while reading and ends
  // the connection.
  Client at_limit(std::make_unique<LongLineStream>(kMaxReplyLine));
  auto a = at_limit.call("m", json::Value::object());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message.rfind("JSON error: ", 0), 0u);  // read whole, then not JSON

  Client over(std::make_unique<LongLineStream>(kMaxReplyLine + 1));
  auto b = over.call("m", json::Value::object());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "connection to kesp service failed: message exceeds 64 MiB");
  EXPECT_TRUE(has_transport_mark(b.error()));
}

TEST(ClientHello, SendsParamsInOrderAndReadsTheResult) {
  Fixture f;
  f.reply(R"({"jsonrpc":"2.0","id":1,"result":{"server_version":"0.2.0","protocol_version":1,)"
          R"("enabled":true,"mcp_write_enabled":false,"rule_group":"kesp","backend":"memory"}})"
          "\n");
  auto h = f.client.hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_TRUE(h->mcp_enabled);  // absent counts as true
  EXPECT_EQ(h->backend, "memory");
  // A successful hello is kept with the connection, so later code can look at it without another
  // request.
  ASSERT_TRUE(f.client.hello_result());
  EXPECT_EQ(f.shared->written,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"hello\",\"params\":{\"protocol_version\":1,"
            "\"client_kind\":\"cli\",\"client_name\":\"kesp\"}}\n");

  // The same reply without `backend`: unlike `mcp_enabled` this member has no default, so hello
  // fails.
  Fixture g;
  g.reply(R"({"jsonrpc":"2.0","id":1,"result":{"server_version":"0.2.0","protocol_version":1,)"
          R"("enabled":true,"mcp_write_enabled":false,"rule_group":"kesp"}})"
          "\n");
  auto bad = g.client.hello(core::model::ClientKind::Mcp, "kesp-mcp");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, api::ErrorCode::Internal);
  // A value carries no place: the reader's bare message after the prefix.
  EXPECT_EQ(bad.error().message, "JSON error: missing field `backend`");
}

TEST(ClientConnect, BusyRetriesThenGivesUpAndOtherFailuresDoNot) {
  int attempts = 0;
  int waits = 0;
  auto sleeper = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(50));
    ++waits;
  };
  auto busy = [&](std::string_view) {
    ++attempts;
    // The text "busy" does not reach the caller; after the last attempt the client gives its own
    // fixed text.
    return OpenAttempt{OpenStatus::Busy, nullptr, "busy"};
  };
  auto r = Client::connect_with("p1", busy, sleeper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().pipe, "p1");
  EXPECT_EQ(r.error().message, "all pipe instances are busy");
  EXPECT_EQ(attempts, 100);
  // A wait follows each busy attempt, the hundredth too, which is why both counts are equal.
  EXPECT_EQ(waits, 100);

  attempts = waits = 0;
  auto busy_then_open = [&](std::string_view) {
    // Attempts 1 and 2 are busy and the third opens, so there are two waits and none after the
    // success.
    if (++attempts < 3) return OpenAttempt{OpenStatus::Busy, nullptr, "busy"};
    auto s = std::make_shared<ScriptedStream::Shared>();
    return OpenAttempt{OpenStatus::Opened, std::make_unique<ScriptedStream>(s), {}};
  };
  EXPECT_TRUE(Client::connect_with("p", busy_then_open, sleeper));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(waits, 2);

  attempts = waits = 0;
  // A status of Failed is final: one attempt, no wait, and the opener's text is handed on
  // unchanged.
  auto missing = [&](std::string_view) {
    ++attempts;
    return OpenAttempt{OpenStatus::Failed, nullptr, "No such file or directory (os error 2)"};
  };
  auto m = Client::connect_with("p", missing, sleeper);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(waits, 0);
}

// A service that turns the connection away writes the busy notice and hangs up, whether the
// client's hello got through first or not; the client then waits and tries again, with the
// attempts left from opening the pipe.
TEST(ClientBusy, TurnedAwayConnectionsAreRetriedLikeABusyPipe) {
  struct Case {
    const char* what;
    int busy_opens;    // attempts that find the pipe busy before the first connection
    int turned_away;   // connections that get the busy notice
    bool write_fails;  // the service hung up before the hello was written
    bool served;
    int attempts;
    int waits;
  };
  // Attempts are the busy opens plus the connections turned away plus the one served. In the third
  // case 3 + 2 + 1 gives 6 attempts, with a wait after each of the 5 failures. A value of 1000 is
  // more than the budget allows, so no connection is served: with 40 busy opens, 60 connections
  // are turned away before the 100 attempts are used up.
  const Case cases[] = {
      {"one turned away", 0, 1, false, true, 2, 1},
      {"turned away before the hello was written", 0, 2, true, true, 3, 2},
      {"busy, then turned away", 3, 2, false, true, 6, 5},
      {"turned away every time", 0, 1000, false, false, 100, 100},
      {"busy and turned away share the attempts", 40, 1000, true, false, 100, 100},
  };
  for (const auto& c : cases) {
    int attempts = 0;
    int waits = 0;
    // Keeps the state of each connection, as the client drops the stream of one that was turned
    // away.
    std::vector<std::shared_ptr<ScriptedStream::Shared>> streams;
    auto open = [&](std::string_view) {
      ++attempts;
      if (attempts <= c.busy_opens) return OpenAttempt{OpenStatus::Busy, nullptr, "busy"};
      auto s = std::make_shared<ScriptedStream::Shared>();
      // The size is taken before this stream is added, so it is the number of earlier connections:
      // with turned_away 2, sizes 0 and 1 get the notice and size 2 gets the hello reply.
      const bool away = static_cast<int>(streams.size()) < c.turned_away;
      s->reads.emplace_back(away ? std::string(kBusyNotice) + "\n" : kHelloOk);
      // The notice stays readable although the write fails. The client has to read after a failed
      // write to learn that it was turned away; otherwise it would report a broken pipe and not
      // try again.
      if (away && c.write_fails) s->write_error = "Broken pipe (os error 32)";
      streams.push_back(s);
      return OpenAttempt{OpenStatus::Opened, std::make_unique<ScriptedStream>(s), {}};
    };
    auto sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::milliseconds(50));
      ++waits;
    };
    auto client = Client::connect_with("p", open, sleep);
    // Holds even for the cases that are never served: connect sends nothing, so being turned away
    // shows only at hello.
    ASSERT_TRUE(client) << c.what;
    auto h = client->hello(core::model::ClientKind::Cli, "kesp");
    EXPECT_EQ(attempts, c.attempts) << c.what;
    EXPECT_EQ(waits, c.waits) << c.what;
    if (c.served) {
      EXPECT_TRUE(h) << c.what << ": " << h.error().message;
      // The new connection starts its own count: its hello is request 1.
      EXPECT_TRUE(
          streams.back()->written.starts_with(R"({"jsonrpc":"2.0","id":1,"method":"hello")"))
          << c.what;
    } else {
      ASSERT_FALSE(h) << c.what;
      EXPECT_EQ(h.error().message, "all pipe instances are busy") << c.what;
      // Both marks are expected: the busy one lets a caller report a busy service, the transport
      // one tells it to drop the connection.
      EXPECT_TRUE(is_busy_error(h.error())) << c.what;
      EXPECT_TRUE(is_transport_error(h.error())) << c.what;
    }
  }

  // A connection made from a stream has nothing to open again.
  Fixture f;
  // With no opener and no attempts left, the first notice leads straight to the busy error.
  f.reply(std::string(kBusyNotice) + "\n");
  auto h = f.client.hello(core::model::ClientKind::Cli, "kesp");
  ASSERT_FALSE(h);
  EXPECT_TRUE(is_busy_error(h.error()));
  // Any other request than hello is not repeated: the caller decides.
  Fixture g;
  g.reply(std::string(kBusyNotice) + "\n");
  auto r = g.client.call("rules.list", json::Value::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_busy_error(r.error()));
  // The notice ends the connection for this request as well, so the caller needs a new one before
  // it tries again.
  EXPECT_FALSE(g.client.usable());
}

}  // namespace
}  // namespace kesp::ipc
