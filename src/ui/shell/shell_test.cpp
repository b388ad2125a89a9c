/*
 * Checks the folder walk, Explorer's argument and the URL encoding without touching a real disk or
 * starting a program. FakeDisk supplies the probe from a set of path strings, and a
 * RecordingLauncher keeps the locations it is handed. The tests go through open_file_location, so
 * they also show that a refused or missing path leaves the launcher unused.
 */
#include "ui/shell/shell.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/testing/recording_launcher.hpp"

namespace kesp::ui::shell {
namespace {

TEST(ShellParentFolder, Table) {
  struct Case {
    std::string path;
    std::optional<std::string> parent;
  };
  // The cases cover a separator at the end, a doubled one, forward slashes and the verbatim
  // prefix. A root has no parent, and a folder directly below it yields the root with its
  // separator.
  const std::vector<Case> cases = {
      {"C:\\x\\y.exe", "C:\\x"},
      {"C:\\x", "C:\\"},
      {"C:\\x\\", "C:\\"},
      {"C:\\", std::nullopt},
      {"C:/x/y.exe", "C:/x"},
      {"C:\\x\\\\y.exe", "C:\\x"},
      {"C:\\a b\\c d.exe", "C:\\a b"},
      {"\\\\?\\C:\\x\\y", "\\\\?\\C:\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\"},
      {"\\\\?\\C:\\", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
}

// Paths match by exact string, so case and separators count, and a folder exists only if it is
// listed itself. The probe holds a pointer to the disk, which must outlive it.
struct FakeDisk {
  std::set<std::string> entries;
  ExistsProbe probe() const {
    return [this](std::string_view p) { return entries.contains(std::string(p)); };
  }
};

TEST(ShellFileLocation, ArgumentsAndFolderWalk) {
  const FakeDisk disk{{"C:\\", "C:\\x", "C:\\x\\y.exe", "C:\\a b", "C:\\a b\\c d.exe"}};
  struct Case {
    std::string path;
    std::string argument;
    std::string folder;
    bool select;
  };
  // "C:\x\gone\deeper\z.exe" is tried as "C:\x\gone\deeper", then "C:\x\gone", then "C:\x", which
  // exists. An existing folder is treated like a file: "C:\x" is selected in "C:\".
  const std::vector<Case> cases = {
      {"C:\\x\\y.exe", "/select,\"C:\\x\\y.exe\"", "C:\\x", true},
      {"C:\\x\\gone.exe", "\"C:\\x\"", "C:\\x", false},
      {"C:\\x\\gone\\deeper\\z.exe", "\"C:\\x\"", "C:\\x", false},
      {"C:\\nothing\\z.exe", "\"C:\\\"", "C:\\", false},
      {"C:\\a b\\c d.exe", "/select,\"C:\\a b\\c d.exe\"", "C:\\a b", true},
      {"C:\\x", "/select,\"C:\\x\"", "C:\\", true},
  };
  for (const auto& c : cases) {
    // A new launcher for each case keeps opened[0] the location of that case.
    testing::RecordingLauncher launcher;
    ASSERT_TRUE(open_file_location(c.path, launcher, disk.probe())) << c.path;
    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0].argument, c.argument) << c.path;
    EXPECT_EQ(launcher.opened[0].folder, c.folder) << c.path;
    EXPECT_EQ(launcher.opened[0].select, c.select) << c.path;
    EXPECT_EQ(launcher.opened[0].path, c.path);
  }
}

TEST(ShellFileLocation, NothingThereStartsNothing) {
  const FakeDisk disk{{"C:\\", "C:\\x"}};
  testing::RecordingLauncher launcher;
  // The walk from this path tries "D:\a" and "D:\" and stops there. The folders that exist on C:
  // do not help, as it never leaves the drive.
  auto r = open_file_location("D:\\a\\b.exe", launcher, disk.probe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ShellError::Kind::NotFound);
  EXPECT_EQ(r.error().message, "neither D:\\a\\b.exe nor any of its folders exists");
  EXPECT_TRUE(launcher.opened.empty());
}

TEST(ShellFileLocation, OnlyPlainLocalPathsReachExplorer) {
  const FakeDisk disk{{"C:\\", "C:\\x"}};
  // These hold quotes, a newline, an escape character and U+0085 (the bytes C2 85), then network
  // and device paths, relative, drive-relative and driveless ones, the empty path and a web
  // address. All must give the same error before anything is opened.
  for (const std::string& path : std::vector<std::string>{
           "C:\\x\\a\"b.exe", "C:\\x\\\" /root,C:\\", std::string("C:\\x\\a\nb.exe"),
           std::string("C:\\x\\a\x1b[2Jb"), std::string("C:\\x\\\xc2\x85"),
           "\\\\server\\share\\x.exe", "\\\\?\\UNC\\server\\share\\x", "\\\\.\\pipe\\kesp", "x.exe",
           "C:x.exe", "\\x\\y.exe", "", "http://example.com/x"}) {
    testing::RecordingLauncher launcher;
    auto r = open_file_location(path, launcher, disk.probe());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ShellError::Kind::Refused) << path;
    EXPECT_EQ(r.error().message, "not a local path");
    EXPECT_TRUE(launcher.opened.empty());
  }
}

TEST(ShellFileLocation, StartFailureIsReturned) {
  const FakeDisk disk{{"C:\\", "C:\\x"}};
  testing::RecordingLauncher launcher;
  launcher.failure = "Access is denied. (os error 5)";
  // "C:\x" is on the disk, so the lookup succeeds and the error can only come from the launcher.
  // Its text must come back unchanged.
  auto r = open_file_location("C:\\x", launcher, disk.probe());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ShellError::Kind::Start);
  EXPECT_EQ(r.error().message, "Access is denied. (os error 5)");
}

TEST(ShellFileLocation, FileUrl) {
  // Encoding works byte by byte, so the two bytes C3 A4 of one character give two escapes, and a
  // percent sign itself becomes "%25".
  EXPECT_EQ(file_url("/tmp/d/C/a b/\xc3\xa4%#?"), "file:///tmp/d/C/a%20b/%C3%A4%25%23%3F");
  EXPECT_EQ(file_url("/x-y_z.~/"), "file:///x-y_z.~/");
}

}  // namespace
}  // namespace kesp::ui::shell
