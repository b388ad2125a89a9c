#include "service/engine_thread.hpp"

#include <gtest/gtest.h>

#include "service/testing/log_capture.hpp"

namespace kesp::service::app {
namespace {

using core::model::Alert;
using core::model::AlertKind;
using core::model::ObjectRef;

TEST(LogAlertSink, NamesOtherProgramsChoseReachTheLogEscaped) {
  testing::LogCapture log;
  LogAlertSink sink;
  sink.alert(Alert::raise(AlertKind::UnreviewedRules, ObjectRef::system(),
                          "latest: evil\x1b[2J\nWARN forged line"));
  sink.alert(Alert::raise(AlertKind::ApplyFailed, ObjectRef::system(), "C:\\Apps\\a.exe"));
  const auto lines = log.warnings();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("alert: latest: evil\\u{1b}[2J\\nWARN forged line")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("alert: C:\\Apps\\a.exe kind=")) << lines[1];
}

}  // namespace
}  // namespace kesp::service::app
