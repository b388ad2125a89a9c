/*
 * Hands out the meaningful lines of a list text one by one, keeping its place in the caller's
 * cursor.
 */
#include "core/lists/list_lines.hpp"

#include "core/text/unicode.hpp"

namespace kesp::core::lists {

std::optional<std::string_view> next_line(LineCursor& cursor) {
  const std::string_view text = cursor.text;
  while (cursor.pos < text.size()) {
    const std::size_t nl = text.find('\n', cursor.pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(cursor.pos, end - cursor.pos);
    // The position moves on before the line is judged, so a skipped line cannot be met again and
    // the loop ends.
    cursor.pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.starts_with("//"))
      continue;
    return line;
  }
  return std::nullopt;
}

}  // namespace kesp::core::lists
