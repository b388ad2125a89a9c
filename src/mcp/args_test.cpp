/*
 * Runs parse_args on whole command lines and checks that a pipe name which is not plain ends the
 * start with exit code 2, no arguments and a message on the error side only.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/entry.hpp"

namespace kesp::mcp {
namespace {

TEST(ParseArgs, PipeNameIsCheckedAtStart) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    // This decides which branch below applies. A null err leaves the full text open, as for the
    // control byte and the 201-character name; those refusals are still held to the common prefix.
    const char* pipe;  // the accepted name, or nullptr when the start is refused
    const char* err;
  };
  const std::vector<Case> cases = {
      {{"kesp-mcp"}, 0, "kesp", ""},
      {{"kesp-mcp", "--pipe", "kesp-test_1.a"}, 0, "kesp-test_1.a", ""},
      {{"kesp-mcp", "--pipe=other"}, 0, "other", ""},
      {{"kesp-mcp", "--pipe", "../x"}, 2, nullptr, "error: invalid pipe name '../x'\n"},
      {{"kesp-mcp", "--pipe", "a/b"}, 2, nullptr, "error: invalid pipe name 'a/b'\n"},
      {{"kesp-mcp", "--pipe", ".hidden"}, 2, nullptr, "error: invalid pipe name '.hidden'\n"},
      {{"kesp-mcp", "--pipe", "a\x01"}, 2, nullptr, nullptr},
      {{"kesp-mcp", "--pipe", std::string(201, 'p')}, 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string shown = c.argv.size() > 2 ? c.argv.back() : "(none)";
    ParseOutcome o = parse_args(c.argv);
    EXPECT_EQ(o.exit_code, c.exit_code) << shown;
    EXPECT_EQ(o.out, "") << shown;
    if (c.err != nullptr) {
      EXPECT_EQ(o.err, c.err) << shown;
    }
    if (c.pipe != nullptr) {
      // ASSERT, because the next line reads through the optional.
      ASSERT_TRUE(o.args) << shown;
      EXPECT_EQ(o.args->pipe, c.pipe);
    } else {
      EXPECT_FALSE(o.args) << shown;
      EXPECT_TRUE(o.err.starts_with("error: invalid pipe name '")) << o.err;
    }
  }
}

}  // namespace
}  // namespace kesp::mcp
