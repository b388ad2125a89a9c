// The program store with a counting reader: one read per path whatever its letter case, the
// result stored on the UI thread, and a notice for every read that ends.
#include "ui/program_store/program_store.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/runtime/testing/manual_runner.hpp"
#include "ui/runtime/testing/pump.hpp"

namespace kesp::ui::program_store {
namespace {

using namespace std::chrono_literals;

using runtime::testing::pump_until;

// Records every read (from whichever thread runs it) and answers with a record of the path and
// the icon the test set.
struct CountingReader {
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> paths;
    std::vector<std::thread::id> threads;
    std::optional<details::FileIcon> icon;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  ProgramStore::Reader reader() const {
    return [s = shared](std::string_view path) {
      std::lock_guard lock(s->mutex);
      s->paths.emplace_back(path);
      s->threads.push_back(std::this_thread::get_id());
      auto d = std::make_shared<windows::details::ProgramDetails>();
      d->path = std::string(path);
      return programs::ProgramRead{std::move(d), s->icon};
    };
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(shared->mutex);
    return shared->paths;
  }
};

details::FileIcon icon_of(std::int32_t width, std::int32_t height,
                          std::vector<std::uint8_t> pixels) {
  return details::FileIcon{width, height, std::move(pixels)};
}

class ProgramStoreTest : public ::testing::Test {
 protected:
  ProgramStoreTest() : store(reader.reader(), &runner) {
    QObject::connect(&store, &ProgramStore::changed, [this] { ++notices; });
  }
  // Runs the waiting reads and brings their results back.
  void finish_reads() {
    const std::size_t n = runner.run_all();
    const int wanted = notices + static_cast<int>(n);
    ASSERT_TRUE(pump_until([&] { return notices >= wanted; }));
  }

  CountingReader reader;
  runtime::testing::ManualRunner runner;
  ProgramStore store;
  int notices = 0;
};

TEST_F(ProgramStoreTest, OneReadPerPathWhateverItsLetterCaseAndNoneForAnEmptyPath) {
  store.request("C:\\Apps\\Tool.exe");
  store.request("c:\\apps\\TOOL.EXE");
  store.request("");
  store.request("C:\\ΑΣ\\x.exe");
  EXPECT_EQ(runner.waiting(), 2u);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.lookup(""), nullptr);

  // Keyed by the full lower-case mapping, the final sigma too; both forms see one entry.
  const auto* greek = store.lookup("c:\\ας\\x.exe");
  ASSERT_NE(greek, nullptr);
  EXPECT_EQ(store.lookup("C:\\ΑΣ\\x.exe"), greek);
  EXPECT_EQ(greek->details, nullptr);  // still reading
  EXPECT_EQ(greek->icon, nullptr);

  // A request while the read runs starts nothing.
  store.request("C:\\APPS\\tool.exe");
  EXPECT_EQ(runner.waiting(), 2u);

  finish_reads();
  // Each read gets the path as its first caller wrote it, not the key.
  EXPECT_EQ(reader.paths(), (std::vector<std::string>{"C:\\Apps\\Tool.exe", "C:\\ΑΣ\\x.exe"}));
  EXPECT_EQ(notices, 2);
  const auto* tool = store.lookup("c:\\apps\\tool.exe");
  ASSERT_NE(tool, nullptr);
  ASSERT_NE(tool->details, nullptr);
  EXPECT_EQ(tool->details->path, "C:\\Apps\\Tool.exe");

