/*
 * Checks the text of the settings file, the rules for reading it and the steps of a save, using
 * real files in a temporary folder. The fixture gives each test a path whose parent folder does
 * not exist until the test or save() makes it. A table of inputs drives read() and compares
 * warnings, templates and kept sort entries. The save tests then look at file contents and at the
 * folder's listing, where a leftover temporary file would show up.
 */
#include "ui/ui_settings/ui_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/testing/temp_dir.hpp"

namespace kesp::ui::ui_settings {
namespace {

namespace fs = std::filesystem;
using lookups::LookupTemplates;
using sorting::SortSpec;

void write_file(const fs::path& p, std::string_view bytes) {
  // Binary mode writes line ends as given on every platform, so the bytes on disk are the ones the
  // test names.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& p) {
  // Binary again, so that a comparison with to_text() is byte for byte.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  // A set, because the order in which a folder is listed is unspecified.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(path_text(e.path().filename()));
  return out;
}

class UiSettingsFile : public ::testing::Test {
 protected:
  core::testing::TempDir dir_{"kesp-ui-settings-"};
  // Members are initialised in the order of declaration: dir_ has to come before file_, and file_
  // before shown_.
  fs::path file_ = dir_.path() / "kesp" / "ui-settings.json";
  std::string shown_ = path_text(file_);

  // Each call truncates and rewrites the same file, so many cases can share one fixture.
  ReadResult read_text(std::string_view text) {
    fs::create_directories(file_.parent_path());
    write_file(file_, text);
    return read(file_);
  }
};

// The raw string ends right at the closing brace, because the text has no final line break. There
// is no "sort" key, as the default map is empty.
constexpr std::string_view kDefaultText = R"({
  "lookups": {
    "ip": "https://www.ipvoid.com/scan/{0}/",
    "sha256": "https://www.virustotal.com/file/{0}/analysis/",
    "whois": "https://who.is/whois-ip/ip-address/{0}",
    "port": "https://www.grc.com/port_{0}.htm"
  }
})";

TEST(UiSettingsText, ByteExact) {
  UiSettings s;
  EXPECT_EQ(to_text(s), kDefaultText);
  // The quotation marks inside the template must come out escaped.
  s.lookups.ip = "https://a.example/\"{0}\"";
  // "rules" goes in before "blocked", yet the text lists "blocked" first: the order of insertion
  // does not show in the file.
  s.sort["rules"] = SortSpec{"name", false};
  s.sort["blocked"] = SortSpec{"count", true};
  EXPECT_EQ(to_text(s), R"({
  "lookups": {
    "ip": "https://a.example/\"{0}\"",
    "sha256": "https://www.virustotal.com/file/{0}/analysis/",
    "whois": "https://who.is/whois-ip/ip-address/{0}",
    "port": "https://www.grc.com/port_{0}.htm"
  },
  "sort": {
    "blocked": {
      "column": "count",
      "desc": true
    },
    "rules": {
      "column": "name",
      "desc": false
    }
  }
})");
}

struct ReadCase {
  // Lets a case leave out its last two values, which then mean the default IP template and no kept
  // sort entries.
  ReadCase(std::string n, std::string t, std::string w,
           std::string i = std::string(lookups::kDefaultIpTemplate), std::string s = "")
      : name(std::move(n)),
        text(std::move(t)),
        warning(std::move(w)),
        ip(std::move(i)),
        sort(std::move(s)) {}
  std::string name;
  std::string text;
  std::string warning;  // with "{}" for the path; empty for none
  std::string ip;
  // The direction is 1 for descending and 0 for ascending, so "rules:name:1" is the table rules
  // sorted by name, descending.
  std::string sort;  // "table:column:desc ..." of what was kept
};

