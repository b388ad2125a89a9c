/*
 * Runs LogFilter on tables of directive texts. The first test parses a text and asks the resulting
 * filter about one level and target; the second expects parse to return nothing. No sink is
 * involved, as the filter only answers whether an event passes.
 */
#include "core/text/log_filter.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace kesp::core::text {
namespace {

using L = LogLevel;

TEST(LogFilter, WhichEventsPass) {
  struct Case {
    const char* directives;
    std::optional<L> otherwise;
    L level;
    const char* target;
    bool passes;
  };
  // With "warn,kesp_service=debug,kesp_service::watcher=off", the target kesp_service::app falls
  // under kesp_service, so Debug passes; kesp_service::watcher meets the longer "off" directive
  // first, so even Error is stopped.
  const Case cases[] = {
      {"info", L::Error, L::Info, "kesp_service::app", true},
      {"info", L::Error, L::Debug, "kesp_service::app", false},
      {"WARN", L::Error, L::Info, "x", false},
      {"off", L::Error, L::Error, "x", false},
      {"kesp_service", L::Error, L::Trace, "kesp_service::app", true},  // bare target: all of it
      {"kesp_service", L::Error, L::Warn, "kesp_core", false},          // the rest: `otherwise`
      {"kesp_service", L::Warn, L::Warn, "kesp_core", true},
      {"kesp_service", std::nullopt, L::Error, "kesp_core", false},
      {"warn,kesp_service=debug,kesp_service::watcher=off", L::Error, L::Debug, "kesp_service::app",
       true},
      {"warn,kesp_service=debug,kesp_service::watcher=off", L::Error, L::Error,
       "kesp_service::watcher", false},  // the longest target decides, whatever the order
      {"kesp_service::watcher=off,kesp_service=debug", L::Error, L::Debug, "kesp_service::watcher",
       false},
      {" kesp_mcp = debug ,\terror", L::Warn, L::Debug, "kesp_mcp::tools", true},
      {"kesp_mcp=debug,,", L::Warn, L::Warn, "other", true},
  };
  for (const Case& c : cases) {
    const auto f = LogFilter::parse(c.directives, c.otherwise);
    // Must be an ASSERT: the next line dereferences f.
    ASSERT_TRUE(f) << c.directives;
    EXPECT_EQ(f->enabled(c.level, c.target), c.passes) << c.directives << " / " << c.target;
  }
}

TEST(LogFilter, TextThatDoesNotReadAsAWholeIsRefused) {
  // Empty parts are tolerated beside a real directive, as in "kesp_mcp=debug,," above, but refused
  // alone; one bad part refuses the whole text.
  for (const char* text : {"", ",", " , ", "kesp=loud", "info,=debug", "a b=info", "x[span]=info",
                           "kesp_service=debug,nonsense level", "kesp="}) {
    EXPECT_FALSE(LogFilter::parse(text, L::Error)) << text;
  }
}

}  // namespace
}  // namespace kesp::core::text
