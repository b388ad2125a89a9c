/*
 * Tests the signer cache, the service listing and two text helpers against a scripted system, so
 * that no result depends on the machine. FakeSystem holds the files, the service pages and the
 * counters; the fake calls and managers keep only a reference to it, so a test can edit it between
 * calls and read the counters afterwards. Signer tests go through a WindowsSystemInfo, whose cache
 * lives as long as that object, while service tests call services_of_pid directly. Table tests
 * replace the state before each case, or the counts of the previous case would carry over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "windows/program/windows_system_info.hpp"

namespace kesp::windows::program {
namespace {

using core::time::Timestamp;

// A default FakeFile has neither a stamp nor a signer, which is also what a path that no test has
// set up answers.
struct FakeFile {
  std::optional<FileStamp> stamp;  // none: unreadable metadata
  std::optional<std::string> embedded;
  std::optional<std::string> catalog;
};

// One call of the service listing as the fake saw it.
struct PageCall {
  std::uint32_t buffer = 0;
  std::uint32_t resume = 0;
};

struct FakeSystem {
  // Keyed like the cache under test, so two spellings of one path reach the same fake file.
  std::map<std::string, FakeFile> files;  // by program key
  std::map<std::string, int> embedded_checks;
  std::map<std::string, int> catalog_checks;

  bool manager_opens = true;
  // Answers each listing call in turn; past the end the last one repeats.
  std::vector<std::function<ServicePage(std::uint32_t buffer, std::uint32_t& resume)>> pages;
  std::vector<PageCall> page_calls;
  int managers_closed = 0;

  // Creates the entry on first use. References into a std::map survive later insertions, so a test
  // may hold one and change the file through it until sys_ is assigned anew.
  FakeFile& file(std::string_view path) { return files[core::path::program_key(path)]; }
  // Counts embedded-signature checks only. The embedded signer is asked first, so this equals the
  // number of lookups the cache did not answer.
  int checks(std::string_view path) {
    const std::string key = core::path::program_key(path);
    return embedded_checks[key];
  }
};

class FakeManager final : public ServiceManager {
 public:
  explicit FakeManager(FakeSystem& sys) : sys_(sys) {}
  // Counting in the destructor lets a test see that the listing released its manager, on failure
  // paths as well.
  ~FakeManager() override { ++sys_.managers_closed; }

  ServicePage enum_services(std::uint32_t buffer_bytes, std::uint32_t& resume_handle) override {
    // Recorded before the answer runs, because the answer may overwrite resume_handle.
    sys_.page_calls.push_back({buffer_bytes, resume_handle});
    // The current call is already recorded, so the first one gets index 0. With two pages, calls
    // 1, 2 and 3 use indexes 0, 1 and 1. At least one page must be set, or the subtraction wraps
    // around.
    const std::size_t n = std::min(sys_.page_calls.size(), sys_.pages.size()) - 1;
    return sys_.pages[n](buffer_bytes, resume_handle);
  }

 private:
  FakeSystem& sys_;
};

class FakeCalls final : public ProgramCalls {
 public:
  explicit FakeCalls(FakeSystem& sys) : sys_(sys) {}

  std::optional<FileStamp> file_stamp(std::string_view path) override {
    return sys_.file(path).stamp;
  }
  std::optional<std::string> embedded_signer(std::string_view path) override {
    ++sys_.embedded_checks[core::path::program_key(path)];
    return sys_.file(path).embedded;
  }
  std::optional<std::string> catalog_signer(std::string_view path) override {
    ++sys_.catalog_checks[core::path::program_key(path)];
    return sys_.file(path).catalog;
  }
  std::unique_ptr<ServiceManager> open_service_manager() override {
    // No manager object exists in this case, so managers_closed stays 0.
    if (!sys_.manager_opens) return nullptr;
    return std::make_unique<FakeManager>(sys_);
  }

 private:
  FakeSystem& sys_;
};

FileStamp stamp_of(std::int64_t last_write) {
  // The fields hold different values, so swapped fields would show. stamp_of(100) has last write
  // 100 and change time 107.
  return FileStamp{0x1234ABCD, 0x0001000000000042ULL, 4096, last_write, last_write + 7};
}

class SignerCacheTest : public ::testing::Test {
 protected:
  // Each call gives an empty cache over the same sys_, and the boot time is fixed at 1,000 seconds
  // after the epoch.
  WindowsSystemInfo make() {
    return WindowsSystemInfo(std::make_unique<FakeCalls>(sys_), Timestamp::from_unix(1'000));
  }

  FakeSystem sys_;
};

TEST_F(SignerCacheTest, UnchangedFileIsCheckedOnce) {
  struct Case {
    const char* what;
    std::optional<std::string> embedded;
    std::optional<std::string> catalog;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"embedded", "Contoso Ltd", std::nullopt, "Contoso Ltd"},
      {"catalog only", std::nullopt, "Microsoft Windows", "Microsoft Windows"},
      {"unsigned", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, so the object that the fakes refer to stays the same while its files and
    // counters start afresh.
    sys_ = FakeSystem{};
    sys_.file("C:\\Tools\\a.exe") = {stamp_of(100), c.embedded, c.catalog};
    WindowsSystemInfo info = make();
    // In the unsigned case the cache must remember the missing signer too, or each of the three
    // lookups would check the file again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(info.signer("C:\\Tools\\a.exe"), c.expected) << i;
    EXPECT_EQ(sys_.checks("C:\\Tools\\a.exe"), 1);
    // Indexed by the key itself: lower case with forward slashes. The count is 0 when the embedded
    // signer was found and 1 when the catalogs had to be asked.
    EXPECT_LE(sys_.catalog_checks["c:/tools/a.exe"], 1);
  }
}

TEST_F(SignerCacheTest, OneProgramKeyForEverySpellingOfThePath) {
  sys_.file("C:\\Tools\\a.exe") = {stamp_of(100), "Contoso Ltd", std::nullopt};
  WindowsSystemInfo info = make();
  // The spellings differ in separators, letter case, the long-path prefix and dot segments, and
  // must reduce to one key. Otherwise one program would be checked and stored several times.
  for (const char* path : {"C:\\Tools\\a.exe", "c:/tools/A.EXE", "\\\\?\\C:\\Tools\\.\\a.exe",
                           "C:\\Tools\\sub\\..\\a.exe"}) {
    EXPECT_EQ(info.signer(path), "Contoso Ltd") << path;
  }
  EXPECT_EQ(sys_.checks("C:\\Tools\\a.exe"), 1);
  EXPECT_EQ(info.cache_size(), 1u);
}

TEST_F(SignerCacheTest, ReplacedFileIsCheckedAgain) {
  // A replacement that keeps the last-write time (set back by its writer) still differs in
  // another part of the stamp.
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(FileStamp&);
  };
  const Case cases[] = {
      {"volume", [](FileStamp& s) { s.volume_serial ^= 1; }},
      {"file id", [](FileStamp& s) { s.file_id += 1; }},
      {"size", [](FileStamp& s) { s.size += 1; }},
      {"last write", [](FileStamp& s) { s.last_write += 1; }},
      {"change time", [](FileStamp& s) { s.change_time += 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys_ = FakeSystem{};
    // Taken after the reset above, since assigning sys_ would leave an earlier reference dangling.
    FakeFile& f = sys_.file("C:\\Tools\\a.exe");
    f = {stamp_of(100), std::nullopt, std::nullopt};
    WindowsSystemInfo info = make();
    EXPECT_EQ(info.signer("C:\\Tools\\a.exe"), std::nullopt);

    // Changes the stamp that the fake reports next. The cached entry no longer matches, so the new
    // signer must appear at once.
    c.change(*f.stamp);
    f.embedded = "Contoso Ltd";
    EXPECT_EQ(info.signer("C:\\Tools\\a.exe"), "Contoso Ltd");
    EXPECT_EQ(info.signer("C:\\Tools\\a.exe"), "Contoso Ltd");
    // One check before the change and one after it; the last lookup is served from the renewed
    // entry.
    EXPECT_EQ(sys_.checks("C:\\Tools\\a.exe"), 2);
    // The new result replaces the old one under the same key instead of being added beside it.
    EXPECT_EQ(info.cache_size(), 1u);
  }
}

TEST_F(SignerCacheTest, UnreadableMetadataIsCachedWithoutAStamp) {
  FakeFile& f = sys_.file("C:\\Locked\\b.exe");
  // No stamp, but a signer: the signature can be read although the metadata cannot.
  f = {std::nullopt, "Contoso Ltd", std::nullopt};
  WindowsSystemInfo info = make();
  EXPECT_EQ(info.signer("C:\\Locked\\b.exe"), "Contoso Ltd");
  EXPECT_EQ(info.signer("C:\\Locked\\b.exe"), "Contoso Ltd");
  EXPECT_EQ(sys_.checks("C:\\Locked\\b.exe"), 1) << "used while the metadata stays unreadable";

  // An entry is reused only if its stamp equals the current one, and two missing stamps count as
  // equal. From here each step changes one side: none to a stamp, then a stamp to none.
  f.stamp = stamp_of(100);
  f.embedded = "Fabrikam";
  EXPECT_EQ(info.signer("C:\\Locked\\b.exe"), "Fabrikam");
  EXPECT_EQ(sys_.checks("C:\\Locked\\b.exe"), 2) << "readable again: the stampless entry is stale";

  f.stamp.reset();
  f.embedded = "Northwind";
  EXPECT_EQ(info.signer("C:\\Locked\\b.exe"), "Northwind");
  EXPECT_EQ(sys_.checks("C:\\Locked\\b.exe"), 3) << "an entry with a stamp needs a stamp";
}

TEST_F(SignerCacheTest, InsertionPastTheLimitEmptiesTheCache) {
  WindowsSystemInfo info = make();
  auto path = [](std::size_t i) { return core::text::format("C:\\P\\{}.exe", i); };
  // The bound is inclusive, so the loop stores one entry more than the limit. The cache compares
  // its size with the limit before it inserts, so it may exceed it by one.
  for (std::size_t i = 0; i <= kSignerCacheLimit; ++i) {
    sys_.file(path(i)) = {stamp_of(1), std::nullopt, std::nullopt};
    (void)info.signer(path(i));
  }
  ASSERT_EQ(info.cache_size(), kSignerCacheLimit + 1);
  (void)info.signer(path(0));
  EXPECT_EQ(sys_.checks(path(0)), 1) << "still cached at 2,001 entries";

  // The cache is over its limit when this new key arrives, so it is emptied first and then holds
  // this entry alone. Looking up path(0) afterwards is a miss and brings it to two.
  sys_.file("C:\\P\\new.exe") = {stamp_of(1), std::nullopt, std::nullopt};
  (void)info.signer("C:\\P\\new.exe");
  EXPECT_EQ(info.cache_size(), 1u);
  (void)info.signer(path(0));
  EXPECT_EQ(sys_.checks(path(0)), 2) << "emptied with the rest";
  EXPECT_EQ(info.cache_size(), 2u);
}

// An embedded signer wins even when a catalog names another one, and the catalog lookup is then
// skipped altogether.
TEST_F(SignerCacheTest, CatalogAskedOnlyWhenTheFileCarriesNoSigner) {
  struct Case {
    std::optional<std::string> embedded;
    std::optional<std::string> catalog;
    std::optional<std::string> expected;
    int catalog_checks;
  };
  const Case cases[] = {
      {"Contoso Ltd", "Microsoft Windows", "Contoso Ltd", 0},
      {std::nullopt, "Microsoft Windows", "Microsoft Windows", 1},
      {std::nullopt, std::nullopt, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.value_or("none"));
    sys_ = FakeSystem{};
    sys_.file("C:\\Windows\\notepad.exe") = {stamp_of(5), c.embedded, c.catalog};
    WindowsSystemInfo info = make();
    EXPECT_EQ(info.signer("C:\\Windows\\notepad.exe"), c.expected);
    EXPECT_EQ(sys_.checks("C:\\Windows\\notepad.exe"), 1);
    EXPECT_EQ(sys_.catalog_checks["c:/windows/notepad.exe"], c.catalog_checks);
  }
}

TEST_F(SignerCacheTest, BootTimeIsTheOneGivenAtConstruction) {
  WindowsSystemInfo info = make();
  EXPECT_EQ(info.boot_time(), Timestamp::from_unix(1'000));
}

// Service listings.

ServiceEntry svc(std::u16string name, std::uint32_t pid) { return {std::move(name), pid}; }

// The probe without a buffer: asks for `needed` bytes.
auto probe(std::uint32_t needed) {
  // Leaves the resume handle as it was, unlike page(), which always sets it.
  return [needed](std::uint32_t, std::uint32_t&) {
    return ServicePage{kErrorMoreData, needed, {}};
  };
}

auto page(std::uint32_t error, std::uint32_t needed, const std::vector<ServiceEntry>& entries,
          std::uint32_t resume_after) {
  // Captures by value: the entry list is often a temporary that is gone before the listing calls
  // this function.
  return [=](std::uint32_t, std::uint32_t& resume) {
    resume = resume_after;
    return ServicePage{error, needed, entries};
  };
}

class ServicesTest : public ::testing::Test {
 protected:
  // Builds new calls for each listing; what they saw stays in sys_ for the test to inspect.
  std::vector<std::string> services(std::uint32_t pid) {
    FakeCalls calls(sys_);
    return services_of_pid(calls, pid);
  }
  FakeSystem sys_;
};

TEST_F(ServicesTest, NamesOfTheProcessSortedByTheirUtf8Bytes) {
  // Built from separate code units because a string literal cannot name a surrogate. The name has
  // no valid UTF-8 form, and the expected list shows that it is left out.
  const std::u16string lone_surrogate = {u'B', char16_t{0xD800}, u'x'};
  sys_.pages = {probe(900), page(kErrorSuccess, 0,
                                 {svc(u"zeta", 7), svc(u"Dnscache", 7), svc(u"RpcSs", 9),
                                  svc(u"\u00e9v\u00e9nement", 7), svc(lone_surrogate, 7),
                                  svc(u"Zed", 7), svc(u"\U0001F600x", 7), svc(u"alpha", 7)},
                                 0)};
  // Byte order puts upper case first: Z is 0x5A and a is 0x61. The accented name starts with 0xC3
  // and the emoji with 0xF0, so both follow zeta. RpcSs belongs to process 9 and is missing.
  EXPECT_EQ(services(7), (std::vector<std::string>{"Dnscache", "Zed", "alpha", "zeta",
                                                   "\u00e9v\u00e9nement", "\U0001F600x"}));
  ASSERT_EQ(sys_.page_calls.size(), 2u);
  EXPECT_EQ(sys_.page_calls[0].buffer, 0u);
  // The sized call gets exactly the byte count that the probe asked for.
  EXPECT_EQ(sys_.page_calls[1].buffer, 900u);
  EXPECT_EQ(sys_.managers_closed, 1);
}

TEST_F(ServicesTest, NoServicesOrAnyFailureGivesAnEmptyList) {
  struct Case {
    const char* what;
    bool opens;
    std::vector<std::function<ServicePage(std::uint32_t, std::uint32_t&)>> pages;
  };
  // Failing cases also carry this matching entry, so an empty result proves that a partial listing
  // is dropped, not returned.
  const std::vector<ServiceEntry> hosted = {svc(u"RpcSs", 9)};
  // The last page repeats, so the two cases with endless more data finish only if the listing
  // gives up by itself. The case with the 3,000,000,000-byte probe would find RpcSs if such a
  // buffer were accepted.
  const Case cases[] = {
      {"manager cannot be opened", false, {probe(100)}},
      {"probe fails", true, {page(5, 0, {}, 0), page(kErrorSuccess, 0, hosted, 0)}},
      {"listing fails", true, {probe(100), page(5, 0, hosted, 0)}},
      {"a later page fails",
       true,
       {probe(100), page(kErrorMoreData, 50, hosted, 1), page(1722, 0, {}, 1)}},
      {"no process of that id", true, {probe(100), page(kErrorSuccess, 0, {svc(u"x", 8)}, 0)}},
      {"no active service", true, {page(kErrorSuccess, 0, {}, 0)}},
      {"no entries and more data, ever", true, {probe(100), page(kErrorMoreData, 50, {}, 3)}},
      {"more data, ever", true, {probe(100), page(kErrorMoreData, 50, hosted, 3)}},
      {"a probe asking for gigabytes",
       true,
       {probe(3'000'000'000u), page(kErrorSuccess, 0, hosted, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sys_ = FakeSystem{};
    sys_.manager_opens = c.opens;
    sys_.pages = c.pages;
    EXPECT_EQ(services(9), std::vector<std::string>{});
    // Whatever happened in between, an opened manager is closed exactly once.
    EXPECT_EQ(sys_.managers_closed, c.opens ? 1 : 0);
  }
}

TEST_F(ServicesTest, MoreDataContinuesWithTheResumeHandleAndALargerBuffer) {
  sys_.pages = {
      probe(300),
      page(kErrorMoreData, 500, {svc(u"b", 9), svc(u"other", 4)}, 2),
      page(kErrorMoreData, 200, {svc(u"c", 9)}, 3),
      page(kErrorSuccess, 0, {svc(u"a", 9)}, 0),
  };
  EXPECT_EQ(services(9), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(sys_.page_calls.size(), 4u);
  // The buffer grows but does not shrink: 300 from the probe, then 500 as asked, and still 500
  // when the next page asks for only 200. The resume handle follows each page: 0, 2, 3.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> seen = {
      {sys_.page_calls[1].buffer, sys_.page_calls[1].resume},
      {sys_.page_calls[2].buffer, sys_.page_calls[2].resume},
      {sys_.page_calls[3].buffer, sys_.page_calls[3].resume}};
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {300, 0}, {500, 2}, {500, 3}};
  EXPECT_EQ(seen, expected);
}

TEST_F(ServicesTest, AllOrNothingManagerGetsABufferThatHoldsEverything) {
  // As wine's: a buffer too small for the whole listing gives no entries, no progress of the
  // resume handle and a byte count that may be too small itself.
  sys_.pages = {[](std::uint32_t buffer, std::uint32_t&) {
    // Repeating the reported 544 bytes would never reach 5,000, so the listing has to enlarge the
    // buffer on its own when a call brings no progress.
    if (buffer < 5000) return ServicePage{kErrorMoreData, 544, {}};
    return ServicePage{kErrorSuccess, 0, {svc(u"RpcSs", 9), svc(u"PlugPlay", 9)}};
  }};
  EXPECT_EQ(services(9), (std::vector<std::string>{"PlugPlay", "RpcSs"}));
  // Starts at 2 to compare sized calls only; call 0 is the probe and call 1 the first with a
  // buffer.
  for (std::size_t i = 2; i < sys_.page_calls.size(); ++i) {
    EXPECT_GT(sys_.page_calls[i].buffer, sys_.page_calls[i - 1].buffer) << i;
  }
}

TEST_F(ServicesTest, ListingStartsFromTheFirstServiceAfterTheProbe) {
  // A probe that moved the resume handle must not make the listing skip services.
  sys_.pages = {page(kErrorMoreData, 100, {}, 5), page(kErrorSuccess, 0, {svc(u"a", 9)}, 0)};
  EXPECT_EQ(services(9), std::vector<std::string>{"a"});
  ASSERT_EQ(sys_.page_calls.size(), 2u);
  EXPECT_EQ(sys_.page_calls[1].resume, 0u);
}

// Trimming covers Unicode spaces as well as ASCII ones: the no-break space, the ideographic space
// and the line separator. A name of nothing but spaces counts as no signer.
TEST(SignerDisplayName, TrimsAndRefusesEmptyNames) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Microsoft Windows", "Microsoft Windows"},
      {"  Contoso Ltd \t\r\n", "Contoso Ltd"},
      {"\u00a0Fabrikam\u3000", "Fabrikam"},
      {"", std::nullopt},
      {" \t\u2028 ", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(signer_display_name(name), expected) << name;
}

// Each byte keeps its leading zero, so 0x0A becomes 0A and two different hashes cannot share a
// tag.
TEST(CatalogMemberTag, UpperCaseHexTwoDigitsPerByte) {
  const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
      {{}, ""},
      {{0x00, 0x0A, 0xF0, 0xFF}, "000AF0FF"},
      {{0xab, 0x01, 0xcd}, "AB01CD"},
  };
  for (const auto& [hash, expected] : cases) EXPECT_EQ(catalog_member_tag(hash), expected);
}

}  // namespace
}  // namespace kesp::windows::program
