/*
 * Checks the text of a frame line, then writes through a real file in a temporary folder and reads
 * it back.
 */
#include "ui/frame_log/frame_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/testing/temp_dir.hpp"

namespace kesp::ui::frame_log {
namespace {

using namespace std::chrono_literals;

TEST(FrameLog, LineFormat) {
  // A fixed start keeps the expected texts independent of the running clock.
  const Clock::time_point t0{};
  EXPECT_EQ(frame_line(t0, t0 + std::chrono::nanoseconds(16'666'667)), "16.667\n");
  EXPECT_EQ(frame_line(t0, t0), "0.000\n");
  EXPECT_EQ(frame_line(t0, t0 + 1500us), "1.500\n");
  EXPECT_EQ(frame_line(t0, t0 + 2s), "2000.000\n");
  // A build that began after the paint counts as no time.
  EXPECT_EQ(frame_line(t0 + 5ms, t0), "0.000\n");
}

// Binary mode leaves line ends as they were written, so the comparison is byte for byte.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FrameLog, AppendsAfterOldContent) {
  core::testing::TempDir dir("kesp-ui-frame-log-");
  const auto path = dir.path() / "frames.log";
  // The temporary stream closes at the end of this statement, so the old line is in the file
  // before the log opens it.
  std::ofstream(path, std::ios::binary) << "old line\n";
  {
    // The log lives only in this block; its destructor closes the file before the content is read.
    auto log = FrameLog::open_file(path.string());
    ASSERT_TRUE(log);
    const Clock::time_point t0{};
    log->write_frame(t0, t0 + 3ms);
    log->write_frame(t0, t0 + std::chrono::nanoseconds(16'666'667));
  }
  EXPECT_EQ(read_all(path), "old line\n3.000\n16.667\n");
  // Created when missing; a missing folder gives no log and no error.
  EXPECT_TRUE(FrameLog::open_file((dir.path() / "new.log").string()));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "new.log"));
  EXPECT_FALSE(FrameLog::open_file((dir.path() / "no" / "such" / "x.log").string()));
}

}  // namespace
}  // namespace kesp::ui::frame_log
