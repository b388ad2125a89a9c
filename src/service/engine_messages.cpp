#include "service/engine_messages.hpp"

#include "core/text/unicode.hpp"

namespace kesp::service {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // escape_controls already doubles backslashes; quotes are ours to escape.
  for (char c : core::text::escape_controls(text)) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string FileChange::debug_text() const {
  return (kind == Kind::Created ? "Created(" : "Removed(") + debug_quoted(path) + ")";
}

}  // namespace kesp::service
