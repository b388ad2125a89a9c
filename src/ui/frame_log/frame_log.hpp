// The frame log: with KESP_UI_FRAME_LOG set, every painted frame of the main window appends the
// milliseconds its build took to that file, one line each ("16.667"). A diagnostic for tests and
// benchmarks; nothing is reported when the file cannot be opened or written.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kesp::ui::frame_log {

inline constexpr std::string_view kVariable = "KESP_UI_FRAME_LOG";

using Clock = std::chrono::steady_clock;

// The milliseconds from `start` to `painted` with three digits after the point and a line feed;
// a start later than the paint counts as no time.
[[nodiscard]] std::string frame_line(Clock::time_point start, Clock::time_point painted);

class FrameLog {
 public:
  // The file opened for appending (created when missing, shared with other readers, writers and
  // deleters); none when it cannot be opened.
  [[nodiscard]] static std::unique_ptr<FrameLog> open_file(const std::string& path);
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Appends the frame's line under the log's lock; a failed write is ignored.
  void write_frame(Clock::time_point start, Clock::time_point painted);

 private:
  explicit FrameLog(std::intptr_t file) : file_(file) {}
  void append(std::string_view line);

  std::mutex mutex_;
  std::intptr_t file_;
};

// The process's frame log, opened at the first call from KESP_UI_FRAME_LOG and kept; null when
// the variable is unset or the file cannot be opened.
[[nodiscard]] FrameLog* open();

}  // namespace kesp::ui::frame_log
