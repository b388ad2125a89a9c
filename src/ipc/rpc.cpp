/*
 * Reads JSON-RPC requests and writes responses as single lines of JSON. A request goes through the
 * field table in RecordTraits; a response is built by success, failure or parse_error and turned
 * into text by append_response, to which response_line adds the line feed.
 */
#include "ipc/rpc.hpp"

#include <tuple>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::json {

// The specialization must stand before from_json, whose use of from_text<RpcRequest> needs it.
template <>
struct RecordTraits<ipc::RpcRequest> {
  static constexpr std::string_view name = "RpcRequest";
  static constexpr auto fields = std::tuple{
      json::required("jsonrpc", &ipc::RpcRequest::jsonrpc),
      json::required("id", &ipc::RpcRequest::id),
      json::required("method", &ipc::RpcRequest::method),
      json::with_default("params", &ipc::RpcRequest::params),
  };
};

}  // namespace kesp::core::json

namespace kesp::ipc {

namespace json = core::json;

json::Expected<RpcRequest> RpcRequest::from_json(std::string_view text) {
  return json::from_text<RpcRequest>(text);
}

RpcResponse RpcResponse::success(json::Value id, json::Value result) {
  RpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

RpcResponse RpcResponse::failure(json::Value id, core::api::RpcErrorObject error) {
  RpcResponse r;
  r.id = std::move(id);
  r.error = std::move(error);
  return r;
}

RpcResponse RpcResponse::parse_error(std::string_view parse_error_text) {
  core::api::RpcErrorObject e;
  e.code = kParseErrorCode;
  e.message = "parse error: " + std::string(parse_error_text);
  return failure(json::Value(nullptr), std::move(e));
}

// A member is written when its optional is set, whatever the value: a success with a null result
// still gives "result":null. The factories set exactly one of result and error, and nothing here
// checks that for a response filled by hand.
void append_response(std::string& out, const RpcResponse& response) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("jsonrpc");
  w.string(response.jsonrpc);
  w.key("id");
  w.value(response.id);
  if (response.result) {
    w.key("result");
    w.value(*response.result);
  }
  if (response.error) {
    w.key("error");
    json::Codec<core::api::RpcErrorObject>::write(w, *response.error);
  }
  w.end_object();
}

std::string response_line(const RpcResponse& response) {
  std::string out;
  out.reserve(128);
  append_response(out, response);
  out.push_back('\n');
  return out;
}

}  // namespace kesp::ipc