TEST_F(UiSettingsFile, ReadRules) {
  const std::string custom = "https://a.example/{0}";
  const std::string dflt_ip(lookups::kDefaultIpTemplate);
  // Columns count from 1, and byte order marks are gone before parsing, so a file with only a mark
  // fails at column 0 like an empty one. In the case with `lookups` twice, column 23 is the
  // closing quotation mark of the second key: the first key and its value end at column 13, the
  // comma is 14 and the quoted key runs from 15 to 23. With three elements, column 8 is where the
  // third begins, as the array form takes two. A bad sort entry is dropped without a warning, but
  // a syntax error inside `sort` fails the whole file.
  const std::vector<ReadCase> cases = {
      {"bom and empty object", "\xEF\xBB\xBF{}", ""},
      {"several boms", "\xEF\xBB\xBF\xEF\xBB\xBF \r\n{}\t\r\n ", ""},
      {"empty file", "", "{} is not valid: EOF while parsing a value at line 1 column 0"},
      {"only blanks", " \n\t", "{} is not valid: EOF while parsing a value at line 2 column 1"},
      {"only a bom", "\xEF\xBB\xBF",
       "{} is not valid: EOF while parsing a value at line 1 column 0"},
      {"one template", R"({"lookups":{"ip":"https://a.example/{0}"}})", "", custom},
      {"ftp template",
       R"({"lookups":{"ip":"ftp://a.example/{0}"},"sort":{"rules":{"column":"name","desc":true}}})",
       "{}: invalid lookup templates replaced by the defaults: Check an IP address", dflt_ip,
       "rules:name:1"},
      {"two bad templates", R"({"lookups":{"port":"https:///{0}","sha256":""}})",
       "{}: invalid lookup templates replaced by the defaults: Check a file by its SHA-256, Read "
       "about a port"},
      {"host from the value", R"({"lookups":{"whois":"https://{0}.example/"}})",
       "{}: invalid lookup templates replaced by the defaults: WHOIS query"},
      {"sort entries one by one",
       R"({"sort":{"rules":{"column":"nope","desc":true},"blocked":{"column":"count","desc":false},"tables":{"column":"x","desc":true}}})",
       "", dflt_ip, "blocked:count:0"},
      {"sort a number", R"({"sort":5})", ""},
      {"lookups a number", R"({"lookups":5,"sort":{"rules":{"column":"name","desc":true}}})",
       "{} is not valid: invalid type: integer `5`, expected struct LookupTemplates at line 1 "
       "column 12"},
      {"lookups twice", R"({"lookups":{},"lookups":{}})",
       "{} is not valid: duplicate field `lookups` at line 1 column 23"},
      {"text after the value", "{} x", "{} is not valid: trailing characters at line 1 column 4"},
      {"second value", "{}{}", "{} is not valid: trailing characters at line 1 column 3"},
      {"unknown keys", R"({"theme":{"dark":[true]},"lookups":{"ip":"https://a.example/{0}"}})", "",
       custom},
      {"array form", R"([{"ip":"https://a.example/{0}"},{"rules":["owner",false]}])", "", custom,
       "rules:owner:0"},
      {"three elements", R"([{},{},{}])",
       "{} is not valid: trailing characters at line 1 column 8"},
      {"not an object", R"("settings")",
       "{} is not valid: invalid type: string \"settings\", expected struct UiSettings at line 1 "
       "column 10"},
      {"sort with a syntax error", R"({"sort":{"rules":[}})",
       "{} is not valid: expected value at line 1 column 19"},
      {"not utf-8", "{\"lookups\":{\"ip\":\"\xff\"}}",
       "cannot read {}: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const ReadResult got = read_text(c.text);
    std::string want = c.warning;
    // The path is known only at run time, so the first "{}" of the expected warning is replaced by
    // it; an empty warning has none and stays empty.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, shown_);
    EXPECT_EQ(got.warning.value_or(""), want) << c.name;
    // The mark has to follow the warning both ways: set with one, clear without.
    EXPECT_EQ(got.settings.keep_bad_file, !want.empty()) << c.name;
    // Also checked when the file was rejected, where the default template has to be there.
    EXPECT_EQ(got.settings.lookups.ip, c.ip) << c.name;
    std::string sort;
    // Flattens the map into the notation of ReadCase::sort, so one string comparison finds
    // missing, extra and changed entries.
    for (const auto& [table, spec] : got.settings.sort) {
      if (!sort.empty()) sort += ' ';
      sort += table + ":" + spec.column + ":" + (spec.desc ? "1" : "0");
    }
    EXPECT_EQ(sort, c.sort) << c.name;
    // The other templates: defaults unless this case set them.
    if (c.name != "array form" && c.name != "one template") {
      // The values stand in the order ip, sha256, whois, port.
      EXPECT_EQ(got.settings.lookups,
                (LookupTemplates{c.ip, std::string(lookups::kDefaultSha256Template),
                                 std::string(lookups::kDefaultWhoisTemplate),
                                 std::string(lookups::kDefaultPortTemplate)}))
          << c.name;
    }
  }
}

TEST_F(UiSettingsFile, MissingFileOrFolderIsNoWarning) {
  const ReadResult no_folder = read(file_);
  EXPECT_FALSE(no_folder.warning);
  EXPECT_EQ(no_folder.settings, UiSettings{});
  // The equality of UiSettings ignores keep_bad_file, so the mark needs a check of its own.
  EXPECT_FALSE(no_folder.settings.keep_bad_file);
  fs::create_directories(file_.parent_path());
  const ReadResult no_file = read(file_);
  EXPECT_FALSE(no_file.warning);
  EXPECT_FALSE(no_file.settings.keep_bad_file);
}

TEST_F(UiSettingsFile, UnreadableFileIsAWarning) {
  fs::create_directories(file_);  // a folder where the file should be
  const ReadResult got = read(file_);
  ASSERT_TRUE(got.warning);
  // Only the beginning is compared, because the rest is the system's text and differs between
  // platforms.
  EXPECT_TRUE(got.warning->starts_with("cannot read " + shown_ + ": ")) << *got.warning;
  EXPECT_EQ(got.settings, UiSettings{});
}

TEST_F(UiSettingsFile, SaveCreatesTheFolderAndReadsBack) {
  UiSettings s;
  s.lookups.port = "http://ports.example/{0}";
  s.sort["change_log"] = SortSpec{"time", true};
  std::ostringstream diagnostics;
  ASSERT_TRUE(save(file_, s, diagnostics));
  EXPECT_EQ(diagnostics.str(), "");
  // Compares the bytes on disk first; the read below then shows that they parse back to equal
  // settings.
  EXPECT_EQ(read_file(file_), to_text(s));
  const ReadResult back = read(file_);
  EXPECT_FALSE(back.warning);
  EXPECT_EQ(back.settings, s);
  // No temporary file stays behind.
  EXPECT_EQ(names_in(file_.parent_path()), (std::set<std::string>{"ui-settings.json"}));

  s.sort.clear();
  ASSERT_TRUE(save(file_, s, diagnostics));
  // An empty map leaves the key out altogether instead of writing an empty object.
  EXPECT_EQ(read_file(file_).find("\"sort\""), std::string::npos);
}

TEST_F(UiSettingsFile, AFileThatReadWithAWarningIsKeptBeforeTheFirstSave) {
  fs::create_directories(file_.parent_path());
  const fs::path bad = file_.parent_path() / "ui-settings.json.bad";
  // An older copy is in place, so the test also shows that the rename replaces it.
  write_file(bad, "an older copy");
  // One template is invalid for its scheme and the other is valid, so the file is read with a
  // warning but not rejected as a whole.
  const std::string by_hand = R"({"lookups":{"ip":"ftp://mine/{0}","whois":"https://w/{0}"}})";
  write_file(file_, by_hand);
  ReadResult r = read(file_);
  ASSERT_TRUE(r.warning);
  ASSERT_TRUE(r.settings.keep_bad_file);
  // The valid template survives beside the replaced one.
  EXPECT_EQ(r.settings.lookups.whois, "https://w/{0}");

  std::ostringstream diagnostics;
  r.settings.sort["rules"] = SortSpec{"name", false};
  ASSERT_TRUE(save(file_, r.settings, diagnostics));
  EXPECT_EQ(diagnostics.str(), "kesp-ui: the settings file that could not be read is kept as " +
                                   path_text(bad) + "\n");
  EXPECT_FALSE(r.settings.keep_bad_file);
  // The kept copy has the bytes written by hand, including the template that read() replaced.
  EXPECT_EQ(read_file(bad), by_hand);
  EXPECT_EQ(read_file(file_), to_text(r.settings));

  // Later saves leave the kept copy alone.
  std::ostringstream again;
  r.settings.sort.clear();
  // The mark is clear by now, so this save goes straight to the write. A second rename would have
  // put the program's own file over the kept copy.
  ASSERT_TRUE(save(file_, r.settings, again));
  EXPECT_EQ(again.str(), "");
  EXPECT_EQ(read_file(bad), by_hand);
  EXPECT_EQ(names_in(file_.parent_path()),
            (std::set<std::string>{"ui-settings.json", "ui-settings.json.bad"}));
}

TEST_F(UiSettingsFile, KeepingAFileThatIsGoneIsNoError) {
  UiSettings s;
  // Set by hand although neither file nor folder exists. The rename in save() fails, the file
  // turns out to be missing, and that counts as success.
  s.keep_bad_file = true;
  std::ostringstream diagnostics;
  ASSERT_TRUE(save(file_, s, diagnostics));
  // The message comes only after a rename that worked, so nothing is said here.
  EXPECT_EQ(diagnostics.str(), "");
  EXPECT_FALSE(s.keep_bad_file);
  EXPECT_EQ(read_file(file_), kDefaultText);
}

TEST_F(UiSettingsFile, AFailedRenameLeavesThePreviousFileAndNoTemporary) {
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(file_ / "inside");
  // keep_bad_file is false, so the folder in the way is not moved aside and the failure comes from
  // the write itself.
  UiSettings s;
  std::ostringstream diagnostics;
  const auto st = save(file_, s, diagnostics);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  // The one name left is the folder itself; a temporary file would be listed beside it.
  EXPECT_EQ(names_in(file_.parent_path()), (std::set<std::string>{"ui-settings.json"}));
}

TEST_F(UiSettingsFile, AFolderThatCannotBeMadeIsAnError) {
  // With a file named "kesp" in its place the folder cannot be created, and save() returns before
  // it writes anything.
  write_file(dir_.path() / "kesp", "a file where the folder goes");
  UiSettings s;
  std::ostringstream diagnostics;
  const auto st = save(file_, s, diagnostics);
  ASSERT_FALSE(st);
  EXPECT_FALSE(st.error().empty());
}

}  // namespace
}  // namespace kesp::ui::ui_settings
