/*
 * Turns error codes into text and builds the common kinds of KespError. A code has two spellings:
 * the E_ text from EnumTraits, which goes into JSON, and the mixed-case name from the table here.
 * Both are indexed by the enumerator's value, so a new ErrorCode needs an entry at the same
 * position in each.
 */
#include "core/api/error.hpp"

#include <array>

#include "core/json/value.hpp"

namespace kesp::core::api {

std::string_view error_code_text(ErrorCode code) { return json::enum_text(code); }

std::string_view error_code_name(ErrorCode code) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "Protocol",   "InvalidArgument", "InvalidPattern", "BroadPatternUnconfirmed",
      "NotFound",   "ForeignRule",     "ReadOnly",       "AdminRequired",
      "Conflict",   "Disabled",        "Backend",        "Unsupported",
      "NotManaged", "McpOff",          "Internal"};
  const auto i = static_cast<std::size_t>(code);
  // NotFound has the value 4 and picks kNames[4]; a value past the table falls back to "Internal"
  // instead of reading beyond it.
  return i < kNames.size() ? kNames[i] : "Internal";
}

json::Value to_value(ErrorCode code) { return json::Value(std::string(error_code_text(code))); }

KespError KespError::invalid_field(std::string_view field, std::string message) {
  json::Value d = json::Value::object();
  d["field"] = std::string(field);
  return KespError(ErrorCode::InvalidArgument, std::move(message), std::move(d));
}

KespError KespError::not_found(std::string_view kind, std::string_view id) {
  json::Value d = json::Value::object();
  d["kind"] = std::string(kind);
  d["id"] = std::string(id);
  std::string msg;
  msg.append(kind).append(" '").append(id).append("' not found");
  return KespError(ErrorCode::NotFound, std::move(msg), std::move(d));
}

KespError with_confirm_advice(KespError e, std::string_view how) {
  // The ends_with test also guards the resize below: without it a shorter message would make the
  // subtraction wrap around.
  if (e.code != ErrorCode::BroadPatternUnconfirmed || !e.message.ends_with(kConfirmBroadAdvice))
    return e;
  // Cuts the wire advice and adds the client's own, so the text ends in "confirm with
  // --confirm-broad" for that `how`.
  e.message.resize(e.message.size() - kConfirmBroadAdvice.size());
  e.message.append("confirm with ").append(how);
  return e;
}

KespError KespError::from_json_error(const json::Error& e) {
  return KespError(ErrorCode::Internal, "JSON error: " + e.message);
}

KespError KespError::from_io_error(std::string_view os_text) {
  return KespError(ErrorCode::Internal, "I/O error: " + std::string(os_text));
}

}  // namespace kesp::core::api
