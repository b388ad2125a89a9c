#include "ipc/framing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/rpc.hpp"

namespace kesp::ipc {
namespace {

namespace json = core::json;

// Feeds `stream` in pieces of `chunk` bytes, as reads from a pipe would deliver it.
struct Outcome {
  std::vector<std::string> messages;
  std::optional<FrameError> error;
  std::size_t fed = 0;
};

Outcome run(std::string_view stream, std::size_t chunk, std::size_t limit = kMaxMessageBytes) {
  FrameReader reader(limit);
  Outcome out;
  std::size_t pos = 0;
  while (pos < stream.size()) {
    std::string_view avail = stream.substr(pos, chunk);
    while (!avail.empty()) {
      auto step = reader.feed(avail);
      if (!step) {
        out.error = step.error();
        out.fed = pos;
        return out;
      }
      if (step->message) out.messages.push_back(*step->message);
      avail.remove_prefix(step->consumed);
      pos += step->consumed;
    }
  }
  out.fed = pos;
  if (auto end = reader.end_of_stream(); !end) out.error = end.error();
  return out;
}

TEST(FrameReader, CutsLinesAndDropsOneCarriageReturn) {
  using V = std::vector<std::string>;
  for (std::size_t chunk : {1U, 3U, 8192U}) {
    auto o = run("a\nb\r\n\n\r\nc\r\r\n", chunk);
    EXPECT_FALSE(o.error) << chunk;
    EXPECT_EQ(o.messages, (V{"a", "b", "", "", "c\r"})) << chunk;
  }
}

TEST(FrameReader, EndOfStreamInsideAMessageIsAnError) {
  auto o = run("{\"a\":1}\n{\"b\"", 4);
  EXPECT_EQ(o.messages.size(), 1U);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind, FrameError::Kind::UnexpectedEof);
  EXPECT_EQ(o.error->message, "connection closed in the middle of a message");
  EXPECT_FALSE(run("x\n", 8).error);
}

TEST(FrameReader, LimitCountsTheCarriageReturnButNotTheLineFeed) {
  const std::string full(kMaxMessageBytes, 'x');
  auto ok = run(full + "\n", kReadBufferBytes);
  ASSERT_FALSE(ok.error);
  EXPECT_EQ(ok.messages.at(0).size(), kMaxMessageBytes);

  for (const std::string& tail : {std::string("x\n"), std::string("\r\n")}) {
    auto o = run(full + tail, kReadBufferBytes);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, FrameError::Kind::InvalidData);
    EXPECT_EQ(o.error->message, "message exceeds 1 MiB");
    EXPECT_TRUE(o.messages.empty());
  }
}

TEST(FrameReader, OverlongLineFailsBeforeItsLineFeedArrives) {
  // Never ends: the reader must give up within one buffer after the limit.
  const std::string endless(kMaxMessageBytes + 3 * kReadBufferBytes, 'x');
  auto o = run(endless, kReadBufferBytes);
  ASSERT_TRUE(o.error);
  EXPECT_LE(o.fed, kMaxMessageBytes + kReadBufferBytes);
}

TEST(FrameReader, RefusesInvalidUtf8) {
  auto o = run("\xff\xfe\n", 8);
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->message, "message is not UTF-8");
  EXPECT_FALSE(run("k\xc3\xa9sp\n", 1).error);
}

TEST(RpcRequest, ReadsBothForms) {
  auto r = RpcRequest::from_json(R"({"method":"status","extra":[1,2],"id":null,"jsonrpc":"2.0"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->method, "status");
  EXPECT_TRUE(r->id.is_null());
  EXPECT_TRUE(r->params.is_null());

  auto a = RpcRequest::from_json(R"( ["2.0",7,"status"] )");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->id, 7);
  EXPECT_TRUE(a->params.is_null());

  // 127 levels in all, the request's own array counted, are still fine.
  ASSERT_TRUE(
      RpcRequest::from_json(R"(["2.0",1,"m",)" + std::string(126, '[') + std::string(127, ']')));
  auto p = RpcRequest::from_json(R"(["2.0","x","m",{"k":[true]}])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->params["k"][0], true);
}

TEST(RpcRequest, RefusalsNameTheFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\r", "EOF while parsing a value"},
      {R"({"jsonrpc":"2.0","method":"status"})", "missing field `id`"},
      {R"({"id":1,"method":"status"})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"status"})", "duplicate field `id`"},
      {R"({"jsonrpc":2,"id":1,"method":"status"})", "expected a string"},
      {R"(["2.0",1])", "invalid length 2, expected struct RpcRequest with 4 elements"},
      {R"(["2.0",1,"m",null,5])", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"status"}])", ""},
      {"42", "expected struct RpcRequest"},
      {R"({"jsonrpc":"2.0","id":1,"method":"m"} x)", "trailing characters"},
      {R"(["2.0",1,"m",)" + std::string(127, '[') + std::string(128, ']'),
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto r = RpcRequest::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos)
        << c.text << " -> " << r.error().message;
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}

TEST(RpcResponse, WireForm) {
  EXPECT_EQ(
      response_line(RpcResponse::parse_error("EOF while parsing a value at line 1 column 0")),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"}})"
      "\n");

  json::Value result = json::Value::object();
  result["z"] = 1.5;
  result["a"] = "t\x01\"\\";
  result["n"] = std::nan("");
  EXPECT_EQ(response_line(RpcResponse::success(json::Value("id-1"), result)),
            "{\"jsonrpc\":\"2.0\",\"id\":\"id-1\",\"result\":{\"z\":1.5,\"a\":\"t\\u0001\\\"\\\\\","
            "\"n\":null}}\n");

  auto err = core::api::RpcErrorObject::from_error(
      core::api::KespError(core::api::ErrorCode::NotFound, "gone"));
  EXPECT_EQ(
      response_line(RpcResponse::failure(json::Value(3), err)),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"gone","data":{"code":"E_NOT_FOUND","details":null}}})"
      "\n");

  RpcResponse bare;
  bare.id = json::Value::array({1});
  EXPECT_EQ(response_line(bare), "{\"jsonrpc\":\"2.0\",\"id\":[1]}\n");
}

}  // namespace
}  // namespace kesp::ipc
