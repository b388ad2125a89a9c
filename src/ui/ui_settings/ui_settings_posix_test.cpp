// The settings' place comes from APPDATA; switching it needs setenv.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "core/testing/temp_dir.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::ui_settings {
namespace {

// Puts one environment variable back at the end of the scope, also when a failed ASSERT leaves the
// test early. An empty `saved_` means the variable was unset, which is not the same as set to "",
// so the destructor unsets it again.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = ::getenv(name)) saved_ = v;
  }
  ~EnvGuard() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, at the end of its own scope.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // Not copied: the text has to outlive the guard, as the string literals used here do.
  const char* name_;
  std::optional<std::string> saved_;
};

struct AppdataGuard : EnvGuard {
  AppdataGuard() : EnvGuard("APPDATA") {}
};

std::optional<std::string> appdata() {
  const char* v = ::getenv("APPDATA");
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Goes down the order of sources: a given APPDATA wins, then XDG_CONFIG_HOME, then HOME with
// "/.config" added. The third round sets the first two to "" to show that empty counts as unset.
TEST(UiSettingsPath, ConfigHomeStandsInForAppdata) {
  AppdataGuard appdata_guard;
  EnvGuard config_guard("XDG_CONFIG_HOME");
  EnvGuard home_guard("HOME");
  ::setenv("APPDATA", "/given", 1);
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  use_config_home_as_appdata();
  EXPECT_EQ(appdata(), "/given");
  ::unsetenv("APPDATA");
  use_config_home_as_appdata();
  EXPECT_EQ(appdata(), "/xdg");
  ::setenv("APPDATA", "", 1);
  ::setenv("XDG_CONFIG_HOME", "", 1);
  ::setenv("HOME", "/home/u", 1);
  use_config_home_as_appdata();
  EXPECT_EQ(appdata(), "/home/u/.config");
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  use_config_home_as_appdata();
  EXPECT_EQ(appdata(), std::nullopt);
}

TEST(UiSettingsPath, FromAppdata) {
  AppdataGuard guard;
  ::unsetenv("APPDATA");
  EXPECT_EQ(path(), std::nullopt);
  ::setenv("APPDATA", "", 1);
  EXPECT_EQ(path(), std::nullopt);
  ::setenv("APPDATA", "/home/u/.config", 1);
  EXPECT_EQ(path(), std::filesystem::path("/home/u/.config/kesp/ui-settings.json"));
  // Any bytes the system holds, valid Unicode or not.
  ::setenv("APPDATA", "/tmp/\xff", 1);
  // The native bytes are compared, since 0xFF is never valid in UTF-8 and a conversion could
  // change or refuse it.
  EXPECT_EQ(path()->native(), "/tmp/\xff/kesp/ui-settings.json");
}

TEST(UiSettingsLoad, WarningGoesToDiagnosticsAndNothingIsWritten) {
  AppdataGuard guard;
  core::testing::TempDir dir("kesp-ui-load-");
  ::unsetenv("APPDATA");
  std::ostringstream none;
  EXPECT_EQ(load(none), UiSettings{});
  EXPECT_EQ(none.str(), "");

  ::setenv("APPDATA", dir.path().c_str(), 1);
  std::ostringstream missing;
  EXPECT_EQ(load(missing), UiSettings{});
  EXPECT_EQ(missing.str(), "");
  // Loading must not create the folder; only a save does.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kesp"));

  const auto file = dir.path() / "kesp" / "ui-settings.json";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "{\"lookups\":[1]}";
  std::ostringstream diagnostics;
  const UiSettings s = load(diagnostics);
  EXPECT_TRUE(s.keep_bad_file);
  // Column 13 is the digit: the brace, the nine characters of the quoted key, the colon and the
  // bracket take up the first twelve.
  EXPECT_EQ(
      diagnostics.str(),
      "kesp-ui: " + file.native() +
          " is not valid: invalid type: integer `1`, expected a string at line 1 column 13\n");
}

}  // namespace
}  // namespace kesp::ui::ui_settings
