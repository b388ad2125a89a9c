#pragma once

// The hash worker's one operation: the SHA-256 of the program file a job names.

#include <expected>
#include <string>
#include <string_view>

#include "core/lists/jobs.hpp"

namespace kesp::core::lists {

// Examines and hashes the program at `job.path` (a Windows path) and answers its facts, its
// SHA-256 or why there is none. Only a regular file on a local drive is read; an unchanged file
// (size and last-write time as in `job.previous`) is not read again. Runs on the hash worker.
[[nodiscard]] HashResult hash_file(const HashJob& job);

namespace detail {

// The native path that a program path names on this system, or the error to answer for it.
[[nodiscard]] std::expected<std::string, std::string> native_program_path(std::string_view path);

}  // namespace detail

}  // namespace kesp::core::lists
