// The settings' place comes from APPDATA, read as the system's UTF-16 string.

#include <gtest/gtest.h>
#include <windows.h>

#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::ui_settings {
namespace {

TEST(UiSettingsPath, FromAppdata) {
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  EXPECT_EQ(path(), std::nullopt);
  SetEnvironmentVariableW(L"APPDATA", L"");
  EXPECT_EQ(path(), std::nullopt);
  SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\u\\AppData\\Roaming\\\u00e4");
  ASSERT_TRUE(path());
  EXPECT_EQ(path()->native(), L"C:\\Users\\u\\AppData\\Roaming\\\u00e4\\kesp\\ui-settings.json");
  EXPECT_EQ(path_text(*path()), "C:\\Users\\u\\AppData\\Roaming\\\u00e4\\kesp\\ui-settings.json");
}

}  // namespace
}  // namespace kesp::ui::ui_settings
