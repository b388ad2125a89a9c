// The drives of program paths on a machine without them: with KESP_DRIVES=DIR, the drive path
// `X:\a\b` is the local file DIR/X/a/b (the folder of a drive is its upper-case letter). Paths
// handed back keep the Windows form. Without KESP_DRIVES no drive exists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::core::os::drives {

inline constexpr std::string_view kDrivesVariable = "KESP_DRIVES";

// The segments of `rest` between `sep`s, with empty ones and "." dropped and ".." taking the
// one before it away (never above the first).
[[nodiscard]] std::vector<std::string_view> resolved_segments(std::string_view rest, char sep);

// KESP_DRIVES when it names an absolute folder, without a trailing "/"; none otherwise.
[[nodiscard]] std::optional<std::string> root();

// `X:`, `X:\...` (either separator, the `\\?\` prefix allowed) as the local path under `root`;
// "." and ".." are resolved on the text and never lead above the drive. None for any other path
// (relative, UNC, a drive-relative `X:a`) and for text with a NUL.
[[nodiscard]] std::optional<std::string> to_local(std::string_view windows_path,
                                                  std::string_view root);

// A local path below `root` as its drive path (`X:\` for the drive folder itself); none when it
// lies outside the drive folders.
[[nodiscard]] std::optional<std::string> to_windows(std::string_view local_path,
                                                    std::string_view root);

// The local file of a drive path under KESP_DRIVES as Windows would find it: each name in the case
// its folder stores it when one matches without regard to case (the exact one first); a missing
// name and what follows it are kept as given. None without KESP_DRIVES and for what to_local
// refuses. Only where drives are stood in for (not on Windows).
[[nodiscard]] std::optional<std::string> existing_local(std::string_view windows_path);

}  // namespace kesp::core::os::drives
