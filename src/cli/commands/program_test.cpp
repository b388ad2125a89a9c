/*
 * Checks the path resolution, the refusal of an empty path and the layout of the text lines. The
 * resolution table passes a fixed folder, so it does not depend on where the tests run, and it is
 * left out on Windows.
 */
#include "cli/commands/program.hpp"

#include <gtest/gtest.h>

namespace kesp::cli::commands::program {
namespace {

#if !defined(_WIN32)
// The stand-in's resolution; Windows asks GetFullPathNameW.
TEST(ProgramCommand, PathsAreMadeAbsoluteOnTheText) {
  struct Case {
    const char* typed;
    const char* want;
  };
  // "../../../../x.exe" climbs four levels from a folder three deep and stops at "/". In the same
  // way ".." stops at the drive or at the share.
  const Case cases[] = {
      {"notepad.exe", "/home/u/work/notepad.exe"},
      {"./a/../b.exe", "/home/u/work/b.exe"},
      {"../../../../x.exe", "/x.exe"},
      {"sub/dir/", "/home/u/work/sub/dir/"},
      {".", "/home/u/work"},
      {"/opt//kesp/./bin/../kesp", "/opt/kesp/kesp"},
      {"/", "/"},
      {"C:\\Tools\\x.exe", "C:\\Tools\\x.exe"},
      {"C:/Tools/./old/../x.exe", "C:\\Tools\\x.exe"},
      {"c:\\..\\..\\x.exe", "c:\\x.exe"},
      {"C:\\Tools\\", "C:\\Tools\\"},
      {"\\\\?\\C:\\a\\..\\x.exe", "\\\\?\\C:\\a\\..\\x.exe"},  // verbatim: unchanged
      {"//server/share/a/../x.exe", "\\\\server\\share\\x.exe"},
      {"\\\\server\\share\\..\\..\\x.exe", "\\\\server\\share\\x.exe"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      // Here "C:t.exe" and "\t.exe" are names in the current folder.
      {"C:t.exe", "/home/u/work/C:t.exe"},
  };
  for (const auto& c : cases) {
    auto full = absolute_path(c.typed, "/home/u/work");
    ASSERT_TRUE(full) << c.typed;
    EXPECT_EQ(*full, c.want) << c.typed;
  }
  auto empty = absolute_path("", "/home/u/work");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "cannot make an empty path absolute");
}
#endif

TEST(ProgramCommand, AnEmptyPathIsAUsageError) {
  const CliContext ctx;
  auto r = program(ctx, Program{""});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
  EXPECT_EQ(r.error().message(), "invalid path '': cannot make an empty path absolute");
  EXPECT_EQ(r.error().exit_code(), 2);
}

TEST(ProgramCommand, LabelsArePaddedTo18AndValuesShownSafely) {
  windows::details::ProgramDetails d;
  // Only the path is set. Its label is padded from 4 to 18 characters, the backslash is doubled
  // and the escape character is spelled out.
  d.path = "C:\\a\x1b[31m.exe";
  EXPECT_EQ(text_lines(d),
            "path              C:\\\\a\\u{1b}[31m.exe\n"
            "exists            no\n");
}

}  // namespace
}  // namespace kesp::cli::commands::program
