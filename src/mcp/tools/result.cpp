/*
 * Builds the answers to tool calls. Errors that a tool reports go through error_result and on to
 * success_result, so success and failure share one shape and differ in the flag and payload.
 * Arguments that cannot be read into a record become an McpError instead, the other side of
 * ToolOutcome.
 */
#include "mcp/tools/result.hpp"

#include <utility>

#include "core/json/writer.hpp"

namespace kesp::mcp::tools {

namespace json = core::json;

json::Value ToolResult::to_json() const {
  json::Value item = json::Value::object();
  item["type"] = "text";
  item["text"] = text;
  json::Value content = json::Value::array();
  content.push_back(std::move(item));
  json::Value out = json::Value::object();
  out["content"] = std::move(content);
  out["structuredContent"] = payload;
  out["isError"] = is_error;
  return out;
}

ToolResult success_result(json::Value payload) {
  ToolResult r;
  // The text must be made before the payload is moved away on the next line.
  r.text = json::dump(payload, json::Layout::Compact);
  r.payload = std::move(payload);
  return r;
}

ToolResult error_result(std::string_view code, std::string_view message, json::Value details) {
  json::Value obj = json::Value::object();
  obj["code"] = std::string(code);
  obj["message"] = std::string(message);
  obj["details"] = std::move(details);
  // Reusing success_result keeps the text equal to the compact dump of the error object.
  ToolResult r = success_result(std::move(obj));
  r.is_error = true;
  return r;
}

ToolResult service_error_result(const core::api::KespError& e) {
  return error_result(core::api::error_code_text(e.code), e.message, e.details);
}

ToolResult refused(ArgError e) {
  json::Value details = json::Value::object();
  // Only the field is moved out, so e.message is still intact for the call below.
  details["field"] = std::move(e.field);
  return error_result("E_INVALID_ARGUMENT", e.message, std::move(details));
}

McpError deserialize_error(std::string_view reading_message) {
  return McpError{kInvalidParams, std::string(kDeserializePrefix) + std::string(reading_message),
                  std::nullopt};
}

}  // namespace kesp::mcp::tools
