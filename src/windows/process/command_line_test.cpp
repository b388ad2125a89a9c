/*
 * Compares the exact text of the command lines built for a program and for a script run by
 * cmd.exe, and checks which arguments and paths are refused, without starting any process.
 */
#include "windows/process/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kesp::windows::process {
namespace {

TEST(CommandLine, ProgramArguments) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  // As CommandLineToArgvW reads them back: backslashes count only before a quote.
  const std::vector<Case> cases = {
      {"plain", "plain"},      {"", R"("")"},
      {"a b", R"("a b")"},     {R"(C:\Program Files\k\)", R"("C:\Program Files\k\\")"},
      {R"(a"b)", R"("a\"b")"}, {R"(a\"b)", R"("a\\\"b")"},
      {R"(a\\b)", R"(a\\b)"},  {"tab\there", "\"tab\there\""},
  };
  // The path ending in one backslash gets two before the closing quote, or that quote would be
  // read as an escaped one. In a\"b the backslash is doubled and the quote adds its own, which
  // makes three.
  for (const auto& c : cases) {
    std::string line;
    append_argument(line, c.arg);
    EXPECT_EQ(line, c.quoted) << c.arg;
  }
  EXPECT_EQ(*program_command_line("C:\\b\\claude.exe", {"mcp", "get", "kesp"}),
            R"("C:\b\claude.exe" mcp get kesp)");
  EXPECT_FALSE(program_command_line("C:\\a\"b.exe", {}));
}

TEST(CommandLine, ScriptsThroughCmd) {
  EXPECT_TRUE(is_script("C:\\n\\claude.cmd"));
  EXPECT_TRUE(is_script("C:\\n\\CLAUDE.Bat"));
  EXPECT_FALSE(is_script("C:\\n\\claude.exe"));
  EXPECT_FALSE(is_script("cmd"));
  // The last argument is a two-byte UTF-8 letter: it is expected in quotes although it holds no
  // space, while x\y stays bare.
  auto line = script_command_line(
      "C:\\Users\\me\\AppData\\Roaming\\npm\\claude.cmd",
      {"mcp", "add", "--scope", "user", "kesp", "--", "C:\\Program Files (x86)\\k&m\\kesp-mcp.exe",
       "", "a^b|c<d>e!f", "C:\\dir\\", "x\\y", "\xc3\xa9"});
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(*line,
            "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\Users\\me\\AppData\\Roaming\\npm\\claude.cmd\" mcp "
            "add --scope user kesp -- \"C:\\Program Files (x86)\\k&m\\kesp-mcp.exe\" \"\" "
            "\"a^b|c<d>e!f\" \"C:\\dir\\\\\" x\\y \"\xc3\xa9\"\"");
  // The explicit length 3 keeps the NUL and the b after it; built from the literal alone, the
  // string would end at "a" and be accepted.
  for (const std::string& bad :
       std::vector<std::string>{"50%", "%PATH%", "a\"b", "a\rb", "a\nb", std::string("a\0b", 3)}) {
    auto refused = script_command_line("C:\\n\\claude.cmd", {"mcp", bad});
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("the argument '")) << refused.error();
  }
  EXPECT_FALSE(script_command_line("C:\\100%\\claude.cmd", {}));
}

}  // namespace
}  // namespace kesp::windows::process
