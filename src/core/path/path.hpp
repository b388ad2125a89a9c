#pragma once

// Program paths: one canonical text per program (its key), %NAME% expansion and file names.
// Everything but expand_env_vars and check_no_nul is total and pure.

#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/path/environment.hpp"

namespace kesp::core::path {

// Ordinary Windows paths stay below this many bytes; longer ones keep their verbatim prefix.
inline constexpr std::size_t kMaxPlainPath = 259;

// Drops "\\?\" (or turns "\\?\UNC\" into "\\") when what remains is at most 259 bytes.
[[nodiscard]] std::string strip_verbatim_prefix(std::string_view path);

// Lexical normalisation in Windows form: "\" separators, no empty, "." or ".." segments.
[[nodiscard]] std::string clean(std::string_view path);

// The identity of a program: stripped, cleaned, "/" separators, Unicode lower case. The verbatim
// prefix is dropped whatever the length, so a long path and its prefixed form share one key.
[[nodiscard]] std::string program_key(std::string_view path);

// Replaces %NAME% references by the environment's values. An unknown name (or a value that is
// not valid Unicode) and a NUL anywhere fail as an invalid argument on `field`.
[[nodiscard]] Result<std::string> expand_env_vars(std::string_view text,
                                                  const Environment& env = process_environment(),
                                                  std::string_view field = "pattern");

// Refuses a NUL, which Windows calls would take as the end of the text.
[[nodiscard]] Status check_no_nul(std::string_view text, std::string_view field);

// The part after the last "\" or "/"; empty when the path ends with one.
[[nodiscard]] std::string file_name(std::string_view path);

// Folder and file name with the platform's separator between them, unless the folder already
// ends with a separator (or is empty).
[[nodiscard]] std::string join(std::string_view folder, std::string_view name);

}  // namespace kesp::core::path
