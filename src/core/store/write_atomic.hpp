#pragma once

// Whole-file replacement that a crash cannot leave half done: the bytes go to a temporary file
// beside the target, reach the disk, and only then take the target's name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.hpp"

namespace kesp::core::store {

// The temporary file of a target: its extension replaced by "json.tmp" ("state.json" gives
// "state.json.tmp", "x.txt" gives "x.json.tmp", "x" gives "x.json.tmp"), in the same folder.
std::filesystem::path temp_path(const std::filesystem::path& target);

// Replaces the file at `target` by `bytes`. On failure ("I/O error: ...") the target keeps its
// previous content and the temporary file is removed.
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes);
// The same through the temporary file `temp`, which must lie in the target's folder: writers
// that may run beside each other give each write a name of its own.
[[nodiscard]] Status write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  const std::filesystem::path& temp);

// Writes `bytes` to `path` and flushes them to the disk, in place and without the rename: the
// building block of write_atomic, and the plain baseline it is measured against.
[[nodiscard]] Status write_durable(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file. Nothing when the file does not exist in an existing folder; every other
// failure, a missing folder included, is "I/O error: ...", so a store on an unreachable path is
// never taken for a fresh start.
[[nodiscard]] Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path);

}  // namespace kesp::core::store
