/*
 * Pins down, mostly on data built in memory, how a program's details are parsed, gathered, cached
 * and printed. Byte buffers go to the PE header parser, and a fake version block answers string
 * queries while recording their order. For the whole reading, a fake system maps each path to
 * scripted metadata, content, failures and signers, counts calls and gives a fixed present time.
 * The reading tests pass it in together with their own cache, then check the returned record and
 * the counters, which show what was not touched. The JSON and text tests start from one fully
 * filled record.
 */
#include "windows/details/details.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/crypto/sha256.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::windows::details {
namespace {

using core::time::Timestamp;

// ---- PE header ----

// An image of `n` bytes whose PE signature lies at `e`, with the given header fields.
std::vector<std::uint8_t> image(std::size_t n, std::uint32_t e, std::uint16_t machine = 0x8664,
                                std::uint32_t stamp = 0, std::uint16_t characteristics = 0,
                                std::uint16_t subsystem = 3) {
  // Everything not written below stays zero, so a field that does not fit or is not set reads as
  // 0.
  std::vector<std::uint8_t> b(n, 0);
  // Little-endian, low byte first. A value that would not fit whole is dropped, which lets the
  // cases build images cut off in the middle of the header.
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    if (at + 2 > n) return;
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Two independent halves, so at a cut-off end the low one may be written and the high one
  // dropped: with n = 63, offset 60 fits and offset 62 does not.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
  };
  // One of the cases is a single byte long, too short for the two letters.
  if (n >= 2) {
    b[0] = 'M';
    b[1] = 'Z';
  }
  // The four bytes at offset 60 give the position of the PE signature, so an image needs at least
  // 64 bytes to name one.
  put32(60, e);
  const std::size_t at = e;
  if (at + 4 <= n) std::memcpy(b.data() + at, "PE\0\0", 4);
  // Offsets count from the signature. The file header follows its 4 bytes: machine at 4, link time
  // at 8, characteristics at 22. The optional header starts at 24 and holds the subsystem 68 bytes
  // in, at 92.
  put16(at + 4, machine);
  put32(at + 8, stamp);
  put16(at + 22, characteristics);
  put16(at + 92, subsystem);
  return b;
}

