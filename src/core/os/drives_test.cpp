/*
 * Checks both path translations as tables of input and expected result, with the root passed in,
 * so neither the environment nor real folders matter. An expected std::nullopt marks a path that
 * must be refused.
 */
#include "core/os/drives.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kesp::core::os::drives {
namespace {

TEST(Drives, WindowsPathToLocal) {
  struct Case {
    const char* windows;
    std::optional<std::string> local;
  };
  const Case cases[] = {
      {"C:\\Apps\\web.exe", "/d/C/Apps/web.exe"},
      {"c:/Apps/web.exe", "/d/C/Apps/web.exe"},
      {"\\\\?\\D:\\x", "/d/D/x"},
      {"C:\\", "/d/C"},
      {"C:", "/d/C"},
      {"C:\\a\\.\\b\\\\c\\", "/d/C/a/b/c"},
      {"C:\\a\\..\\..\\..\\etc\\passwd", "/d/C/etc/passwd"},  // never above the drive
      {"C:a\\b", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"Apps\\web.exe", std::nullopt},
      {"1:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_local(c.windows, "/d"), c.local) << c.windows;
  // The explicit length 6 keeps the NUL and the "b" after it in the string; built from the bare
  // literal, it would end at "C:\a" and be accepted.
  EXPECT_EQ(to_local(std::string("C:\\a\0b", 6), "/d"), std::nullopt);
  EXPECT_EQ(to_local("C:\\x", ""), std::nullopt);
  // A root of "/" must not produce a double slash.
  EXPECT_EQ(to_local("C:\\x", "/"), "/C/x");
}

TEST(Drives, LocalPathToWindows) {
  struct Case {
    const char* local;
    std::optional<std::string> windows;
  };
  const Case cases[] = {
      {"/d/C/Apps/web.exe", "C:\\Apps\\web.exe"},
      {"/d/C", "C:\\"},
      {"/d/C/", "C:\\"},
      {"/d/Z/a/", "Z:\\a"},
      {"/d/c/Apps", std::nullopt},  // the drive folder is upper case
      {"/d/CD/x", std::nullopt},
      {"/d", std::nullopt},
      {"/dx/C/a", std::nullopt},
      {"/elsewhere/C/a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(to_windows(c.local, "/d"), c.windows) << c.local;
  // A trailing slash on the root makes no difference to the result.
  EXPECT_EQ(to_windows("/d/C/a", "/d/"), "C:\\a");
  EXPECT_EQ(to_windows("/C/a", "/"), "C:\\a");
}

}  // namespace
}  // namespace kesp::core::os::drives
