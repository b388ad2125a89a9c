/*
 * Writes the new text to a temporary file beside the target and renames it into place, so the
 * target changes in one step.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "windows/misc/replace_file.hpp"

namespace kesp::windows::misc {

std::optional<ReplaceFailure> replace_file(const std::filesystem::path& path, std::string_view text,
                                           bool exact_mode) {
  const std::string tmp = path.string() + ".tmp";
  const auto fail = [&](std::string_view what, int error, bool whole) {
    ::unlink(tmp.c_str());
    // `whole` picks the file to name: the target for a failed rename, else the temporary one.
    return ReplaceFailure{whole ? path : std::filesystem::path(tmp), what, error};
  };
  ::unlink(tmp.c_str());
  // O_EXCL makes the open fail if the name has reappeared since the unlink.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return ReplaceFailure{tmp, "cannot write", errno};
  if (exact_mode && ::fchmod(fd, 0644) != 0) {
    // Kept first, as close may overwrite errno.
    const int e = errno;
    ::close(fd);
    return fail("cannot write", e, false);
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail("cannot write", e, false);
    }
    // A write may take only part of the text; the loop sends the rest.
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail("cannot write", errno, false);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno, true);
  return std::nullopt;
}

}  // namespace kesp::windows::misc
