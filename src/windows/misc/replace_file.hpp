#pragma once

// The simulated system stores (POSIX builds) replace their one file whole: readers see either
// the old or the new text, never a part.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kesp::windows::misc {

struct ReplaceFailure {
  std::filesystem::path file;  // the file the failing step was about
  std::string_view what;       // "cannot write" or "cannot replace"
  int error = 0;               // errno
};

// Writes `text` to "<path>.tmp" (made anew, never through a link found there) and renames it
// over `path`. With `exact_mode` the file gets mode 0644 whatever the umask. On failure the
// temporary file is gone and `path` is as it was.
[[nodiscard]] std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path,
                                                         std::string_view text,
                                                         bool exact_mode = false);

}  // namespace kesp::windows::misc
