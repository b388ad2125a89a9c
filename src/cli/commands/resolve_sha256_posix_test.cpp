/*
 * Checks that a file name given in place of a SHA-256 yields the hash of the file's bytes, and
 * that other names are refused with the reason in brackets. One test uses names relative to the
 * current directory, the other Windows paths mapped to folders below KESP_DRIVES. Directory and
 * environment belong to the whole process, so both are put back at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/shared.hpp"
#include "core/crypto/sha256.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands {
namespace {

// The current directory for one test, given back afterwards.
class InFolder {
 public:
  // The old directory is read in the initializer, before the body changes it.
  explicit InFolder(const std::filesystem::path& p) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~InFolder() { std::filesystem::current_path(before_); }
  // A copy would switch the directory back a second time, at its own end.
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path before_;
};

// Real files, relative to the current directory: hashed, or refused with the hasher's reason.
TEST(ResolveSha256File, RelativeNamesAreHashedOrRefusedWithTheReason) {
  core::testing::TempDir dir("kesp-cli-sha-");
  // The length is given because the fourth byte is NUL, where a plain C string would end: 4 bytes
  // and " program" make 12.
  const std::string content("MZ\x90\x00 program", 12);
  std::ofstream(dir.path() / "prog.exe", std::ios::binary) << content;
  std::filesystem::create_directory(dir.path() / "folder");
  // Opening a FIFO for reading waits for a writer, and none comes here.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // Declared after `dir`, so it ends first and the process has left the folder before `dir` goes.
  const InFolder in(dir.path());

  auto hashed = resolve_sha256("prog.exe");
  ASSERT_TRUE(hashed) << hashed.error().message();
  EXPECT_EQ(*hashed, core::crypto::sha256_hex(content));
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"./nofile", "file not found"},
      // Neither may hang or be read as a file.
      {"pipe", "cannot read the file: not a regular local file"},
      {"folder", "cannot read the file: not a regular local file"},
  };
  for (const auto& [value, reason] : refused) {
    auto r = resolve_sha256(value);
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(r.error().exit_code(), 2);
    EXPECT_EQ(
        r.error().message(),
        core::text::format("'{}' is neither a SHA-256 nor a readable file ({})", value, reason));
  }
}

// A program path in Windows form names the file the service and `kesp program` read: under
// KESP_DRIVES, its names found without regard to case.
TEST(ResolveSha256File, DrivePathsAreReadThroughTheDrives) {
  core::testing::TempDir dir("kesp-cli-drives-");
  // The folder "C" plays drive C:, so `C:\Tools\build\app.exe` is `C/Tools/build/app.exe` below
  // it.
  std::filesystem::create_directories(dir.path() / "C" / "Tools" / "build");
  const std::string content("MZ\x90\x00 tool", 9);
  std::ofstream(dir.path() / "C" / "Tools" / "build" / "app.exe", std::ios::binary) << content;
  ASSERT_EQ(::setenv("KESP_DRIVES", dir.path().c_str(), 1), 0);
  for (const char* path :
       {"C:\\Tools\\build\\app.exe", "c:/tools/BUILD/App.EXE",
        "C:\\Tools\\..\\Tools\\build\\app.exe", "\\\\?\\C:\\Tools\\build\\app.exe"}) {
    auto hashed = resolve_sha256(path);
    ASSERT_TRUE(hashed) << path << ": " << hashed.error().message();
    EXPECT_EQ(*hashed, core::crypto::sha256_hex(content)) << path;
  }
  // D: has no folder here, so its file is simply not found; a server share belongs to no drive and
  // is refused as not local.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"C:\\Tools\\build\\none.exe", "file not found"},
      {"D:\\app.exe", "file not found"},
      {"\\\\server\\share\\app.exe", "cannot read the file: not a regular local file"},
      {"C:\\Tools\\build", "cannot read the file: not a regular local file"},
  };
  for (const auto& [value, reason] : refused) {
    auto r = resolve_sha256(value);
    ASSERT_FALSE(r) << value;
    EXPECT_EQ(
        r.error().message(),
        core::text::format("'{}' is neither a SHA-256 nor a readable file ({})", value, reason));
  }
  ::unsetenv("KESP_DRIVES");
  // Without the drives no drive exists.
  auto none = resolve_sha256("C:\\Tools\\build\\app.exe");
  // This path was hashed above, so the variable is read anew and not kept from an earlier call.
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("(file not found)"), std::string::npos);
}

}  // namespace
}  // namespace kesp::cli::commands
