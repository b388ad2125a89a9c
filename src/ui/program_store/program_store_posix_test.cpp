// The program store in the program: the real read of a missing file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

#include "ui/program_store/program_store.hpp"
#include "ui/runtime/testing/pump.hpp"

namespace kesp::ui::program_store {
namespace {

using namespace std::chrono_literals;

using runtime::testing::pump_until;

TEST(ProgramStoreRead, AMissingFileFinishesWithARecordThatSaysSo) {
  ProgramStore store;
  int notices = 0;
  QObject::connect(&store, &ProgramStore::changed, [&] { ++notices; });
  store.request("C:\\nowhere\\missing.exe");
  ASSERT_TRUE(pump_until([&] { return notices == 1; }));
  const auto* entry = store.lookup("c:\\nowhere\\missing.exe");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->details, nullptr);
  EXPECT_FALSE(entry->details->exists);
  EXPECT_EQ(entry->details->path, "C:\\nowhere\\missing.exe");
  EXPECT_EQ(entry->icon, nullptr);  // no shell gives icons here
}

}  // namespace
}  // namespace kesp::ui::program_store