// A fixed present, so that the link time window does not move with the clock of the machine
// running the tests.
const Timestamp kNow = Timestamp::from_unix(1'800'000'000);

// Two limits are probed, each at its last good value and one past it. The header counts as present
// when 24 bytes from the signature are there: 4072 + 24 = 4096 fits, 4073 does not. The subsystem
// needs 94: 4002 + 94 = 4096 gives "console", while 4003 still gives a header but the subsystem
// falls back to 0.
TEST(PeHeader, BoundsOfTheBytesRead) {
  struct Case {
    std::size_t n;
    std::uint32_t e;
    bool present;
    const char* subsystem;
  };
  const Case cases[] = {
      {4096, 128, true, "console"},
      {4096, 4072, true, "0"},
      {4096, 4073, false, ""},
      {4096, 4002, true, "console"},
      {4096, 4003, true, "0"},
      {1, 0, false, ""},
      {63, 0, false, ""},
      {64, 64, false, ""},
      {4096, 0xFFFFFFFF, false, ""},
      {150, 64, true, "0"},
      {64 + 24, 64, true, "0"},
      {64 + 23, 64, false, ""},
  };
  for (const auto& c : cases) {
    const auto b = image(c.n, c.e);
    const auto pe = read_pe_header(b.data(), b.size(), kNow);
    // Asserted, not expected, with the sizes in the message: a wrong presence ends the test at the
    // case that caused it.
    ASSERT_EQ(pe.has_value(), c.present) << c.n << " bytes, signature at " << c.e;
    if (pe) {
      EXPECT_EQ(pe->subsystem, c.subsystem) << c.e;
    }
  }
  auto not_mz = image(4096, 128);
  not_mz[0] = 'Z';
  EXPECT_FALSE(read_pe_header(not_mz.data(), not_mz.size(), kNow));
  auto not_pe = image(4096, 128);
  // Byte 130 is the first of the two zeros that end the signature, so this shows that they are
  // compared too and "PE" alone is not enough.
  not_pe[128 + 2] = 1;
  EXPECT_FALSE(read_pe_header(not_pe.data(), not_pe.size(), kNow));
}

TEST(PeHeader, FieldsOfTheHeader) {
  // 0x2102 contains the DLL bit 0x2000, and 0x0022 further down does not. The stamp 900'000'000
  // lies inside the accepted window, whereas the second image's 0 yields no link time.
  const auto b = image(4096, 0x80, 0x014C, 900'000'000, 0x2102, 2);
  const auto pe = read_pe_header(b.data(), b.size(), kNow);
  ASSERT_TRUE(pe);
  EXPECT_EQ(*pe, (PeInfo{"x86", "gui", true, Timestamp::from_unix(900'000'000)}));
  const auto exe = image(4096, 0x80, 0x8664, 0, 0x0022, 3);
  EXPECT_EQ(*read_pe_header(exe.data(), exe.size(), kNow),
            (PeInfo{"x64", "console", false, std::nullopt}));
}

// Unknown machines are written as 0x and four lower-case hex digits, padded with zeros; unknown
// subsystems are written in decimal. The four values 10 to 13 share one name.
TEST(PeHeader, MachineAndSubsystemTexts) {
  const std::pair<std::uint16_t, const char*> machines[] = {
      {0x014C, "x86"},    {0x8664, "x64"},    {0x01C4, "arm"},    {0xAA64, "arm64"},
      {0x0200, "0x0200"}, {0x0000, "0x0000"}, {0xFFFF, "0xffff"}, {0x01c0, "0x01c0"},
  };
  for (const auto& [m, text] : machines) EXPECT_EQ(machine_name(m), text) << m;
  const std::pair<std::uint16_t, const char*> subsystems[] = {
      {0, "0"},    {1, "native"}, {2, "gui"},  {3, "console"}, {9, "9"},         {10, "efi"},
      {11, "efi"}, {12, "efi"},   {13, "efi"}, {14, "14"},     {65535, "65535"},
  };
  for (const auto& [s, text] : subsystems) EXPECT_EQ(subsystem_name(s), text) << s;
}

// Both ends of the window belong to it: 788'918'400 is accepted and one second less is not; now
// plus 86'400 seconds is accepted and one second more is not. The stamp 0 falls below the window
// and 0xFFFFFFFF, 4'294'967'295, above it.
TEST(PeHeader, LinkTimeWindow) {
  const std::int64_t now = kNow.unix_seconds();
  struct Case {
    std::int64_t stamp;
    bool accepted;
  };
  const Case cases[] = {
      {0, false},           {788'918'399, false},  {788'918'400, true}, {now, true},
      {now + 86'400, true}, {now + 86'401, false}, {0xFFFFFFFF, false}, {1'000'000'000, true},
  };
  for (const auto& c : cases) {
    const auto t = checked_link_time(static_cast<std::uint32_t>(c.stamp), kNow);
    EXPECT_EQ(t.has_value(), c.accepted) << c.stamp;
    if (t) {
      EXPECT_EQ(*t, Timestamp::from_unix(c.stamp));
    }
  }
  // The reference's fraction counts: one nanosecond past the window is later.
  EXPECT_FALSE(checked_link_time(static_cast<std::uint32_t>(now + 86'400),
                                 Timestamp::from_unix(now - 1, 999'999'999)));
}

// ---- version block ----

class FakeBlock final : public VersionBlock {
 public:
  // No value here means the block lists no translations, which is different from an empty list
  // only to the caller.
  std::optional<std::vector<std::uint16_t>> values;
  std::map<std::string, std::optional<std::u16string>> strings;
  // Mutable because the query methods are const, yet the tests need the sub-blocks in the order
  // they were asked for.
  mutable std::vector<std::string> asked;

  std::optional<std::vector<std::uint16_t>> translation() const override { return values; }
  std::optional<std::u16string> string_value(std::string_view sub_block) const override {
    // Recorded before the lookup, so that queries which find nothing count as well.
    asked.emplace_back(sub_block);
    auto it = strings.find(std::string(sub_block));
    // A name that is not in the map and one mapped to no value answer alike.
    return it == strings.end() ? std::nullopt : it->second;
  }
};

// Each pair of values, language then code page, becomes one key of eight lower-case hex digits:
// 0x0409, 0x04B0 gives "040904b0". A last value without a partner is dropped, so five values give
// two keys and one value gives none.
TEST(VersionBlock, TranslationKeys) {
  const std::vector<std::uint16_t> one = {0x0409, 0x04B0};
  EXPECT_EQ(translation_keys(one), std::vector<std::string>{"040904b0"});
  const std::vector<std::uint16_t> odd = {0x0407, 0x04E4, 0x0409, 0x04B0, 0x0C0A};
  EXPECT_EQ(translation_keys(odd), (std::vector<std::string>{"040704e4", "040904b0"}));
  EXPECT_TRUE(translation_keys(std::vector<std::uint16_t>{0x0409}).empty());
  EXPECT_TRUE(translation_keys({}).empty());
  EXPECT_EQ(translation_keys(std::vector<std::uint16_t>{0, 0xFFFF}),
            std::vector<std::string>{"0000ffff"});
}

TEST(VersionBlock, KeysAreSearchedInOrderAndTheFirstWithAStringWins) {
  FakeBlock block;
  // The listed key goes first, then the built-in ones that are not already listed. The only string
  // sits under the last key, so the search has to pass through all three.
  block.values = std::vector<std::uint16_t>{0x0409, 0x04E4};
  block.strings["\\StringFileInfo\\000004b0\\CompanyName"] = u"later";
  (void)version_from_block(block);
  std::vector<std::string> keys;
  for (const auto& a : block.asked) {
    // "\StringFileInfo\" is 16 characters long, so the 8 after it are the key.
    const std::string key = a.substr(16, 8);
    // Only neighbouring repeats are folded. A key that was left and queried again later would
    // appear twice and fail the comparison.
    if (keys.empty() || keys.back() != key) keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"040904e4", "040904b0", "000004b0"}));
  // The eight names per key in their order.
  ASSERT_GE(block.asked.size(), 8u);
  EXPECT_EQ(block.asked[0], "\\StringFileInfo\\040904e4\\CompanyName");
  EXPECT_EQ(block.asked[7], "\\StringFileInfo\\040904e4\\LegalCopyright");

  // Without translations only the built-in keys are tried, and 040904b0 comes before 040904e4. The
  // first key holding a string supplies the whole result.
  FakeBlock two;
  two.strings["\\StringFileInfo\\040904b0\\ProductName"] = u"first";
  two.strings["\\StringFileInfo\\040904e4\\CompanyName"] = u"second";
  const auto info = version_from_block(two);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->product, "first");
  EXPECT_FALSE(info->company);  // the other key's strings are not mixed in

  FakeBlock listed;  // a listed key is not appended a second time
  listed.values = std::vector<std::uint16_t>{0x0000, 0x04B0};
  (void)version_from_block(listed);
  // The listed key and the two other built-in ones, eight names each, make 24 queries; asking the
  // listed key again would make 32.
  EXPECT_EQ(listed.asked.size(), 3u * 8u);
  EXPECT_EQ(listed.asked[0].substr(16, 8), "000004b0");
}

