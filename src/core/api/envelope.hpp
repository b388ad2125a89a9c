#pragma once

// The JSON-RPC 2.0 envelope around every params and result record: the request as the service
// reads it, the reply and its error object, and the one writer of both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace kesp::core::api {

inline constexpr std::int32_t kParseErrorCode = -32700;
inline constexpr std::int32_t kInvalidRequestCode = -32600;
inline constexpr std::int32_t kMethodNotFoundCode = -32601;
inline constexpr std::int32_t kInvalidParamsCode = -32602;
// Every error of ours: the ErrorCode travels in data.code.
inline constexpr std::int32_t kServerErrorCode = -32000;

// The `error` member of a JSON-RPC reply.
struct RpcErrorObject {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;

  // kServerErrorCode, the message, and data {"code": E_…, "details": …}.
  static RpcErrorObject from_error(const KespError& e);
};

// The JSON-RPC request as the service reads it. `id` may be any value, null included; absent
// `params` read as null.
struct RpcRequest {
  std::string jsonrpc;
  json::Value id;
  std::string method;
  json::Value params;

  // One message text as a request: object form (any order, unknown keys skipped) or the
  // positional array form; errors carry the reader's text with its position.
  [[nodiscard]] static json::Expected<RpcRequest> from_json(std::string_view text);

  // A client's request: "2.0", its number on the connection, the method and the params.
  [[nodiscard]] static RpcRequest make(std::uint64_t id, std::string_view method,
                                       json::Value params);

  // Appends the compact text {"jsonrpc":…,"id":…,"method":…,"params":…}, keys in that order and
  // params as held, without the line feed. A text or member name that is not valid UTF-8 fails the
  // whole request and leaves `out` as it was.
  [[nodiscard]] json::Status to_json(std::string& out) const;
};

struct RpcResponse {
  std::string jsonrpc = "2.0";
  json::Value id;
  std::optional<json::Value> result;
  std::optional<RpcErrorObject> error;

  static RpcResponse success(json::Value id, json::Value result);
  static RpcResponse failure(json::Value id, RpcErrorObject error);
  // The answer to a message that is no request: id null, code -32700, "parse error: {}".
  static RpcResponse parse_error(std::string_view parse_error_text);
};

// Compact JSON text of a response, members in wire order (jsonrpc, id, result, error), without
// the line feed; appended to `out`.
void append_response(std::string& out, const RpcResponse& response);
// The same as a text of its own.
[[nodiscard]] std::string response_json(const RpcResponse& response);
// The whole reply line: the JSON text and its line feed.
[[nodiscard]] std::string response_line(const RpcResponse& response);

// {"jsonrpc":"2.0","id":ID,"method":M,"params":P}, compact, keys in that order; `params_json` is
// the params already written as compact JSON text and goes out as it is.
void append_request(std::string& out, std::uint64_t id, std::string_view method,
                    std::string_view params_json);
[[nodiscard]] std::string request_json(std::uint64_t id, std::string_view method,
                                       std::string_view params_json);
// The text of RpcRequest::make(id, method, params).to_json(out) without copying the params.
[[nodiscard]] json::Status write_request(std::string& out, std::uint64_t id,
                                         std::string_view method, const json::Value& params);
// The length of request_json(id, method, params_json) without writing the params again.
[[nodiscard]] std::size_t request_size(std::uint64_t id, std::string_view method,
                                       std::string_view params_json);

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct Codec<api::RpcErrorObject> {
  static void write(Writer& w, const api::RpcErrorObject& e);
};

}  // namespace kesp::core::json
