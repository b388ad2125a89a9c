#include "core/api/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/reader.hpp"

namespace kesp::core::api {
namespace {

TEST(RpcErrorObject, CarriesTheErrorCodeAndDetailsInData) {
  auto rpc = RpcErrorObject::from_error(KespError::not_found("rule", "abc"));
  EXPECT_EQ(
      json::to_text(rpc),
      R"({"code":-32000,"message":"rule 'abc' not found","data":{"code":"E_NOT_FOUND","details":{"kind":"rule","id":"abc"}}})");
  auto plain = RpcErrorObject::from_error(KespError(ErrorCode::Protocol, "say \"hi\"\n"));
  EXPECT_EQ(
      json::to_text(plain),
      R"({"code":-32000,"message":"say \"hi\"\n","data":{"code":"E_PROTOCOL","details":null}})");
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

  auto err = RpcErrorObject::from_error(KespError(ErrorCode::NotFound, "gone"));
  EXPECT_EQ(
      response_line(RpcResponse::failure(json::Value(3), err)),
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"gone","data":{"code":"E_NOT_FOUND","details":null}}})"
      "\n");

  RpcResponse bare;
  bare.id = json::Value::array({1});
  EXPECT_EQ(response_line(bare), "{\"jsonrpc\":\"2.0\",\"id\":[1]}\n");
}

TEST(RpcRequestText, KeysInWireOrderAroundTheParamsText) {
  const std::string params = R"({"b":1,"a":[null]})";
  const std::string text = request_json(7, "rules.get", params);
  EXPECT_EQ(text, R"({"jsonrpc":"2.0","id":7,"method":"rules.get","params":{"b":1,"a":[null]}})");
  EXPECT_EQ(request_json(1, "m\"x", "null"),
            R"({"jsonrpc":"2.0","id":1,"method":"m\"x","params":null})");
  for (std::uint64_t id : {std::uint64_t{0}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(request_size(id, "say\n", params), request_json(id, "say\n", params).size()) << id;
  }
}

}  // namespace
}  // namespace kesp::core::api
