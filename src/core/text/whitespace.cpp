#include "core/text/whitespace.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::text {

std::string without_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = decode_next(s, pos);
    if (!is_whitespace(c)) out.append(s.substr(start, pos - start));
  }
  return out;
}

}  // namespace kesp::core::text
