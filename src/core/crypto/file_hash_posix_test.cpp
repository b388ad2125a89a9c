/*
 * Runs hash_file against real files in a fresh temporary folder per test, and drives the detail
 * functions with a fake content where a real file could not fail or grow on cue. The fixture's
 * helpers create files and pin their modified times, since reuse of an earlier digest depends on
 * size and time alone. Between them the tests cover content, the size limit, reuse, refused paths
 * and the facts kept after a failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto/file_hash.hpp"
#include "core/crypto/sha256.hpp"

namespace kesp::core::crypto {
namespace {

namespace fs = std::filesystem;

// What hashing a file that holds "abc" must give.
constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FileHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kesp-filehash-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer, and `tmpl` is
    // the real folder name only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, a failed cleanup does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string write(const std::string& name, std::string_view content) {
    const std::string p = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // a test sets the modified time or hashes; a later flush would change that time again.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // A file of `size` bytes that holds no data blocks.
  std::string sparse(const std::string& name, off_t size) {
    const std::string p = (dir_ / name).string();
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // Growing a file with ftruncate makes it read as zeros without writing them, which keeps the
    // 256 MiB cases cheap on disk.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p;
  }

  static void set_mtime(const std::string& p, std::int64_t seconds, long nanos) {
    // The first entry is the access time, left as it is; the second is the modified time.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = static_cast<time_t>(seconds), .tv_nsec = nanos}};
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  fs::path dir_;
};

TEST_F(FileHashTest, HashesContentAndReportsSizeAndSubSecondModifiedTime) {
  const auto p = write("a.exe", "abc");
  // The odd nanoseconds reveal any loss of precision on the way from st_mtim to the Timestamp.
  set_mtime(p, 1'700'000'000, 123'456'789);
  const FileDigest d = hash_file(p);
  EXPECT_EQ(d.sha256, kAbcDigest);
  EXPECT_EQ(d.error, std::nullopt);
  EXPECT_EQ(d.size, 3u);
  EXPECT_EQ(d.modified, time::Timestamp::from_unix(1'700'000'000, 123'456'789));
}

TEST_F(FileHashTest, EmptyFileHasTheDigestOfNothing) {
  EXPECT_EQ(hash_file(write("empty", "")).sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The limit is inclusive: digest_with refuses only a size greater than 268,435,456. The refusal
// comes after the facts are filled in, so size and time are still answered.
TEST_F(FileHashTest, HashesExactly256MiBAndRefusesOneByteMore) {
  const FileDigest at_limit = hash_file(sparse("limit", 268'435'456));
  EXPECT_EQ(at_limit.sha256, "a6d72ac7690f53be6ae46ba88506bd97302a093f7108472bd9efc3cefda06484");
  EXPECT_EQ(at_limit.error, std::nullopt);

  const FileDigest over = hash_file(sparse("over", 268'435'457));
  EXPECT_EQ(over.sha256, std::nullopt);
  EXPECT_EQ(over.error, "larger than 256 MB; not checked");
  EXPECT_EQ(over.size, 268'435'457u);
  EXPECT_TRUE(over.modified.has_value());
}

// A file rewritten with the same size and given back its old modified time is taken as
// unchanged: the old digest comes back, so the content was not read.
TEST_F(FileHashTest, UnchangedFileIsNotReadAgain) {
  const auto p = write("same.exe", "abc");
  set_mtime(p, 1'600'000'000, 5);
  const FileDigest first = hash_file(p);
  ASSERT_EQ(first.sha256, kAbcDigest);

  // Rewriting moves the modified time, so it is set back to make size and time match `first`
  // again.
  write("same.exe", "xyz");
  set_mtime(p, 1'600'000'000, 5);
  EXPECT_EQ(hash_file(p, first), first);
  // Without a previous answer the new bytes are read, which proves that the content really had
  // changed.
  EXPECT_NE(hash_file(p).sha256, kAbcDigest);

  // Any difference in size or time, or a previous answer without a digest, reads the file.
  FileDigest other_time = first;
  // One nanosecond of difference is enough to force a read.
  other_time.modified = time::Timestamp::from_unix(1'600'000'000, 6);
  EXPECT_NE(hash_file(p, other_time).sha256, kAbcDigest);
  FileDigest other_size = first;
  other_size.size = 4;
  EXPECT_NE(hash_file(p, other_size).sha256, kAbcDigest);
  FileDigest no_digest = first;
  // Size and time still match here; only the missing sha256 makes unchanged() say no.
  no_digest.sha256.reset();
  no_digest.error = "cannot read the file: x";
  EXPECT_NE(hash_file(p, no_digest).sha256, std::nullopt);
}

TEST_F(FileHashTest, RefusesWhatIsNotARegularLocalFileOrIsMissing) {
  const std::string fifo = (dir_ / "fifo").string();
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = write("file", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "file", dir_ / "link");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");

  struct Case {
    std::string path;
    std::string error;
  };
  const std::string not_regular = "cannot read the file: not a regular local file";
  // The missing file and the dangling link both give ENOENT and share one text. The last path goes
  // through a regular file as if it were a folder, which gives ENOTDIR, so the system's own text
  // follows the prefix.
  const Case cases[] = {
      {fifo, not_regular},
      {(dir_ / "folder").string(), not_regular},
      {"/dev/null", not_regular},
      {"", not_regular},
      {std::string("a\0b", 3), not_regular},
      {(dir_ / "missing").string(), "file not found"},
      {(dir_ / "dangling").string(), "file not found"},
      {file + "/below", "cannot read the file: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    const FileDigest d = hash_file(c.path);
    EXPECT_EQ(d.error, c.error) << c.path;
    EXPECT_EQ(d.sha256, std::nullopt) << c.path;
    EXPECT_EQ(d.size, std::nullopt) << c.path;
    EXPECT_EQ(d.modified, std::nullopt) << c.path;
  }
  // The link is followed, so this is the digest of the target's content, "x".
  EXPECT_EQ(hash_file((dir_ / "link").string()).sha256,
            "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
}

TEST_F(FileHashTest, UnreadableFileKeepsItsFacts) {
  // Root passes the permission bits, so the open below would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto p = write("locked.exe", "abc");
  ::chmod(p.c_str(), 0);
  const FileDigest d = hash_file(p);
  EXPECT_EQ(d.error, "cannot read the file: Permission denied (os error 13)");
  // stat needs no read permission on the file itself, so its facts are known before the open
  // fails.
  EXPECT_EQ(d.size, 3u);
  EXPECT_TRUE(d.modified.has_value());
}

// Content that grows while it is read, a block at a time, recording what was asked.
class EndlessContent final : public detail::FileContent {
 public:
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    largest_ask = std::max(largest_ask, buffer.size());
    std::fill(buffer.begin(), buffer.end(), std::uint8_t{'a'});
    total += buffer.size();
    // The current request is already counted: with a limit of 100,000 the first block (65,536)
    // passes and the second (131,072 in total) fails.
    if (fail_after && total > *fail_after)
      return std::unexpected(std::string("Input/output error"));
    return buffer.size();
  }
  std::size_t largest_ask = 0;
  std::uint64_t total = 0;
  std::optional<std::uint64_t> fail_after;
};

TEST(FileHashContent, ReadsInBlocksAndNeverPastTheSizeFirstSeen) {
  EndlessContent content;
  const auto digest = detail::hash_content(content, 200'000);
  ASSERT_TRUE(digest.has_value());
  // The content never ends by itself, so an exact total shows that the size given stops the loop.
  EXPECT_EQ(content.total, 200'000u);
  EXPECT_EQ(content.largest_ask, 65'536u);
  Sha256 expected;
  expected.update(std::string(200'000, 'a'));
  EXPECT_EQ(*digest, to_hex(expected.finish()));
}

TEST(FileHashContent, ReadErrorIsTheCannotReadError) {
  EndlessContent content;
  content.fail_after = 100'000;
  const FileDigest d = detail::digest_with(
      200'000, time::Timestamp::from_unix(1), std::nullopt,
      [&]() -> std::expected<std::unique_ptr<detail::FileContent>, std::string> {
        // digest_with owns and destroys what it gets, so it is given a copy that carries
        // `fail_after`; the local object is never read.
        return std::make_unique<EndlessContent>(content);
      });
  // The reader supplies only the system's text; digest_with puts the prefix in front.
  EXPECT_EQ(d.error, "cannot read the file: Input/output error");
  EXPECT_EQ(d.sha256, std::nullopt);
  EXPECT_EQ(d.size, 200'000u);
}

}  // namespace
}  // namespace kesp::core::crypto
