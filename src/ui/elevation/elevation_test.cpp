/*
 * Checks the quoting of Windows command-line arguments, first one argument at a time from a table,
 * then a whole list through quote_args and parameters.
 */
#include "ui/elevation/elevation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::ui::elevation {
namespace {

TEST(Elevation, QuoteArg) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"via kesp-ui", R"("via kesp-ui")"},
      {R"(C:\a b\)", R"("C:\a b\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {"", R"("")"},
      {R"(C:\Program\kesp.exe)", R"(C:\Program\kesp.exe)"},
      {"service", "service"},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\\b c)", R"("a\\b c")"},
      {R"(end\\ )", R"("end\\ ")"},
      {"\xc3\xa4 \xe2\x82\xac", "\"\xc3\xa4 \xe2\x82\xac\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_arg(c.arg), c.quoted) << c.arg;
  const std::vector<std::string> args = {"--reason",      "via kesp-ui",
                                         "service",       "start",
                                         "--result-pipe", "\\\\.\\pipe\\kesp-ui-result-x"};
  EXPECT_EQ(quote_args(args)[1], "\"via kesp-ui\"");
  EXPECT_EQ(parameters(args),
            R"(--reason "via kesp-ui" service start --result-pipe \\.\pipe\kesp-ui-result-x)");
  // No arguments give empty text, whereas one empty argument gives a pair of quotes.
  EXPECT_EQ(parameters({}), "");
}

}  // namespace
}  // namespace kesp::ui::elevation
