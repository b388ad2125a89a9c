#pragma once

// The data folders hold regular files only. Anything else found in their place (a FIFO, a
// socket, a device, a link to one) is passed over with a warning: opening it could wait for a
// writer for good, and reading it might never end.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kesp::core::os {

// Something other than a regular file is at `path`, links followed. A path that is missing or
// cannot be looked at is not: its open reports the real cause.
[[nodiscard]] bool is_other_than_file(const std::filesystem::path& path);

// A symbolic link (or junction) is at `path`: data files are never reached through one, since
// whoever made it chose what it leads to.
[[nodiscard]] bool is_link(const std::filesystem::path& path);

#if defined(_WIN32)
// The handle, opened with FILE_FLAG_OPEN_REPARSE_POINT, is a symbolic link, junction or other
// reparse point itself, or cannot be told: not a data file then.
[[nodiscard]] bool is_reparse_handle(void* handle);
#endif

// "NAME is not a regular file", the text of the error for such a path.
[[nodiscard]] std::string not_regular_text(const std::filesystem::path& path);

// Says that `path` was passed over for not being a regular file: the hook hears of each path
// once (a folder read at every call would repeat it endlessly). Without a hook nothing is said.
void note_not_regular(const std::filesystem::path& path);

// The program's warning for note_not_regular; an empty hook removes it. Set it before the
// threads that read the data folders start.
using NotRegularHook = std::function<void(std::string_view message)>;
void set_not_regular_hook(NotRegularHook hook);

}  // namespace kesp::core::os
