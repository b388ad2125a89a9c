#pragma once

// Tool results: what a tools/call answers, success and failure alike.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/api/error.hpp"
#include "core/json/value.hpp"

namespace kesp::mcp::tools {

struct ToolResult {
  core::json::Value payload;  // structuredContent
  std::string text;           // the one text item: compact JSON of the payload
  bool is_error = false;

  // {"content": [{"type": "text", "text": T}], "structuredContent": P, "isError": B}
  [[nodiscard]] core::json::Value to_json() const;
};

// A JSON-RPC error that a tool entry or the request handling answers with.
using McpError = core::api::RpcErrorObject;

using ToolOutcome = std::expected<ToolResult, McpError>;

inline constexpr std::int32_t kInvalidParams = core::api::kInvalidParamsCode;
inline constexpr std::string_view kDeserializePrefix = "failed to deserialize parameters: ";

[[nodiscard]] ToolResult success_result(core::json::Value payload);
// {code, message, details} in this order, flagged as an error.
[[nodiscard]] ToolResult error_result(std::string_view code, std::string_view message,
                                      core::json::Value details);
[[nodiscard]] ToolResult service_error_result(const core::api::KespError& e);
// The entry's error for arguments that do not fit the tool's record; the request handling answers
// it as E_INVALID_ARGUMENT.
[[nodiscard]] McpError deserialize_error(std::string_view reading_message);

// An argument refused before the service; `field` is its key ("outer.inner" inside a record).
struct ArgError {
  std::string field;
  std::string message;
};

// E_INVALID_ARGUMENT with details {"field": …}.
[[nodiscard]] ToolResult refused(ArgError e);

}  // namespace kesp::mcp::tools
