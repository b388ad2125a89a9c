/*
 * Checks the file store against a real temporary folder, and the monitor on top of it. The tests
 * write files past the store to set up a state, call the store, and then mostly look at the disk
 * directly, so a mistake shared by save and load would still show. The cases cover naming and
 * listing, replacing and removing, failure without a folder, and setting a bad document aside.
 */
#include "core/monitor/monitor_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/monitor/monitor.hpp"
#include "core/store/write_atomic.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::monitor {
namespace {

namespace fs = std::filesystem;

// Writes the bytes past the store, in binary mode so that no line ending is translated. The stream
// closes on return, so the file is complete before the store looks at it.
void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read(const fs::path& p) {
  auto text = store::read_if_exists(p);
  return text && *text ? **text : "<none>";
}

// The value of a store call that must succeed; "<error: ...>" otherwise.
std::optional<std::string> value(const Result<std::optional<std::string>>& r) {
  if (!r) return "<error: " + r.error().message + ">";
  return *r;
}

// The members initialise in this order and need it: the path builds on the temporary directory,
// and the store opens the path.
struct Folder {
  core::testing::TempDir dir{"kesp-monitor-"};
  fs::path path = dir.path() / "data" / "monitor";
  FileMonitorStore store = *FileMonitorStore::open(path);
};

TEST(FileMonitorStore, OpenMakesTheFolderAndDocumentsAreJsonFiles) {
  Folder f;
  ASSERT_TRUE(fs::is_directory(f.path));
  // Only names ending in exactly ".json" may come back: the upper-case ending, the longer endings
  // and "plain" drop out, and the bare ".json" counts as a stem with no extension.
  for (const char* name :
       {"usage-2025-03-01.json", "notes.json", "connections-x.json", "usage-2025-03-02.JSON",
        ".json", "usage-2025-03-03.json.tmp", "usage-2025-03-04.json.bad", "plain"})
    put(f.path / name, "[]");
  fs::create_directories(f.path / "sub");
  auto names = f.store.list();
  ASSERT_TRUE(names) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"connections-x", "notes", "usage-2025-03-01"}));

  // Only the usage document of the right form and age is a document to the monitor.
  Monitor m;
  ASSERT_TRUE(m.load(f.store, time::Timestamp::from_civil(2025, 3, 10)));
  ASSERT_TRUE(m.clear(f.store));
  EXPECT_EQ(*f.store.list(), (std::vector<std::string>{"connections-x", "notes"}));
  EXPECT_TRUE(fs::exists(f.path / "usage-2025-03-02.JSON"));
}

TEST(FileMonitorStore, SaveLoadAndRemove) {
  Folder f;
  EXPECT_EQ(value(f.store.load("usage-2025-03-01")), std::nullopt);
  EXPECT_TRUE(f.store.remove("usage-2025-03-01"));
  ASSERT_TRUE(f.store.save("usage-2025-03-01", "[1]"));
  ASSERT_TRUE(f.store.save("usage-2025-03-01", "[2]"));
  EXPECT_EQ(read(f.path / "usage-2025-03-01.json"), "[2]");
  EXPECT_EQ(value(f.store.load("usage-2025-03-01")), "[2]");
  EXPECT_FALSE(fs::exists(f.path / "usage-2025-03-01.json.tmp"));
  ASSERT_TRUE(f.store.remove("usage-2025-03-01"));
  EXPECT_FALSE(fs::exists(f.path / "usage-2025-03-01.json"));

  // The byte 0xff occurs nowhere in UTF-8, so the file is there but its text is refused.
  put(f.path / "usage-2025-03-02.json", "[\"\xff\"]");
  auto bad = f.store.load("usage-2025-03-02");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, api::ErrorCode::Internal);
  EXPECT_EQ(bad.error().message, "I/O error: stream did not contain valid UTF-8");
}

TEST(FileMonitorStore, AMissingFolderIsAnError) {
  Folder f;
  fs::remove_all(f.path);
  auto names = f.store.list();
  ASSERT_FALSE(names);
  EXPECT_TRUE(names.error().message.starts_with("I/O error: ")) << names.error().message;
  EXPECT_GT(names.error().message.size(), std::string("I/O error: ").size());
  EXPECT_FALSE(f.store.save("usage-2025-03-01", "[]"));
  // With the folder itself gone this is an error, while a missing file in an existing folder gives
  // an empty value.
  EXPECT_FALSE(f.store.load("usage-2025-03-01"));
}

TEST(FileMonitorStore, SetAsideNeverReplacesAnEarlierCopy) {
  Folder f;
  EXPECT_EQ(value(f.store.set_aside("usage-2025-03-01")), std::nullopt);
  put(f.path / "usage-2025-03-01.json", "first");
  EXPECT_EQ(value(f.store.set_aside("usage-2025-03-01")), "usage-2025-03-01.json.bad");
  put(f.path / "usage-2025-03-01.json", "second");
  EXPECT_EQ(value(f.store.set_aside("usage-2025-03-01")), "usage-2025-03-01.json.bad-2");
  EXPECT_EQ(read(f.path / "usage-2025-03-01.json.bad"), "first");
  EXPECT_EQ(read(f.path / "usage-2025-03-01.json.bad-2"), "second");
  EXPECT_FALSE(fs::exists(f.path / "usage-2025-03-01.json"));
  EXPECT_TRUE(f.store.list()->empty());
}

// A bad document found at start is moved aside; the day's next write makes a new one.
TEST(FileMonitorStore, TheMonitorSetsABadDocumentAside) {
  Folder f;
  put(f.path / "usage-2025-03-01.json", "[1,2]");
  Monitor m;
  // The same day as the bad document, so the write below goes to the name that was just freed.
  const auto now = time::Timestamp::from_civil(2025, 3, 1, 10);
  ASSERT_TRUE(m.load(f.store, now));
  const auto notices = m.take_notices();
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_TRUE(notices[0].ends_with("it was set aside as usage-2025-03-01.json.bad")) << notices[0];
  model::TrafficSample s;
  s.remote_address = "192.0.2.1";
  s.sent = 1;
  (void)m.ingest({s}, {}, now);
  ASSERT_TRUE(m.flush(f.store, now, true));
  EXPECT_EQ(read(f.path / "usage-2025-03-01.json.bad"), "[1,2]");
  EXPECT_TRUE(read(f.path / "usage-2025-03-01.json").starts_with(R"([{"hour":)"));
}

}  // namespace
}  // namespace kesp::core::monitor
