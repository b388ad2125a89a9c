/*
 * Joins a system message, or the fallback when that is empty, with its code.
 */
#include "core/os/error.hpp"

#include "core/text/format.hpp"

namespace kesp::core::os {

std::string with_os_error(std::string_view text, std::int64_t code) {
  return text::format("{} (os error {})", text, code);
}

std::string os_error_text(std::int64_t code, std::string_view fallback) {
  // Only the low 32 bits select the message; the suffix shows the whole code.
  const std::string text = system_message(static_cast<std::uint32_t>(code));
  return with_os_error(text.empty() ? fallback : std::string_view(text), code);
}

}  // namespace kesp::core::os
