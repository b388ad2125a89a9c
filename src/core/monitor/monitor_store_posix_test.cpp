#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/monitor/monitor_store.hpp"
#include "core/os/file_kind.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::monitor {
namespace {

namespace fs = std::filesystem;

// A FIFO with a document's name is no document: the listing leaves it out and loading it fails
// at once, where opening it would wait for a writer.
TEST(FileMonitorStoreFifo, AFifoIsNeitherListedNorWaitedOn) {
  core::testing::TempDir dir("kesp-monitor-fifo-");
  auto store = *FileMonitorStore::open(dir.path());
  ASSERT_TRUE(store.save("usage-2025-03-01", "{}"));
  const fs::path fifo = dir.path() / "usage-2025-03-02.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  // In a child with an alarm, so that an open that waits ends the child, not the test run.
  const pid_t child = fork();
  if (child == 0) {
    alarm(60);
    std::vector<std::string> heard;
    os::set_not_regular_hook([&](std::string_view m) { heard.emplace_back(m); });
    auto names = store.list();
    if (!names || *names != std::vector<std::string>{"usage-2025-03-01"}) _exit(1);
    auto loaded = store.load("usage-2025-03-02");
    if (loaded ||
        loaded.error().message != "I/O error: usage-2025-03-02.json is not a regular file")
      _exit(2);
    _exit(heard == std::vector<std::string>{"skipped " + fifo.string() + ": not a regular file"}
              ? 0
              : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child was stopped: an open waited";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kesp::core::monitor
