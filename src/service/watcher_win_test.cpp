// The ReadDirectoryChangesW glue on a real temporary folder: a new folder and a file created,
// changed and removed in it each reach the handler, named below the root. Waits for what
// arrives; never times it.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "service/watcher.hpp"

namespace kesp::service::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Recorded {
 public:
  DirHandler handler() {
    return [this](DirNotice notice) {
      std::lock_guard lock(mutex_);
      if (notice) {
        for (auto& p : notice->paths) paths_.push_back(p);
      } else {
        errors_.push_back(notice.error());
      }
      ready_.notify_all();
    };
  }
  // Whether `path` was reported (and forgets everything reported so far).
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    const bool seen = ready_.wait_for(
        lock, 20s, [&] { return std::find(paths_.begin(), paths_.end(), path) != paths_.end(); });
    paths_.clear();
    return seen;
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::string> paths_;
  std::vector<std::string> errors_;
};

TEST(ChangesWatcher, ReportsANewFolderAndAFileCreatedChangedAndRemovedInIt) {
  const fs::path root =
      fs::temp_directory_path() / ("kesp-watch-" + core::uuid::Uuid::new_v4().to_string());
  fs::create_directories(root);
  const std::string text = root.string();
  Recorded recorded;
  {
    auto watcher = create_directory_watcher(recorded.handler());
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(text));

    fs::create_directory(root / "New");
    EXPECT_TRUE(recorded.wait_for(text + "\\New"));
    std::ofstream(root / "New" / "a.exe") << "MZ";
    EXPECT_TRUE(recorded.wait_for(text + "\\New\\a.exe"));
    std::ofstream(root / "New" / "a.exe", std::ios::app) << "more";
    EXPECT_TRUE(recorded.wait_for(text + "\\New\\a.exe"));
    fs::remove(root / "New" / "a.exe");
    EXPECT_TRUE(recorded.wait_for(text + "\\New\\a.exe"));

    EXPECT_FALSE((*watcher)->watch(text + "\\Missing"));
    (*watcher)->unwatch(text);
  }
  EXPECT_TRUE(recorded.errors().empty());
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kesp::service::watcher
