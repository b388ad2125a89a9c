#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace kesp::ipc {

// The JSON-RPC request as the service reads it. `id` may be any value, null included; absent
// `params` read as null.
struct RpcRequest {
  std::string jsonrpc;
  core::json::Value id;
  std::string method;
  core::json::Value params;

  // One message text as a request: object form (any order, unknown keys skipped) or the
  // positional array form; errors carry the reader's text with its position.
  [[nodiscard]] static core::json::Expected<RpcRequest> from_json(std::string_view text);
};

struct RpcResponse {
  std::string jsonrpc = "2.0";
  core::json::Value id;
  std::optional<core::json::Value> result;
  std::optional<core::api::RpcErrorObject> error;

  static RpcResponse success(core::json::Value id, core::json::Value result);
  static RpcResponse failure(core::json::Value id, core::api::RpcErrorObject error);
  // The answer to a message that is no request: id null, code -32700, "parse error: {}".
  static RpcResponse parse_error(std::string_view parse_error_text);
};

inline constexpr std::int32_t kParseErrorCode = -32700;

// Compact JSON text of a response, members in wire order (jsonrpc, id, result, error), without
// the line feed; appended to `out`.
void append_response(std::string& out, const RpcResponse& response);
// The whole reply line: the JSON text and its line feed.
[[nodiscard]] std::string response_line(const RpcResponse& response);

}  // namespace kesp::ipc