// Units are decoded to UTF-8, and blanks and NULs at the ends are cut, including wide ones such as
// U+3000; nothing left means no value. Explicit lengths keep the NULs that a plain literal would
// end at. The lone surrogate becomes U+FFFD, and its literal is split so that the "b" is not read
// as another hex digit.
TEST(VersionBlock, StringsAreDecodedAndTrimmed) {
  struct Case {
    std::optional<std::u16string> units;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::u16string(u"  test tool  \0", 14), "test tool"},
      {u"Acme Corp", "Acme Corp"},
      {std::u16string(u"\0\0", 2), std::nullopt},
      {u"   ", std::nullopt},
      {u"\u3000\u00a0x\u2003", "x"},
      {u"", std::nullopt},
      {std::nullopt, std::nullopt},
      {std::u16string(u"a\xD800"
                      u"b",
                      3),
       "a\xEF\xBF\xBD"
       "b"},
      {std::u16string(u"1.0\0junk", 8), std::string("1.0\0junk", 8)},  // inner NULs stay
  };
  for (const auto& c : cases) {
    FakeBlock block;
    block.strings["\\StringFileInfo\\040904b0\\FileVersion"] = c.units;
    EXPECT_EQ(query_version_string(block, "040904b0", "FileVersion"), c.text);
  }
  FakeBlock blank;  // only blanks and NULs under every key: no version at all
  for (std::string_view key : {"040904b0", "040904e4", "000004b0"})
    blank.strings[std::string("\\StringFileInfo\\") + std::string(key) + "\\CompanyName"] = u" ";
  EXPECT_FALSE(version_from_block(blank));
}

// ---- times and JSON ----

