#include "ui/programs/program_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/value.hpp"

namespace kesp::ui::programs {
namespace {

// What the toolkit would draw: here the icon's size.
struct FakeImage {
  std::int32_t width = 0;
};

std::optional<FakeImage> make_image(const details::FileIcon& icon) { return FakeImage{icon.width}; }

windows::details::SharedDetails record(std::string path) {
  auto d = std::make_shared<windows::details::ProgramDetails>();
  d->path = std::move(path);
  return d;
}

TEST(ProgramKey, LetterCaseOnly) {
  EXPECT_EQ(program_key("C:\\ΑΣ\\x.exe"), "c:\\ας\\x.exe");
  EXPECT_EQ(program_key("C:\\Program Files\\App.EXE"), "c:\\program files\\app.exe");
  EXPECT_EQ(program_key("\\\\?\\C:\\A/B\\..\\c"), "\\\\?\\c:\\a/b\\..\\c");
  EXPECT_EQ(program_key("C:\\ΣΑ"), "c:\\σα");
}

// A counting reader: every request that returns true starts one read.
struct Counting {
  ProgramTable<FakeImage> table;
  std::vector<std::string> reads;
  void request(std::string_view path) {
    if (table.request(path)) reads.emplace_back(path);
  }
};

TEST(ProgramTable, OneReadPerPathWhateverTheCase) {
  Counting c;
  c.request("C:\\Apps\\Tool.exe");
  c.request("c:\\apps\\TOOL.EXE");
  c.request("C:\\ΑΣ\\x.exe");
  c.request("c:\\ας\\x.exe");
  c.request("");
  // Other forms of the same file are other entries.
  c.request("C:/Apps/Tool.exe");
  EXPECT_EQ(c.reads,
            (std::vector<std::string>{"C:\\Apps\\Tool.exe", "C:\\ΑΣ\\x.exe", "C:/Apps/Tool.exe"}));
  EXPECT_EQ(c.table.size(), 3u);
  EXPECT_EQ(c.table.lookup(""), nullptr);
  // While the read runs the entry has neither details nor icon.
  const auto* reading = c.table.lookup("C:\\APPS\\tool.exe");
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->details, nullptr);
  EXPECT_EQ(reading->icon, nullptr);
  EXPECT_EQ(c.table.lookup("C:\\Apps\\Other.exe"), nullptr);
}

TEST(ProgramTable, FinishedReadsKeepDetailsAndUsableIconsOnly) {
  Counting c;
  c.request("C:\\a.exe");
  c.request("C:\\b.exe");
  c.table.finish("c:\\A.EXE",
                 {record("C:\\a.exe"), details::FileIcon{32, 32, std::vector<std::uint8_t>(4096)}},
                 make_image);
  c.table.finish("C:\\b.exe",
                 {record("C:\\b.exe"), details::FileIcon{32, 32, std::vector<std::uint8_t>(4095)}},
                 make_image);
  const auto* a = c.table.lookup("C:\\a.exe");
  ASSERT_TRUE(a && a->details && a->icon);
  EXPECT_EQ(a->details->path, "C:\\a.exe");
  EXPECT_EQ(a->icon->width, 32);
  // Pixels short of width x height x 4: no icon, the details kept.
  const auto* b = c.table.lookup("C:\\b.exe");
  ASSERT_TRUE(b && b->details);
  EXPECT_EQ(b->icon, nullptr);
  // Never read again in this run.
  c.request("C:\\A.exe");
  EXPECT_EQ(c.reads.size(), 2u);
  // A result for a key without an entry makes one.
  c.table.finish("C:\\c.exe", {record("C:\\c.exe"), std::nullopt}, make_image);
  const auto* made = c.table.lookup("C:\\C.exe");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->details && !made->icon);
}

TEST(ProgramTable, ReadProgramGivesDetailsForAMissingFile) {
  const ProgramRead read = read_program("C:\\no\\such\\program.exe");
  ASSERT_NE(read.details, nullptr);
  EXPECT_FALSE(read.details->exists);
}

}  // namespace
}  // namespace kesp::ui::programs
