/*
 * Takes the text from strerror, then cuts trailing characters for as long as they are in the strip
 * set.
 */
#include <cstring>

#include "core/os/error.hpp"

namespace kesp::core::os {

std::string system_message(std::uint32_t code, std::string_view strip, void* /*module*/) {
  std::string text = std::strerror(static_cast<int>(code));
  while (!text.empty() && strip.find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

}  // namespace kesp::core::os