TEST(FileTime, ConvertedExactly) {
  // File times count steps of 100 ns from the start of 1601, and this is the count at the start of
  // 1970. One step less is second -1 with 999'999'900 ns, since the fraction always counts
  // forward. 12'345'678'901'234 steps are 1'234'567 seconds and 890'123'400 ns.
  const std::int64_t epoch = 116'444'736'000'000'000;
  EXPECT_EQ(from_file_time(epoch), Timestamp::unix_epoch());
  EXPECT_EQ(from_file_time(epoch + 1), Timestamp::from_unix(0, 100));
  EXPECT_EQ(from_file_time(epoch - 1), Timestamp::from_unix(-1, 999'999'900));
  EXPECT_EQ(from_file_time(0), Timestamp::from_unix(-11'644'473'600));
  EXPECT_EQ(from_file_time(epoch + 12'345'678'901'234),
            Timestamp::from_unix(1'234'567, 890'123'400));
  // Back and forth must lose nothing, also before 1970, where rounding toward zero instead of down
  // would shift the result.
  for (std::int64_t t : {epoch, epoch + 1, epoch - 1, std::int64_t{0}, epoch + 987'654'321'123})
    EXPECT_EQ(to_file_time(from_file_time(t)), t);
}

// Sets every field, even an error next to a hash, so that the JSON and text tests see each key and
// line once. Tests for absent fields start from a copy and clear some.
ProgramDetails full() {
  ProgramDetails d;
  d.path = "C:\\t\\tool.exe";
  d.exists = true;
  d.error = "denied";
  d.size = 2048;
  d.created = Timestamp::from_unix(1'700'000'000, 500'000'000);
  d.modified = Timestamp::from_unix(1'700'000'001);
  VersionInfo v;
  v.company = "Acme";
  v.description = "test tool";
  v.product = "Tool";
  v.product_version = "1.2";
  v.file_version = "1.2.3.4";
  v.original_filename = "tool.exe";
  v.internal_name = "tool";
  v.copyright = "(c) Acme";
  d.version = v;
  d.pe = PeInfo{"x64", "console", false, Timestamp::from_unix(1'600'000'000)};
  d.signature = {SignatureStatus::Embedded, "Acme Signer"};
  d.sha256 = std::string(64, 'a');
  return d;
}

TEST(DetailsJson, KeysInOrderAndAbsentOnesLeftOut) {
  // Also shows the two time forms: `created` has half a second and is written with .500,
  // `modified` is a whole second and has no fraction.
  EXPECT_EQ(core::json::dump(full().to_value()),
            R"({"path":"C:\\t\\tool.exe","exists":true,"error":"denied","size":2048,)"
            R"("created":"2023-11-14T22:13:20.500Z","modified":"2023-11-14T22:13:21Z",)"
            R"("version":{"company":"Acme","description":"test tool","product":"Tool",)"
            R"("product_version":"1.2","file_version":"1.2.3.4","original_filename":"tool.exe",)"
            R"("internal_name":"tool","copyright":"(c) Acme"},)"
            R"("pe":{"machine":"x64","subsystem":"console","dll":false,)"
            R"("link_time":"2020-09-13T12:26:40Z"},)"
            R"("signature":{"status":"embedded","signer":"Acme Signer"},)"
            R"("sha256":")" +
                std::string(64, 'a') + R"("})");
  // A default record still writes `exists` and a signature with status "none"; the keys without a
  // value are left out, not written as null.
  ProgramDetails missing;
  missing.path = "C:\\x.exe";
  EXPECT_EQ(core::json::dump(missing.to_value()),
            R"({"path":"C:\\x.exe","exists":false,"signature":{"status":"none"}})");
  VersionInfo only;
  only.internal_name = "i";
  EXPECT_EQ(core::json::dump(only.to_value()), R"({"internal_name":"i"})");
  EXPECT_EQ(core::json::dump(to_value(SignatureStatus::Catalog)), R"("catalog")");
  EXPECT_EQ(core::json::dump(PeInfo{"arm64", "gui", true, {}}.to_value()),
            R"({"machine":"arm64","subsystem":"gui","dll":true})");
}

// ---- paths ----

#if defined(_WIN32)
constexpr bool kNative = false;
#else
// Decides the expected answers for "/usr/bin/t", which names a file only where the native paths
// look like that.
constexpr bool kNative = true;
#endif

// The three answers narrow step by step in these cases: what is local is readable, and what is
// readable is absolute. Shares and volumes are readable but not local; device paths such as "\\.\"
// and GLOBALROOT are absolute but not readable. "C:t.exe" and "\t.exe" depend on the current
// folder or drive, so they are not absolute.
TEST(DetailsPaths, FormsByTheWindowsRules) {
  struct Case {
    const char* path;
    bool absolute;  // by the Windows rules
    bool readable;  // what the reading accepts
    bool local;     // what the MCP tool accepts
  };
  const Case cases[] = {
      {"C:\\t.exe", true, true, true},
      {"c:/t.exe", true, true, true},
      {"\\\\?\\C:\\t.exe", true, true, true},
      {"t.exe", false, false, false},
      {"C:t.exe", false, false, false},
      {"C:", false, false, false},
      {"\\t.exe", false, false, false},
      {" C:\\t.exe", false, false, false},
      {"", false, false, false},
      {"\\\\server\\share\\t.exe", true, true, false},
      {"//server/share/t.exe", true, true, false},
      {"\\\\server", false, false, false},
      {"\\\\server\\", false, false, false},
      {"\\\\?\\UNC\\server\\share\\t.exe", true, true, false},
      {"\\\\?\\unc\\server\\share", true, true, false},
      {"\\\\.\\pipe\\kesp", true, false, false},
      {"//./C:/t.exe", true, false, false},
      {"\\\\?\\GLOBALROOT\\Device\\Null", true, false, false},
      {"\\\\?\\globalroot\\x", true, false, false},
      {"\\\\?\\Volume{0}\\t.exe", true, true, false},
      // "/…" is a local path only where it names a native file.
      {"/usr/bin/t", kNative, kNative, kNative},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_windows_absolute(c.path), c.absolute) << c.path;
    EXPECT_EQ(is_readable_absolute(c.path), c.readable) << c.path;
    EXPECT_EQ(is_local_file_path(c.path), c.local) << c.path;
  }
}

// ---- the reading over a fake system ----

// Gives `length` bytes: `head`, then zeros; the length may exceed what the metadata said.
class FakeContent final : public OpenFile {
 public:
  FakeContent(std::string head, std::uint64_t length, std::optional<std::string> fail)
      : head_(std::move(head)), length_(length), fail_(std::move(fail)) {}
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
    // A scripted failure hits every read, the first one included, so no bytes come before it.
    if (fail_) return std::unexpected(*fail_);
    // Cannot wrap: pos_ grows by at most what is left and so never passes length_.
    const std::uint64_t left = length_ - pos_;
    // The smaller value is taken in 64 bits and only then narrowed, so a length beyond size_t is
    // not cut. At the end n is 0, which tells the reader that the content is finished.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    // Zeros past the head are made up on the fly, so a file of the hashing limit costs no memory
    // for its content.
    for (std::size_t i = 0; i < n; ++i)
      buffer[i] = pos_ + i < head_.size() ? static_cast<std::uint8_t>(head_[pos_ + i]) : 0;
    pos_ += n;
    return n;
  }

 private:
  std::string head_;
  std::uint64_t length_;
  std::uint64_t pos_ = 0;
  std::optional<std::string> fail_;
};

// Every parameter has a default, so a case lists fields in order up to the last one it needs and
// writes {} for those it skips.
struct FakeFile {
  // NOLINTNEXTLINE(google-explicit-constructor): the cases list their fields in braces
  FakeFile(std::expected<FileMeta, IoFailure> m = FileMeta{}, std::string c = {},
           std::optional<std::uint64_t> len = {}, std::vector<std::optional<std::string>> oe = {},
           std::optional<std::string> re = {}, std::optional<VersionInfo> ver = {},
           std::optional<std::string> emb = {}, std::optional<std::string> cat = {})
      : meta(std::move(m)),
        content(std::move(c)),
        length(len),
        open_errors(std::move(oe)),
        read_error(std::move(re)),
        version(std::move(ver)),
        embedded(std::move(emb)),
        catalog(std::move(cat)) {}

  std::expected<FileMeta, IoFailure> meta;
  std::string content;
  std::optional<std::uint64_t> length;  // bytes the reads give; the content's size by default
  // Indexed by the system's count of opens over all files, not per file. A test that scripts a
  // second file must set `opens` back to 0 first.
  std::vector<std::optional<std::string>> open_errors;  // per open, in turn
  std::optional<std::string> read_error;
  std::optional<VersionInfo> version;
  std::optional<std::string> embedded;
  std::optional<std::string> catalog;
};

class FakeSystem final : public DetailsSystem {
 public:
  std::map<std::string, FakeFile, std::less<>> files;
  int metadata_calls = 0;
  int opens = 0;
  int version_calls = 0;
  int signer_calls = 0;

  // The path must already be in the map. The reading asks for metadata first and stops there for a
  // missing file, so the methods that use this see known paths only.
  FakeFile& file(std::string_view path) { return files.find(path)->second; }

  std::expected<FileMeta, IoFailure> metadata(std::string_view path) override {
    ++metadata_calls;
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(IoFailure{true, "not found"});
    return it->second.meta;
  }
  std::expected<std::unique_ptr<OpenFile>, std::string> open(std::string_view path) override {
    FakeFile& f = file(path);
    // Counted even when the open then fails, so the next open takes the next entry; once the list
    // is used up, opens succeed.
    const auto n = static_cast<std::size_t>(opens++);
    if (n < f.open_errors.size() && f.open_errors[n]) return std::unexpected(*f.open_errors[n]);
    return std::make_unique<FakeContent>(f.content, f.length.value_or(f.content.size()),
                                         f.read_error);
  }
  std::optional<VersionInfo> version(std::string_view path) override {
    ++version_calls;
    return file(path).version;
  }
  std::optional<std::string> embedded_signer(std::string_view path) override {
    ++signer_calls;
    return file(path).embedded;
  }
  std::optional<std::string> catalog_signer(std::string_view path) override {
    return file(path).catalog;
  }
  Timestamp now() override { return kNow; }
};

// `last_write` is what the cache compares, and it is set apart from `modified` here. A test can
// thus make a file look rewritten by changing one number.
FileMeta meta_of(std::uint64_t size, std::int64_t last_write = 1) {
  FileMeta m;
  m.size = size;
  m.last_write = last_write;
  m.modified = Timestamp::from_unix(1'700'000'000);
  m.created = Timestamp::from_unix(1'600'000'000);
  return m;
}

// Built from the iterators, so the zero bytes of an image stay in the string.
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(ReadDetails, ARegularImage) {
  FakeSystem sys;
  DetailsCache cache;
  const std::string content = text_of(image(6000, 0x80, 0x8664, 1'500'000'000, 0x0022, 3));
  VersionInfo v;
  v.company = "Acme";
  // Only a catalog signer is given, so the expected status shows that the catalog is asked when
  // the file has no signer of its own.
  sys.files["C:\\a.exe"] = {meta_of(content.size()), content, {}, {}, {}, v, {}, "Cat Signer"};
  const auto d = read_program_details_with("C:\\a.exe", sys, cache);
  EXPECT_TRUE(d->exists);
  EXPECT_FALSE(d->error);
  EXPECT_EQ(d->size, content.size());
  EXPECT_EQ(d->created, Timestamp::from_unix(1'600'000'000));
  EXPECT_EQ(d->modified, Timestamp::from_unix(1'700'000'000));
  EXPECT_EQ(d->pe, (PeInfo{"x64", "console", false, Timestamp::from_unix(1'500'000'000)}));
  EXPECT_EQ(d->version, v);
  EXPECT_EQ(d->signature, (SignatureInfo{SignatureStatus::Catalog, "Cat Signer"}));
  EXPECT_EQ(d->sha256, core::crypto::sha256_hex(content));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ReadDetails, EmbeddedSignerComesFirstAndAnEmptyVersionIsDropped) {
  FakeSystem sys;
  DetailsCache cache;
  sys.files["C:\\s.exe"] = {meta_of(0), "", {}, {}, {}, VersionInfo{}, "Own", "Cat"};
  const auto d = read_program_details_with("C:\\s.exe", sys, cache);
  EXPECT_EQ(d->signature, (SignatureInfo{SignatureStatus::Embedded, "Own"}));
  EXPECT_FALSE(d->version);
  EXPECT_FALSE(d->pe);  // fewer than 2 bytes
  EXPECT_EQ(d->sha256, core::crypto::sha256_hex(""));
  EXPECT_EQ(d->size, 0u);
}

TEST(ReadDetails, PathsThatAreNotReadAndFilesThatAreMissing) {
  FakeSystem sys;
  DetailsCache cache;
  // Refused by their form alone: the counter below shows that not even metadata was asked for, and
  // the path is given back as it was passed.
  for (const char* p : {"t.exe", "C:t.exe", "\\\\.\\pipe\\x", "\\\\?\\GLOBALROOT\\Device\\Null"}) {
    const auto d = read_program_details_with(p, sys, cache);
    EXPECT_EQ(core::json::dump(d->to_value()),
              core::json::dump(core::json::Value{{"path", p},
                                                 {"exists", false},
                                                 {"error", "not an absolute path"},
                                                 {"signature", {{"status", "none"}}}}))
        << p;
  }
  EXPECT_EQ(sys.metadata_calls, 0);

  const auto missing = read_program_details_with("C:\\gone.exe", sys, cache);
  EXPECT_EQ(core::json::dump(missing->to_value()),
            R"({"path":"C:\\gone.exe","exists":false,"signature":{"status":"none"}})");

  sys.files["C:\\locked.exe"] =
      FakeFile(std::unexpected(IoFailure{false, "Access is denied. (os error 5)"}));
  const auto locked = read_program_details_with("C:\\locked.exe", sys, cache);
  // The failure does not say "missing", so the file counts as existing with unknown size; only the
  // error text tells why.
  EXPECT_TRUE(locked->exists);
  EXPECT_EQ(locked->error, "Access is denied. (os error 5)");
  EXPECT_FALSE(locked->size);
  EXPECT_EQ(sys.opens, 0);
  EXPECT_EQ(cache.size(), 0u);  // none of these is kept
}

TEST(ReadDetails, WhatIsNotARegularFileIsNeverOpened) {
  FakeSystem sys;
  DetailsCache cache;
  FileMeta fifo = meta_of(0);
  fifo.not_regular = std::string(kNotRegularFile);
  // A version and a signer are on offer, so they would show in the record or in the counters if
  // anything asked for them.
  sys.files["C:\\pipe.exe"] = {fifo, "", {}, {}, {}, VersionInfo{}, "Own", {}};
  const auto d = read_program_details_with("C:\\pipe.exe", sys, cache);
  EXPECT_TRUE(d->exists);
  EXPECT_EQ(d->error, "not a regular file");
  EXPECT_EQ(d->size, 0u);
  EXPECT_TRUE(d->modified);
  EXPECT_FALSE(d->sha256);
  EXPECT_EQ(d->signature.status, SignatureStatus::None);
  // No counter can be negative, so a sum of 0 means that each of the three is 0.
  EXPECT_EQ(sys.opens + sys.version_calls + sys.signer_calls, 0);
}

TEST(ReadDetails, TheFirstFailureIsTheError) {
  FakeSystem sys;
  DetailsCache cache;
  const std::string content = text_of(image(4096, 0x80));
  // The header is read through the first open and the hash through the second. Both fail here, and
  // the later text must not replace the earlier one.
  sys.files["C:\\h.exe"] = {
      meta_of(content.size()), content, {}, {"header open failed", "hash open failed"}};
  auto d = read_program_details_with("C:\\h.exe", sys, cache);
  EXPECT_EQ(d->error, "header open failed");
  EXPECT_FALSE(d->pe);
  EXPECT_FALSE(d->sha256);

  // Starts the count again so that the entries of the next file's list apply from its first open.
  sys.opens = 0;
  sys.files["C:\\k.exe"] = {
      meta_of(content.size()), content, {}, {std::nullopt, "hash open failed"}};
  d = read_program_details_with("C:\\k.exe", sys, cache);
  EXPECT_EQ(d->error, "hash open failed");
  EXPECT_TRUE(d->pe);  // the header was read
  EXPECT_FALSE(d->sha256);

  sys.opens = 0;
  sys.files["C:\\r.exe"] = {meta_of(10), "0123456789", {}, {}, "read failed"};
  d = read_program_details_with("C:\\r.exe", sys, cache);
  EXPECT_EQ(d->error, "read failed");
  EXPECT_FALSE(d->sha256);
}

TEST(ReadDetails, HashingIsBoundedBySize) {
  FakeSystem sys;
  DetailsCache cache;
  sys.files["C:\\max.bin"] = {meta_of(kMaxHashedSize), "MZ"};
  // The metadata states this size while only "MZ" is stored; the reads have to deliver the stated
  // length for the hash to be complete.
  sys.file("C:\\max.bin").length = kMaxHashedSize;
  sys.files["C:\\big.bin"] = {meta_of(kMaxHashedSize + 1), "MZ"};
  sys.file("C:\\big.bin").length = kMaxHashedSize + 1;
  // Examined at the limit, grown past it while being hashed.
  sys.files["C:\\grows.bin"] = {meta_of(kMaxHashedSize), "MZ"};
  sys.file("C:\\grows.bin").length = kMaxHashedSize + 1;

  EXPECT_TRUE(read_program_details_with("C:\\max.bin", sys, cache)->sha256);
  const auto opens_before = sys.opens;
  const auto big = read_program_details_with("C:\\big.bin", sys, cache);
  // One byte over the limit leaves the hash out without an error, since a size limit is not a
  // failure to read.
  EXPECT_FALSE(big->sha256);
  EXPECT_FALSE(big->error);
  EXPECT_EQ(sys.opens, opens_before + 1);  // the header only
  const auto grows = read_program_details_with("C:\\grows.bin", sys, cache);
  EXPECT_FALSE(grows->sha256);
  EXPECT_FALSE(grows->error);
}

TEST(DetailsCacheTest, SameRecordUntilTheFileChanges) {
  FakeSystem sys;
  DetailsCache cache;
  sys.files["C:\\c.exe"] = {meta_of(3, 100), "abc"};
  const auto first = read_program_details_with("C:\\c.exe", sys, cache);
  const int opens = sys.opens;
  const auto again = read_program_details_with("C:\\c.exe", sys, cache);
  // Compares pointers: an equal record built anew would not show that the cache was used.
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(sys.opens, opens);  // one metadata query, no read

  // Another spelling of the same file is another key.
  sys.files["c:\\c.exe"] = sys.file("C:\\c.exe");
  EXPECT_NE(read_program_details_with("c:\\c.exe", sys, cache).get(), first.get());

  sys.file("C:\\c.exe") = {meta_of(3, 101), "abd"};  // same size, new last-write time
  const auto rewritten = read_program_details_with("C:\\c.exe", sys, cache);
  EXPECT_NE(rewritten.get(), first.get());
  EXPECT_EQ(rewritten->sha256, core::crypto::sha256_hex("abd"));
  sys.file("C:\\c.exe") = {meta_of(4, 101), "abde"};  // new size, same time
  EXPECT_EQ(read_program_details_with("C:\\c.exe", sys, cache)->sha256,
            core::crypto::sha256_hex("abde"));
  // The record kept is the one first handed out; it never changes.
  EXPECT_EQ(first->sha256, core::crypto::sha256_hex("abc"));
}

TEST(DetailsCacheTest, EmptiedWhenAnInsertionFinds2001Entries) {
  DetailsCache cache;
  auto rec = std::make_shared<const ProgramDetails>();
  // 2001 entries fit because the limit is checked before adding: the last insertion finds 2000 and
  // clears nothing.
  for (int i = 0; i < 2001; ++i) cache.insert("p" + std::to_string(i), 1, 1, rec);
  EXPECT_EQ(cache.size(), 2001u);
  EXPECT_TRUE(cache.lookup("p5", 1, 1));
  cache.insert("p0", 1, 2, rec);  // even a replacement empties it first
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.lookup("p5", 1, 1));
  // The entry for "p0" is there again but under a new stamp, so asking with the old one finds
  // nothing.
  EXPECT_FALSE(cache.lookup("p0", 1, 1));
  EXPECT_TRUE(cache.lookup("p0", 1, 2));

  FakeSystem sys;
  DetailsCache full_cache;
  // One entry fewer than above, so the first reading fills the cache to 2001 and the second one
  // finds it full, empties it and leaves only its own record.
  for (int i = 0; i < 2000; ++i) full_cache.insert("q" + std::to_string(i), 1, 1, rec);
  sys.files["C:\\n.exe"] = {meta_of(1), "x"};
  (void)read_program_details_with("C:\\n.exe", sys, full_cache);
  EXPECT_EQ(full_cache.size(), 2001u);  // 2000 entries: no clearing yet
  sys.files["C:\\m.exe"] = {meta_of(1), "y"};
  (void)read_program_details_with("C:\\m.exe", sys, full_cache);
  EXPECT_EQ(full_cache.size(), 1u);
  EXPECT_TRUE(full_cache.lookup("C:\\m.exe", 1, 1));
}

// ---- text ----

TEST(DetailsText, Sizes) {
  // One decimal, and the unit is chosen before rounding: 1'048'575 bytes is below 1 MB and so
  // reads 1024.0 KB. GB is the largest unit, hence 5120.0 GB for 5 × 2^40 bytes. From 1024 on, the
  // exact count follows in brackets.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB (1024 bytes)"},
      {1536, "1.5 KB (1536 bytes)"},
      {1048575, "1024.0 KB (1048575 bytes)"},
      {1048576, "1.0 MB (1048576 bytes)"},
      {1572864, "1.5 MB (1572864 bytes)"},
      {1073741824, "1.0 GB (1073741824 bytes)"},
      {5ull << 40, "5120.0 GB (5497558138880 bytes)"},
      {UINT64_MAX, "17179869184.0 GB (18446744073709551615 bytes)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

std::vector<std::string> labels(const TextLines& lines) {
  std::vector<std::string> out;
  for (const auto& [label, value] : lines) out.push_back(label);
  return out;
}

TEST(DetailsText, LinesInOrder) {
  // With every field set there are 17 lines, and the indexes below rely on that order. For an
  // existing file the error is listed last, as "note".
  const auto lines = to_text(full());
  EXPECT_EQ(labels(lines),
            (std::vector<std::string>{"path", "description", "company", "product",
                                      "product version", "file version", "original name",
                                      "internal name", "copyright", "signature", "type", "built",
                                      "size", "modified", "created", "sha256", "note"}));
  EXPECT_EQ(lines[9].second, "Acme Signer (embedded)");
  EXPECT_EQ(lines[10].second, "x64 program, console");
  EXPECT_EQ(lines[11].second, local_time_text(Timestamp::from_unix(1'600'000'000)));
  EXPECT_EQ(lines[12].second, "2.0 KB (2048 bytes)");
  EXPECT_EQ(lines[16].second, "denied");

  ProgramDetails d = full();
  // One field set in the version block gives one line; fields without a value get none. Without a
  // link time "built" disappears too, and without an error "note".
  d.version = VersionInfo{};
  d.version->company = "Only";
  d.pe->link_time.reset();
  d.pe->dll = true;
  d.signature = {SignatureStatus::Catalog, "Microsoft Windows"};
  d.error.reset();
  const auto some = to_text(d);
  EXPECT_EQ(labels(some), (std::vector<std::string>{"path", "company", "signature", "type", "size",
                                                    "modified", "created", "sha256"}));
  EXPECT_EQ(some[2].second, "Microsoft Windows (Windows catalog)");
  EXPECT_EQ(some[3].second, "x64 DLL, console");

  d.version.reset();
  d.pe.reset();
  // Embedded but without a signer's name, this reads the same as unsigned.
  d.signature = {SignatureStatus::Embedded, std::nullopt};
  // A time the file system does not know is "-", never the start of 1970.
  d.created.reset();
  const auto bare = to_text(d);
  // A version block that is absent altogether gets a line saying so, unlike one with few fields.
  // "created" also keeps its line when the time is unknown.
  EXPECT_EQ(labels(bare), (std::vector<std::string>{"path", "version", "signature", "size",
                                                    "modified", "created", "sha256"}));
  EXPECT_EQ(bare[1].second, "no version information");
  EXPECT_EQ(bare[2].second, "not signed (or not verifiable offline)");
  EXPECT_EQ(bare[5].second, "-");

  ProgramDetails missing;
  missing.path = "C:\\gone.exe";
  missing.error = "not an absolute path";
  missing.size = 5;  // nothing but path, exists and error is listed for a missing file
  const auto gone = to_text(missing);
  EXPECT_EQ(
      gone,
      (TextLines{{"path", "C:\\gone.exe"}, {"exists", "no"}, {"error", "not an absolute path"}}));
}

TEST(DetailsText, LocalTimeForm) {
  // The zone of the machine is not known here, so only the fixed positions are checked. 19
  // characters of date and time and " UTC" make 23; 29 leaves six more for the zone. The fraction
  // of 999 ms has no place in the form.
  const std::string t = local_time_text(Timestamp::from_unix(1'700'000'000, 999'000'000));
  // The time to the second, then the zone it is in.
  ASSERT_GE(t.size(), 23u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
  EXPECT_EQ(t.substr(19, 4), " UTC") << t;
  EXPECT_TRUE(t.size() == 23 || t.size() == 29) << t;
}

}  // namespace
}  // namespace kesp::windows::details