  // A finished path is never read again in this run.
  store.request("C:\\Apps\\Tool.exe");
  store.request("c:\\ας\\X.EXE");
  EXPECT_EQ(runner.waiting(), 0u);
  // Another form of the same file is another entry.
  store.request("C:/Apps/Tool.exe");
  EXPECT_EQ(runner.waiting(), 1u);
  finish_reads();
  EXPECT_EQ(reader.paths().size(), 3u);
  EXPECT_EQ(store.size(), 3u);
}

TEST_F(ProgramStoreTest, TheIconBecomesOneImageOnTheUiThread) {
  // Two pixels, blue-green-red-alpha: an opaque one and a half-transparent red.
  reader.shared->icon = icon_of(2, 1, {1, 2, 3, 255, 0, 0, 255, 128});
  store.request("C:\\a.exe");
  finish_reads();
  const auto* entry = store.lookup("C:\\a.exe");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->icon, nullptr);
  const QImage& image = *entry->icon;
  EXPECT_EQ(image.width(), 2);
  EXPECT_EQ(image.height(), 1);
  EXPECT_EQ(image.devicePixelRatio(), 1.0);
  EXPECT_EQ(image.pixel(0, 0), qRgba(3, 2, 1, 255));
  // Straight alpha: the colour stays full red at half coverage.
  EXPECT_EQ(image.pixel(1, 0), qRgba(255, 0, 0, 128));

  // Fewer pixels than the size asks for: no icon, the details as read.
  reader.shared->icon = icon_of(2, 2, {1, 2, 3, 255});
  store.request("C:\\short.exe");
  finish_reads();
  const auto* short_icon = store.lookup("C:\\short.exe");
  ASSERT_NE(short_icon, nullptr);
  EXPECT_NE(short_icon->details, nullptr);
  EXPECT_EQ(short_icon->icon, nullptr);
}

TEST(FileIconImage, OnlyAUsableIconMakesAnImage) {
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_FALSE(file_icon_image(icon_of(0, 1, {})));
  EXPECT_FALSE(file_icon_image(icon_of(1, -1, {0, 0, 0, 0})));
  EXPECT_FALSE(file_icon_image(icon_of(kMax, kMax, {0, 0, 0, 0})));
  EXPECT_FALSE(file_icon_image(icon_of(1, 2, {0, 0, 0, 0})));
  // Extra bytes beyond the size are left out.
  const auto image = file_icon_image(icon_of(1, 1, {9, 8, 7, 6, 5, 4, 3, 2}));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixel(0, 0), qRgba(7, 8, 9, 6));
  // Each image is its own, so the views never mistake one program's icon for another's.
  EXPECT_NE(image->cacheKey(), file_icon_image(icon_of(1, 1, {9, 8, 7, 6}))->cacheKey());
}

TEST(ProgramStore, AReadThatEndsAfterTheStoreIsGoneIsDropped) {
  CountingReader reader;
  runtime::testing::ManualRunner runner;
  auto store = std::make_unique<ProgramStore>(reader.reader(), &runner);
  store->request("C:\\a.exe");
  store.reset();
  EXPECT_EQ(runner.run_all(), 1u);
  QCoreApplication::processEvents();
  EXPECT_EQ(reader.paths().size(), 1u);
}

TEST(ProgramStore, ReadsRunOffTheUiThreadOnTheStoresOwnWorkers) {
  CountingReader reader;
  ProgramStore store(reader.reader());
  int notices = 0;
  QObject::connect(&store, &ProgramStore::changed, [&] { ++notices; });
  for (const char* path : {"C:\\a.exe", "C:\\b.exe", "C:\\c.exe", "C:\\A.EXE"}) store.request(path);
  ASSERT_TRUE(pump_until([&] { return notices == 3; }));
  for (const char* path : {"C:\\a.exe", "C:\\b.exe", "C:\\c.exe"}) {
    const auto* entry = store.lookup(path);
    ASSERT_NE(entry, nullptr) << path;
    EXPECT_NE(entry->details, nullptr) << path;
  }
  std::lock_guard lock(reader.shared->mutex);
  EXPECT_EQ(reader.shared->paths.size(), 3u);
  for (const auto& id : reader.shared->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ProgramStore, TheRunHasOneStoreOwnedByTheApplication) {
  ProgramStore& store = ProgramStore::global();
  EXPECT_EQ(&ProgramStore::global(), &store);
  EXPECT_EQ(store.parent(), QCoreApplication::instance());
}

}  // namespace
}  // namespace kesp::ui::program_store
