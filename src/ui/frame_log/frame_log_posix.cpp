/*
 * Keeps the log file as a POSIX descriptor, stored in file_.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ui/frame_log/frame_log.hpp"

namespace kesp::ui::frame_log {

std::unique_ptr<FrameLog> FrameLog::open_file(const std::string& path) {
  // O_APPEND sends each write to the current end, even when others write too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FrameLog>(new FrameLog(fd));
}

FrameLog::~FrameLog() { ::close(static_cast<int>(file_)); }

void FrameLog::append(std::string_view line) {
  std::size_t off = 0;
  // A write may take only part of the line, so the rest is sent from off onward.
  while (off < line.size()) {
    const ssize_t n = ::write(static_cast<int>(file_), line.data() + off, line.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

}  // namespace kesp::ui::frame_log
