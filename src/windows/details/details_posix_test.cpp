// The reading on real files: drive paths through KESP_DRIVES, folders and FIFOs answered from
// their metadata alone, and the cache on a file that is rewritten.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/crypto/sha256.hpp"
#include "core/testing/temp_dir.hpp"
#include "windows/details/details.hpp"

namespace kesp::windows::details {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends and the bytes are
// there for the next read. An existing file is truncated, not appended to.
void write(const fs::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

class DetailsPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "C" / "tools");
    // The folder "C" under the temporary directory becomes drive C:, so "C:\tools" means
    // <temp>/C/tools. The variable belongs to the whole process, hence the unset in TearDown.
    setenv("KESP_DRIVES", dir_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("KESP_DRIVES"); }

  // Runs the real system calls but keeps the records in the fixture's own cache, so no test sees a
  // record left by another.
  SharedDetails read(const std::string& path) {
    return read_program_details_with(path, system_calls(), cache_);
  }

  core::testing::TempDir dir_{"kesp-details-"};
  DetailsCache cache_;
};

TEST_F(DetailsPosix, DrivePathsAndNativePathsNameTheSameFile) {
  write(dir_.path() / "C" / "tools" / "abc.exe", "abc");
  const auto drive = read("C:\\tools\\abc.exe");
  EXPECT_TRUE(drive->exists);
  EXPECT_FALSE(drive->error) << *drive->error;
  EXPECT_EQ(drive->size, 3u);
  EXPECT_EQ(drive->sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(drive->modified);
  EXPECT_FALSE(drive->pe);
  EXPECT_FALSE(drive->version);  // no version block here
  EXPECT_EQ(drive->path, "C:\\tools\\abc.exe");
  const auto native = read((dir_.path() / "C" / "tools" / "abc.exe").string());
  EXPECT_EQ(native->sha256, drive->sha256);
  // Each spelling is its own cache key, so these two are resolved and read anew rather than
  // answered from the first record.
  EXPECT_TRUE(read("c:/tools/../tools/./abc.exe")->exists);
  EXPECT_TRUE(read("\\\\?\\C:\\tools\\abc.exe")->exists);

  EXPECT_FALSE(read("C:\\tools\\none.exe")->exists);
  EXPECT_FALSE(read("C:\\nofolder\\none.exe")->exists);
  EXPECT_FALSE(read("D:\\abc.exe")->exists);
  EXPECT_FALSE(read("\\\\server\\share\\abc.exe")->exists);
  const auto file_as_folder = read("C:\\tools\\abc.exe\\x");  // ENOTDIR counts as missing
  EXPECT_FALSE(file_as_folder->exists);
  EXPECT_FALSE(file_as_folder->error);
  // The record for this very path is already cached. It must still be reported missing, because
  // the metadata is asked for first and the path no longer resolves.
  unsetenv("KESP_DRIVES");
  EXPECT_FALSE(read("C:\\tools\\abc.exe")->exists);  // no drive without the mapping
}

// The service finds a program's file without regard to case; `kesp program` must find the same.
TEST_F(DetailsPosix, NamesInAnyCaseFindTheFileAsTheServiceDoes) {
  fs::create_directories(dir_.path() / "C" / "Apps" / "build");
  write(dir_.path() / "C" / "Apps" / "build" / "app.exe", "app");
  // Two names that differ only in case need a case-sensitive file system; the different contents
  // tell by hash which one was picked.
  write(dir_.path() / "C" / "Apps" / "build" / "Twin.exe", "upper");
  write(dir_.path() / "C" / "Apps" / "build" / "twin.exe", "lower");
  const struct {
    const char* path;
    std::optional<std::string> content;  // none: not found
  } cases[] = {
      {"C:\\Apps\\build\\app.exe", "app"},
      {"c:\\apps\\build\\APP.exe", "app"},
      {"C:\\APPS\\BUILD\\App.Exe", "app"},
      {"c:/apps/Build/../build/app.EXE", "app"},
      {"\\\\?\\c:\\APPS\\build\\app.exe", "app"},
      {"C:\\Apps\\build\\Twin.exe", "upper"},  // the exact name first
      {"C:\\Apps\\build\\twin.exe", "lower"},
      {"c:\\apps\\build\\nope.exe", std::nullopt},
      {"c:\\apps\\nofolder\\app.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = read(c.path);
    EXPECT_EQ(d->exists, c.content.has_value()) << c.path;
    EXPECT_EQ(d->path, c.path);  // shown as typed
    if (c.content) {
      EXPECT_EQ(d->sha256, core::crypto::sha256_hex(*c.content)) << c.path;
    }
  }
}

TEST_F(DetailsPosix, FoldersAndFifosGetMetadataAndAnError) {
  const auto folder = read("C:\\tools");
  EXPECT_TRUE(folder->exists);
  // The error comes from the mode in the metadata, without opening the folder, and so size and
  // modification time are still filled in.
  EXPECT_EQ(folder->error, "Is a directory (os error 21)");
  EXPECT_TRUE(folder->size);
  EXPECT_TRUE(folder->modified);
  EXPECT_FALSE(folder->sha256);
  EXPECT_FALSE(folder->pe);

  // Opening a FIFO for reading would wait for a writer; the reading must not.
  const fs::path fifo = dir_.path() / "C" / "tools" / "pipe.exe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto d = read("C:\\tools\\pipe.exe");
  EXPECT_TRUE(d->exists);
  EXPECT_EQ(d->error, "not a regular file");
  EXPECT_FALSE(d->sha256);

  // A native path skips the drive mapping. A character device is neither a regular file nor a
  // folder, so it gets the general text.
  const auto null_device = read("/dev/null");
  EXPECT_EQ(null_device->error, "not a regular file");
  EXPECT_FALSE(null_device->sha256);
}

TEST_F(DetailsPosix, AnUnreadableFileKeepsItsMetadata) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path p = dir_.path() / "C" / "tools" / "secret.exe";
  write(p, "MZ");
  // Reading metadata needs search permission on the folders, not read permission on the file. So
  // the size is known while opening fails with EACCES, 13.
  fs::permissions(p, fs::perms::none);
  const auto d = read(p.string());
  EXPECT_TRUE(d->exists);
  EXPECT_EQ(d->error, "Permission denied (os error 13)");
  EXPECT_EQ(d->size, 2u);
  EXPECT_FALSE(d->sha256);
}

TEST_F(DetailsPosix, ARewrittenFileIsReadAfresh) {
  const fs::path p = dir_.path() / "C" / "tools" / "w.exe";
  write(p, "one");
  const auto first = read("C:\\tools\\w.exe");
  // The same pointer, not just equal content: size and last-write time are unchanged, so the
  // cached record is handed out again.
  EXPECT_EQ(read("C:\\tools\\w.exe").get(), first.get());

  // Same size, a later modification time.
  write(p, "two");
  // Two quick writes of three bytes could carry the same modification time, and the cache would
  // then rightly return "one". Setting the time by hand rules that out; UTIME_OMIT leaves the
  // access time alone. The 5 ns are too fine for the 100 ns file time but must survive in
  // `modified`.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'900'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  const auto second = read("C:\\tools\\w.exe");
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->sha256, core::crypto::sha256_hex("two"));
  EXPECT_EQ(second->modified, core::time::Timestamp::from_unix(1'900'000'000, 5));

  write(p, "three");  // another size
  EXPECT_EQ(read("C:\\tools\\w.exe")->sha256, core::crypto::sha256_hex("three"));
}

}  // namespace
}  // namespace kesp::windows::details
