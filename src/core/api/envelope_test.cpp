/*
 * Pins the exact text of requests, replies and error objects, and the reader's verdict on good and
 * bad messages. Most expectations compare whole strings, so a change in key order, spacing or
 * escaping fails here even if the JSON means the same. The request tests run the value path and
 * the text path over shared inputs, because both have to produce the same envelope.
 */
#include "core/api/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/hello.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_params.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"

namespace kesp::core::api {
namespace {

// Covers an error with structured details and one without. The second must still show
// "details":null, so a client finds the key in either case.
TEST(RpcErrorObject, CarriesTheErrorCodeAndDetailsInData) {
  auto rpc = RpcErrorObject::from_error(KespError::not_found("rule", "abc"));
  EXPECT_EQ(
      json::to_text(rpc),
      R"({"code":-32000,"message":"rule 'abc' not found","data":{"code":"E_NOT_FOUND","details":{"kind":"rule","id":"abc"}}})");
  // The quotes and the line feed in the message check that it is escaped, not pasted into the
  // text.
  auto plain = RpcErrorObject::from_error(KespError(ErrorCode::Protocol, "say \"hi\"\n"));
  EXPECT_EQ(
      json::to_text(plain),
      R"({"code":-32000,"message":"say \"hi\"\n","data":{"code":"E_PROTOCOL","details":null}})");
}

TEST(RpcRequest, ReadsBothForms) {
  // Four things at once: keys out of order, an unknown key that holds an array, a null id that
  // counts as present, and absent params.
  auto r = RpcRequest::from_json(R"({"method":"status","extra":[1,2],"id":null,"jsonrpc":"2.0"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->method, "status");
  EXPECT_TRUE(r->id.is_null());
  EXPECT_TRUE(r->params.is_null());

  // Three elements are enough, since only the fourth, the params, has a default. The spaces around
  // the array must be skipped.
  auto a = RpcRequest::from_json(R"( ["2.0",7,"status"] )");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->id, 7);
  EXPECT_TRUE(a->params.is_null());

  // 127 levels in all, the request's own array counted, are still fine.
  ASSERT_TRUE(
      RpcRequest::from_json(R"(["2.0",1,"m",)" + std::string(126, '[') + std::string(127, ']')));
  // With a fourth element the params are taken from it, and the id may be a string.
  auto p = RpcRequest::from_json(R"(["2.0","x","m",{"k":[true]}])");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->params["k"][0], true);
}

TEST(RpcRequest, RefusalsNameTheFault) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message is a part of the expected error text. An empty one matches any text, so those
  // rows check only that the input is refused and a position is given. The last row nests 127
  // arrays inside the request's own, 128 levels in all, one more than the depth ReadsBothForms
  // accepts.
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
    // Every refusal must give its position, including those found only after the syntax was read,
    // such as a missing field.
    EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
  }
}

TEST(RpcResponse, WireForm) {
  EXPECT_EQ(
      response_line(RpcResponse::parse_error("EOF while parsing a value at line 1 column 0")),
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: EOF while parsing a value at line 1 column 0"}})"
      "\n");

  // `z` is set before `a` and must come out first: objects keep insertion order and are not
  // sorted.
  json::Value result = json::Value::object();
  result["z"] = 1.5;
  result["a"] = "t\x01\"\\";
  // JSON has no NaN, so the writer puts null in its place.
  result["n"] = std::nan("");
  EXPECT_EQ(response_line(RpcResponse::success(json::Value("id-1"), result)),
            "{\"jsonrpc\":\"2.0\",\"id\":\"id-1\",\"result\":{\"z\":1.5,\"a\":\"t\\u0001\\\"\\\\\","
            "\"n\":null}}\n");

  auto err = RpcErrorObject::from_error(KespError(ErrorCode::NotFound, "gone"));
  EXPECT_EQ(
      response_line(RpcResponse::failure(json::Value(3), err)),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"gone","data":{"code":"E_NOT_FOUND","details":null}}})"
      "\n");

  // Neither result nor error is set, so both keys are missing instead of null. The array id shows
  // that an id is echoed whatever its type.
  RpcResponse bare;
  bare.id = json::Value::array({1});
  EXPECT_EQ(response_line(bare), "{\"jsonrpc\":\"2.0\",\"id\":[1]}\n");
}

TEST(RpcRequestText, KeysInWireOrderAroundTheParamsText) {
  const std::string params = R"({"b":1,"a":[null]})";
  const std::string text = request_json(7, "rules.get", params);
  // The params text comes back unchanged, with `b` still before `a`.
  EXPECT_EQ(text, R"({"jsonrpc":"2.0","id":7,"method":"rules.get","params":{"b":1,"a":[null]}})");
  EXPECT_EQ(request_json(1, "m\"x", "null"),
            R"({"jsonrpc":"2.0","id":1,"method":"m\"x","params":null})");
  // The ids are the shortest and the longest, 1 and 20 digits. The method "say\n" grows by one
  // byte when escaped, so a size taken from the raw lengths would be wrong.
  for (std::uint64_t id : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(request_size(id, "say\n", params), request_json(id, "say\n", params).size()) << id;
  }
}

