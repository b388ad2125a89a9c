/*
 * Drops white space by decoding each character in turn and copying the bytes of the others.
 */
#include "core/text/whitespace.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::text {

std::string without_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t start = pos;
    // Copies the source bytes, not the decoded character, which for ill-formed input would be
    // U+FFFD.
    if (!is_whitespace(decode_next(s, pos))) out.append(s, start, pos - start);
  }
  return out;
}

}  // namespace kesp::core::text
