/*
 * Formats a frame's two times as one line and passes it to append, whose body differs by platform.
 */
#include "ui/frame_log/frame_log.hpp"

#include "core/path/environment.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"

namespace kesp::ui::frame_log {

std::string frame_line(Clock::time_point start, Clock::time_point painted) {
  const auto elapsed = painted > start ? painted - start : Clock::duration::zero();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  // Nanoseconds divided by a million: 16666667 becomes "16.667".
  return core::text::format("{:.3f}\n", static_cast<double>(nanos) / 1e6);
}

void FrameLog::write_frame(Clock::time_point start, Clock::time_point painted) {
  const std::string line = frame_line(start, painted);
  // The line is already built, so the lock covers only the write.
  const std::lock_guard lock(mutex_);
  append(line);
}

FrameLog* open() {
  // Runs once even with concurrent first callers, and a null outcome is kept as well.
  static const std::unique_ptr<FrameLog> log = []() -> std::unique_ptr<FrameLog> {
    auto path = core::path::process_environment().lookup(kVariable);
    if (!path || path->empty() || !core::text::is_valid_utf8(*path)) return nullptr;
    return FrameLog::open_file(*path);
  }();
  return log.get();
}

}  // namespace kesp::ui::frame_log
