/*
 * Renders a file change as its kind's name around the quoted path.
 */
#include "service/engine_messages.hpp"

#include "core/text/unicode.hpp"

namespace kesp::service {

std::string FileChange::debug_text() const {
  return (kind == Kind::Created ? "Created(" : "Removed(") + core::text::debug_quoted(path) + ")";
}

}  // namespace kesp::service
