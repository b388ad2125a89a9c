/*
 * Checks how filter directives read and which events they let through, without setting up a
 * logger. Each filter is parsed from text and asked directly, so the tests share no state and
 * leave the environment alone.
 */
#include "service/logging.hpp"

#include <gtest/gtest.h>

namespace kesp::service::logging {
namespace {

TEST(LogFilter, DirectivesByTargetPrefixLongestFirst) {
  auto f = parse_filter("warn,kesp_service=debug,kesp_service::watcher=off");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->enabled(Level::Info, "kesp_core::engine"));
  EXPECT_TRUE(f->enabled(Level::Warn, "kesp_core::engine"));
  EXPECT_TRUE(f->enabled(Level::Debug, "kesp_service::app"));
  EXPECT_FALSE(f->enabled(Level::Trace, "kesp_service::app"));
  // The longer kesp_service::watcher beats kesp_service, and off silences even errors.
  EXPECT_FALSE(f->enabled(Level::Error, "kesp_service::watcher"));

  // A target without a level lets everything of its own through, down to trace; the rest falls
  // back to errors, so a warning elsewhere is refused.
  auto bare = parse_filter("kesp_service::app");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->enabled(Level::Trace, "kesp_service::app"));
  EXPECT_FALSE(bare->enabled(Level::Warn, "kesp_core::engine"));
}

TEST(LogFilter, DefaultIsInfo) {
  auto f = parse_filter("info");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled(Level::Info, "kesp_service::app"));
  EXPECT_TRUE(f->enabled(Level::Error, "x"));
  EXPECT_FALSE(f->enabled(Level::Debug, "kesp_service::app"));
  auto warn = parse_filter("WARN");
  ASSERT_TRUE(warn);
  EXPECT_FALSE(warn->enabled(Level::Info, "kesp_service::app"));  // "engine started"
  EXPECT_TRUE(warn->enabled(Level::Warn, "kesp_service::app"));   // "alert: {}"
}

// One bad directive refuses the whole text, even after a good one as in the last case.
TEST(LogFilter, TextThatDoesNotReadAsAWholeIsRefused) {
  for (const char* text : {"", "kesp=loud", "info,=debug", "a b=info", "x[span]=info",
                           "kesp_service=debug,nonsense level"}) {
    EXPECT_FALSE(parse_filter(text)) << text;
  }
}

TEST(LogFile, NamedByTheDate) { EXPECT_EQ(file_name("2025-03-14"), "service-2025-03-14.log"); }

}  // namespace
}  // namespace kesp::service::logging
