/*
 * Checks hash_file() on POSIX, where Windows drive paths map to folders under the one KESP_DRIVES
 * names. The fixture builds such a folder with one small file, sets the variable before each test
 * and clears it afterwards. The tests then vary the path, the variable and the previous record,
 * and compare the hash or error that comes back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/lists/hash_file.hpp"

namespace kesp::core::lists {
namespace {

namespace fs = std::filesystem;

// SHA-256 of the three bytes "abc", which SetUp writes to a.exe.
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kNotLocal = "cannot read the file: not a regular local file";

// Drive C: under a temporary KESP_DRIVES, holding C:\prog\a.exe with "abc".
class ListHashFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kesp-drives-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl holds the real folder name only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    drives_ = tmpl;
    fs::create_directories(drives_ / "C" / "prog");
    std::ofstream(drives_ / "C" / "prog" / "a.exe", std::ios::binary) << "abc";
    setenv("KESP_DRIVES", drives_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KESP_DRIVES");
    // With an error code, remove_all reports a failed clean-up without throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(drives_, ec);
  }

  static HashResult hash(std::string path, std::optional<model::FileHash> previous = {}) {
    return hash_file(HashJob{.path = std::move(path), .previous = std::move(previous)});
  }

  fs::path drives_;
};

TEST_F(ListHashFileTest, DrivePathsNameTheirFileUnderTheDrivesFolder) {
  for (const std::string path :
       {"C:\\prog\\a.exe", "c:/prog/a.exe", "\\\\?\\C:\\prog\\a.exe", "C:\\x\\..\\prog\\a.exe"}) {
    const HashResult r = hash(path);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.sha256, kAbcDigest) << path;
    EXPECT_EQ(r.size, 3u) << path;
    EXPECT_TRUE(r.modified.has_value()) << path;
    EXPECT_EQ(r.error, std::nullopt) << path;
  }
}

TEST_F(ListHashFileTest, OnlyLocalDriveFilesAreRead) {
  fs::create_directories(drives_ / "C" / "prog" / "dir.exe");
  struct Case {
    std::string path;
    std::string_view error;
  };
  // A path of the wrong form is refused as not local, even where its tail names the existing
  // a.exe. A directory gets the same error, while a well-formed path to a missing file or drive is
  // "file not found".
  const Case cases[] = {
      {"\\\\server\\share\\a.exe", kNotLocal},
      {"\\\\?\\UNC\\server\\share\\a.exe", kNotLocal},
      {"\\\\.\\pipe\\kesp", kNotLocal},
      {"\\\\.\\C:\\prog\\a.exe", kNotLocal},
      {"C:prog\\a.exe", kNotLocal},
      {"prog\\a.exe", kNotLocal},
      {"", kNotLocal},
      {"C:\\prog\\dir.exe", kNotLocal},
      {"C:\\prog\\missing.exe", "file not found"},
      {"D:\\prog\\a.exe", "file not found"},
  };
  for (const auto& c : cases) {
    const HashResult r = hash(c.path);
    EXPECT_EQ(r.error, c.error) << c.path;
    EXPECT_EQ(r.sha256, std::nullopt) << c.path;
    EXPECT_EQ(r.size, std::nullopt) << c.path;
  }
}

TEST_F(ListHashFileTest, WithoutDrivesNoDrivePathExists) {
  // The form is still checked without the variable, so the share keeps its own error.
  unsetenv("KESP_DRIVES");
  EXPECT_EQ(hash("C:\\prog\\a.exe").error, "file not found");
  EXPECT_EQ(hash("\\\\server\\share\\a.exe").error, kNotLocal);
}

TEST_F(ListHashFileTest, PreviousRecordWithSameFactsIsReused) {
  const HashResult first = hash("C:\\prog\\a.exe");
  ASSERT_TRUE(first.size && first.modified);
  // "abc" does not hash to all zeros, so getting that text back shows the stored hash was reused.
  model::FileHash stored{.path = "C:\\prog\\a.exe",
                         .size = *first.size,
                         .modified = first.modified,
                         .sha256 = std::string(64, '0'),
                         .error = {},
                         .checked_at = time::Timestamp::from_unix(1)};
  EXPECT_EQ(hash("C:\\prog\\a.exe", stored).sha256, std::string(64, '0'));
  // A size off by one makes the record stale, and the real hash returns.
  stored.size += 1;
  EXPECT_EQ(hash("C:\\prog\\a.exe", stored).sha256, kAbcDigest);
}

}  // namespace
}  // namespace kesp::core::lists
