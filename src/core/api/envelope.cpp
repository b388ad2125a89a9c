/*
 * Builds, reads and writes the JSON-RPC messages. Requests leave by two paths: write_envelope
 * takes the params as a value and checks all text for UTF-8 before it writes, while append_request
 * splices in params that are already JSON text. Replies are assembled by the RpcResponse factories
 * and written by append_response, which response_json and response_line wrap. The writers append
 * to the caller's buffer, so one buffer can gather several messages.
 */
#include "core/api/envelope.hpp"

#include <tuple>

#include "core/api/params.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::json {

template <>
struct RecordTraits<api::RpcRequest> {
  static constexpr std::string_view name = "RpcRequest";
  // The order here is also the order of the array form, so ["2.0",7,"status"] fills jsonrpc, id
  // and method. `id` is required but may be null, which differs from a missing id; only `params`
  // may be left out.
  static constexpr auto fields = std::tuple{
      json::required("jsonrpc", &api::RpcRequest::jsonrpc),
      json::required("id", &api::RpcRequest::id),
      json::required("method", &api::RpcRequest::method),
      json::with_default("params", &api::RpcRequest::params),
  };
};

void Codec<api::RpcErrorObject>::write(Writer& w, const api::RpcErrorObject& e) {
  w.begin_object();
  w.key("code");
  w.i64(e.code);
  w.key("message");
  w.string(e.message);
  // Tests whether data is set, not what it holds: a JSON null in `data` is still written as
  // "data":null.
  if (e.data) {
    w.key("data");
    w.value(*e.data);
  }
  w.end_object();
}

}  // namespace kesp::core::json

namespace kesp::core::api {

RpcErrorObject RpcErrorObject::from_error(const KespError& e) {
  json::Value data = json::Value::object();
  // Members keep their insertion order in the text, so `code` has to be set before `details`.
  data["code"] = to_value(e.code);
  data["details"] = e.details;
  return RpcErrorObject{kServerErrorCode, e.message, std::move(data)};
}

json::Expected<RpcRequest> RpcRequest::from_json(std::string_view text) {
  return json::from_text<RpcRequest>(text);
}

RpcRequest RpcRequest::make(std::uint64_t id, std::string_view method, json::Value params) {
  return RpcRequest{"2.0", json::Value(id), std::string(method), std::move(params)};
}

namespace {

// The envelope written straight into the caller's buffer; only the params are a value.
json::Status write_envelope(std::string& out, std::string_view jsonrpc, const json::Value& id,
                            std::string_view method, const json::Value& params) {
  // All checks run before the Writer touches `out`, which is what leaves the buffer unchanged on
  // failure. The first bad part in the order jsonrpc, id, method, params is the one reported, with
  // its path, such as `params.spec.ports[1]`.
  if (!text::is_valid_utf8(jsonrpc)) return std::unexpected(invalid_text_error("jsonrpc"));
  if (auto path = invalid_text_path(id))
    return std::unexpected(invalid_text_error(join_path("id", *path)));
  if (!text::is_valid_utf8(method)) return std::unexpected(invalid_text_error("method"));
  if (auto path = invalid_text_path(params))
    return std::unexpected(invalid_text_error(join_path("params", *path)));
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("jsonrpc");
  w.string(jsonrpc);
  w.key("id");
  w.value(id);
  w.key("method");
  w.string(method);
  w.key("params");
  w.value(params);
  w.end_object();
  return {};
}

}  // namespace

json::Status RpcRequest::to_json(std::string& out) const {
  return write_envelope(out, jsonrpc, id, method, params);
}

// Takes the params by reference, so a large value is not copied into an RpcRequest just to be
// written.
json::Status write_request(std::string& out, std::uint64_t id, std::string_view method,
                           const json::Value& params) {
  return write_envelope(out, "2.0", json::Value(id), method, params);
}

// Sets only `result`, as failure sets only `error`. append_response writes whichever is set, so
// these factories are what keep a reply to one of the two.
RpcResponse RpcResponse::success(json::Value id, json::Value result) {
  RpcResponse r;
  r.id = std::move(id);
  r.result = std::move(result);
  return r;
}

RpcResponse RpcResponse::failure(json::Value id, RpcErrorObject error) {
  RpcResponse r;
  r.id = std::move(id);
  r.error = std::move(error);
  return r;
}

RpcResponse RpcResponse::parse_error(std::string_view parse_error_text) {
  RpcErrorObject e;
  e.code = kParseErrorCode;
  e.message = "parse error: " + std::string(parse_error_text);
  // The id is null because a message that could not be read gives no id to answer to.
  return failure(json::Value(nullptr), std::move(e));
}

void append_response(std::string& out, const RpcResponse& response) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("jsonrpc");
  w.string(response.jsonrpc);
  w.key("id");
  w.value(response.id);
  // A result holding JSON null is still set, so it goes out as "result":null; only an unset one
  // drops the key.
  if (response.result) {
    w.key("result");
    w.value(*response.result);
  }
  if (response.error) {
    w.key("error");
    json::Codec<RpcErrorObject>::write(w, *response.error);
  }
  w.end_object();
}

std::string response_json(const RpcResponse& response) {
  std::string out;
  // Room for a short reply without regrowing; a longer one still fits, as the string grows.
  out.reserve(128);
  append_response(out, response);
  return out;
}

std::string response_line(const RpcResponse& response) {
  std::string out = response_json(response);
  out.push_back('\n');
  return out;
}

void append_request(std::string& out, std::uint64_t id, std::string_view method,
                    std::string_view params_json) {
  json::Writer w(out, json::Layout::Compact);
  w.begin_object();
  w.key("jsonrpc");
  w.string("2.0");
  w.key("id");
  w.u64(id);
  w.key("method");
  w.string(method);
  w.key("params");
  // Copied byte for byte, so `params_json` must be one complete JSON value; an empty text leaves
  // nothing after the colon.
  w.raw(params_json);
  w.end_object();
}

std::string request_json(std::uint64_t id, std::string_view method, std::string_view params_json) {
  std::string out;
  append_request(out, id, method, params_json);
  return out;
}

// Measures the frame around empty params and adds their length, which holds because append_request
// copies them unchanged. For id 7, method "m" and params "{}" the frame is 47 bytes, so the result
// is 49.
std::size_t request_size(std::uint64_t id, std::string_view method, std::string_view params_json) {
  std::string frame;
  append_request(frame, id, method, {});
  return frame.size() + params_json.size();
}

}  // namespace kesp::core::api
