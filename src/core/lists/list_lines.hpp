#pragma once

// The line reader of list texts (downloads and caches): blank lines and comments never reach the
// parsers.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kesp::core::lists {

// A position in a list text; the text must outlive the cursor.
struct LineCursor {
  std::string_view text;
  std::size_t pos = 0;

  explicit LineCursor(std::string_view t) : text(t) {}
};

// The next line that is neither blank nor a comment ("#", ";" or "//" first), trimmed of white
// space; none at the end of the text. Lines end at "\n", a "\r" before it included.
[[nodiscard]] std::optional<std::string_view> next_line(LineCursor& cursor);

}  // namespace kesp::core::lists
