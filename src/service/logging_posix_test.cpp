/*
 * Checks the real logger from the environment variable to the text on disk. init works only once
 * in a process, so a single test covers filter, file name and line format together, then reads the
 * one file back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "service/logging.hpp"

namespace kesp::service::logging {
namespace {

// The process's one logger: set up once here, with KESP_LOG=warn, to a file only.
TEST(Logger, WritesTheDaysFileThroughTheFilter) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("kesp-log-test-" + std::to_string(std::random_device{}()));
  ::setenv("KESP_LOG", "warn,kesp_service::watcher=debug", 1);
  // KESP_LOG must be set before this call, which reads the filter once. The folder does not exist
  // yet; init creates it with its parent.
  init(folder / "logs", false);
  init(std::nullopt, true);  // ignored
  log(Level::Info, "kesp_service::app", "engine started");
  log(Level::Warn, "kesp_service::app", "alert: x", {{"kind", "conflict"}});
  log(Level::Debug, "kesp_service::watcher", "watching");
  ::unsetenv("KESP_LOG");

  std::filesystem::path file;
  for (const auto& e : std::filesystem::directory_iterator(folder / "logs")) file = e.path();
  const std::string name = file.filename().string();
  // 22 is 8 for "service-", 10 for the date and 4 for ".log".
  EXPECT_TRUE(name.starts_with("service-") && name.ends_with(".log") && name.size() == 22) << name;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_EQ(s.find("engine started"), std::string::npos) << s;
  EXPECT_NE(s.find(" WARN kesp_service::app: alert: x kind=conflict\n"), std::string::npos) << s;
  EXPECT_NE(s.find("DEBUG kesp_service::watcher: watching\n"), std::string::npos) << s;
  EXPECT_EQ(s.find('\x1b'), std::string::npos);
  EXPECT_EQ(s[4], '-');
  // Two spaces: one from the pattern, one from padding WARN to five columns.
  EXPECT_NE(s.find("Z  WARN"), std::string::npos) << s;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace kesp::service::logging