TEST(RpcRequestText, ToJsonWritesTheEnvelopeCompactAroundTheParamsValue) {
  auto hello = to_params_value(HelloParams{kProtocolVersion, model::ClientKind::Gui, "kesp-ui"});
  ASSERT_TRUE(hello) << hello.error().message;
  std::string first;
  ASSERT_TRUE(RpcRequest::make(1, "hello", *hello).to_json(first));
  EXPECT_EQ(
      first,
      R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,"client_kind":"gui","client_name":"kesp-ui"}})");

  // The next records have their optional members unset and must give `{}`, not keys with null.
  auto live = to_params_value(TrafficLiveParams{});
  ASSERT_TRUE(live);
  auto stats = to_params_value(BlockedStatsParams{});
  ASSERT_TRUE(stats);
  // `patch` is a required member, so it stays as an empty object while the two unset members after
  // it vanish.
  auto patch = to_params_value(RuleUpdateParams{"r1", RulePatch{}, {}, {}});
  ASSERT_TRUE(patch);
  json::Value nested = json::Value::object();
  nested["z"] = json::Value::array({1, -2, json::Value::object()});
  nested["a"] = "line\nfeed \"quoted\" \xc3\xa9";
  struct Case {
    RpcRequest request;
    std::string expected;
  };
  const Case cases[] = {
      {RpcRequest::make(2, "traffic.live", *live),
       R"({"jsonrpc":"2.0","id":2,"method":"traffic.live","params":{}})"},
      {RpcRequest::make(3, "blocked.stats", *stats),
       R"({"jsonrpc":"2.0","id":3,"method":"blocked.stats","params":{}})"},
      {RpcRequest::make(4, "rules.update", *patch),
       R"({"jsonrpc":"2.0","id":4,"method":"rules.update","params":{"id":"r1","patch":{}}})"},
      // Params keep their member order; texts are escaped, so the line stays one line.
      {RpcRequest::make(std::numeric_limits<std::uint64_t>::max(), "m\n", nested),
       "{\"jsonrpc\":\"2.0\",\"id\":18446744073709551615,\"method\":\"m\\n\",\"params\":{\"z\":[1,-"
       "2,"
       "{}],\"a\":\"line\\nfeed \\\"quoted\\\" \xc3\xa9\"}}"},
      {RpcRequest::make(5, "status", json::Value()),
       R"({"jsonrpc":"2.0","id":5,"method":"status","params":null})"},
  };
  for (const auto& c : cases) {
    // Appended after what the buffer already holds.
    std::string out = "<";
    ASSERT_TRUE(c.request.to_json(out)) << c.expected;
    EXPECT_EQ(out, "<" + c.expected);
    // Messages are separated by line feeds, so a raw one inside a request would split it in two.
    EXPECT_EQ(out.find('\n'), std::string::npos);
    std::string direct;
    // write_request must give the same text as make followed by to_json; comparing both with one
    // expected string keeps them from drifting apart.
    ASSERT_TRUE(write_request(direct, c.request.id.get<std::uint64_t>(), c.request.method,
                              c.request.params));
    EXPECT_EQ(direct, c.expected);
  }
}

TEST(RpcRequestText, TextThatIsNotUtf8FailsAndWritesNothing) {
  // The byte 0xFF cannot occur in UTF-8. It sits in the second element of `ports`, hence the index
  // [1] in the expected path.
  json::Value bad_member = json::Value::object();
  bad_member["spec"]["name"] = "ok";
  bad_member["spec"]["ports"] = json::Value::array({"80", "\xff"});
  json::Value bad_key = json::Value::object();
  // 0xC3 starts a two-byte character that never ends. The bad text is the key itself, so the path
  // stops at the object holding it, `params.a`.
  bad_key["a"]["\xc3"] = 1;
  struct Case {
    RpcRequest request;
    std::string message;
  };
  // The bytes ED A0 80 would encode a surrogate, which UTF-8 excludes although the byte pattern
  // looks regular. The last two rows fill RpcRequest directly, because make sets "2.0" and a
  // numeric id and so cannot produce these faults.
  const Case cases[] = {
      {RpcRequest::make(1, "rules.\xff", json::Value::object()),
       "`method` holds text that is not valid UTF-8"},
      {RpcRequest::make(1, "rules.create", bad_member),
       "`params.spec.ports[1]` holds text that is not valid UTF-8"},
      {RpcRequest::make(1, "m", bad_key), "`params.a` holds text that is not valid UTF-8"},
      {RpcRequest::make(1, "m", json::Value("\xed\xa0\x80")),
       "`params` holds text that is not valid UTF-8"},
      {RpcRequest{"2.0\xff", json::Value(1), "m", json::Value()},
       "`jsonrpc` holds text that is not valid UTF-8"},
      {RpcRequest{"2.0", json::Value("\xff"), "m", json::Value()},
       "`id` holds text that is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // Text already in the buffer shows that a failed call neither clears it nor leaves half a
    // request behind.
    std::string out = "kept";
    auto st = c.request.to_json(out);
    ASSERT_FALSE(st) << c.message;
    EXPECT_EQ(st.error().message, c.message);
    EXPECT_EQ(out, "kept");
  }
  std::string out;
  EXPECT_FALSE(write_request(out, 1, "m", bad_member));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kesp::core::api
