/*
 * Checks the Windows hash_file on a small real file: which spellings of a path reach it, how its
 * file time is converted, when an earlier digest is reused, and which paths are refused. Each test
 * gets its own folder holding a.exe with the content "abc", removed again afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto/file_hash.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::crypto {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kNotLocal = "cannot read the file: not a regular local file";

// A folder under the system's temporary folder, which lies on a fixed drive.
class FileHashWin : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test runs that overlap out of each other's folders.
    dir_ = fs::temp_directory_path() /
           ("kesp-filehash-" + std::to_string(GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    file_ = dir_ / "a.exe";
    std::ofstream(file_, std::ios::binary) << "abc";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Before `::` only namespaces, types and templates that give types are looked up, so this method
  // does not hide the namespace of the same name.
  std::string text(const fs::path& p) const { return text::narrow(p.wstring()); }

  fs::path dir_;
  fs::path file_;
};

TEST_F(FileHashWin, HashesADriveFileWithItsFileTime) {
  // 2023-11-14 22:13:20.1234567 UTC as a file time.
  const std::uint64_t ticks = (1'700'000'000ULL + 11'644'473'600ULL) * 10'000'000ULL + 1'234'567;
  {
    HANDLE h = CreateFileW(file_.wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME holds the 64-bit tick count as two 32-bit halves.
    FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFU), static_cast<DWORD>(ticks >> 32)};
    ASSERT_NE(SetFileTime(h, nullptr, nullptr, &ft), 0);
    CloseHandle(h);
  }
  // The plain, verbatim, dotted and forward-slash spellings must all lead to the same file.
  for (const std::string& path : {text(file_), "\\\\?\\" + text(file_),
                                  text(dir_) + "\\sub\\..\\a.exe", text(dir_) + "/a.exe"}) {
    const FileDigest d = hash_file(path);
    EXPECT_EQ(d.sha256, kAbcDigest) << path << " " << d.error.value_or("");
    EXPECT_EQ(d.size, 3u) << path;
    // A tick is 100 ns, so 1,234,567 ticks past the second become 123,456,700 ns.
    EXPECT_EQ(d.modified, time::Timestamp::from_unix(1'700'000'000, 123'456'700)) << path;
  }
}

TEST_F(FileHashWin, UnchangedFileIsNotReadAgain) {
  const FileDigest first = hash_file(text(file_));
  ASSERT_EQ(first.sha256, kAbcDigest);
  FileDigest known = first;
  // A digest that "abc" does not have: getting it back proves that it was reused and not computed.
  known.sha256 = std::string(64, '0');
  // Locked against every other opener: only the examination may still open it.
  HANDLE lock =
      CreateFileW(file_.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  // Opening for attributes only is not subject to the lock's share mode, and the matching facts
  // end the work before ReOpenFile. The call after it has no known digest, asks for GENERIC_READ
  // and is denied.
  const FileDigest again = hash_file(text(file_), known);
  const FileDigest fresh = hash_file(text(file_));
  // Released before TearDown, which could not delete the file while it is held without delete
  // sharing.
  CloseHandle(lock);
  EXPECT_EQ(again.sha256, known.sha256) << again.error.value_or("");
  EXPECT_EQ(fresh.sha256, std::nullopt);
  EXPECT_TRUE(fresh.error && fresh.error->starts_with("cannot read the file: ")) << *fresh.error;
}

TEST_F(FileHashWin, OnlyFilesOnLocalDrivesAreRead) {
  struct Case {
    std::string path;
    std::string_view error;
  };
  // "a.exe" and "C:a.exe" depend on a current folder and lack the "X:\" root, so they are refused
  // unresolved. A missing file and a missing folder give different system errors, yet both must
  // read as "file not found".
  const Case cases[] = {
      {"\\\\server\\share\\a.exe", kNotLocal},
      {"\\\\?\\UNC\\server\\share\\a.exe", kNotLocal},
      {"\\\\.\\pipe\\kesp", kNotLocal},
      {"\\\\.\\NUL", kNotLocal},
      {"\\\\?\\GLOBALROOT\\Device\\Null", kNotLocal},
      {text(dir_) + "\\NUL", kNotLocal},
      {text(dir_) + "\\COM1.txt", kNotLocal},
      {text(dir_), kNotLocal},
      {"a.exe", kNotLocal},
      {"C:a.exe", kNotLocal},
      {"", kNotLocal},
      {text(dir_) + "\\missing.exe", "file not found"},
      {text(dir_) + "\\missing\\a.exe", "file not found"},
  };
  for (const auto& c : cases) {
    const FileDigest d = hash_file(c.path);
    EXPECT_EQ(d.error, c.error) << c.path;
    EXPECT_EQ(d.sha256, std::nullopt) << c.path;
    EXPECT_EQ(d.size, std::nullopt) << c.path;
  }
}

}  // namespace
}  // namespace kesp::core::crypto
