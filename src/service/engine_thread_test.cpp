/*
 * Checks two parts of the engine thread's code that need no running engine: how an alert's text
 * reaches the log, and how the service's own path becomes the form that rules use. The path case
 * builds real folders below a temporary directory and is compiled only off Windows.
 */
#include "service/engine_thread.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/testing/temp_dir.hpp"
#include "service/testing/log_capture.hpp"

namespace kesp::service::app {
namespace {

using core::model::Alert;
using core::model::AlertKind;
using core::model::ObjectRef;

TEST(LogAlertSink, NamesOtherProgramsChoseReachTheLogEscaped) {
  testing::LogCapture log;
  LogAlertSink sink;
  // The escape byte and the line break must come out as visible text, so that one alert stays one
  // log line.
  sink.alert(Alert::raise(AlertKind::UnreviewedRules, ObjectRef::system(),
                          "latest: evil\x1b[2J\nWARN forged line"));
  // Backslashes stay single, so an ordinary Windows path remains readable in the log.
  sink.alert(Alert::raise(AlertKind::ApplyFailed, ObjectRef::system(), "C:\\Apps\\a.exe"));
  const auto lines = log.warnings();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("alert: latest: evil\\u{1b}[2J\\nWARN forged line")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("alert: C:\\Apps\\a.exe kind=")) << lines[1];
}

#if !defined(_WIN32)
// The drive folders are this machine's stand-in for Windows drives.
TEST(OwnProgramPath, BelowTheDriveFoldersItIsTheDrivePathElseAsItIs) {
  core::testing::TempDir dir("kesp-own-path-");
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir.path() / "C" / "kesp");
  const std::string exe = (dir.path() / "C" / "kesp" / "kesp-service").string();
  // The root as KESP_DRIVES may give it, with a trailing separator and a "." step.
  EXPECT_EQ(own_program_path(exe, root + "/./"), "C:\\kesp\\kesp-service");
  EXPECT_EQ(own_program_path(exe, std::nullopt), exe);
  EXPECT_EQ(own_program_path("/usr/bin/kesp-service", root), "/usr/bin/kesp-service");
  EXPECT_EQ(own_program_path(std::nullopt, root), std::nullopt);
}
#endif

}  // namespace
}  // namespace kesp::service::app
