/*
 * Checks the element texts against fixed inputs and the Explorer path against a recording
 * launcher, so no real folder window opens. The ProgramDetails values are filled by hand, which
 * lets each badge and card case be set up without reading a file. The Explorer tests pass their
 * own existence probe and a string stream, then compare what was launched with what was written.
 */
#include "ui/elements/elements.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "ui/testing/recording_launcher.hpp"

namespace kesp::ui {
namespace {

namespace details = windows::details;

TEST(ProgramIconText, IsTheUpperCasedFirstCharacter) {
  // The cases cover one character that becomes two ("ß"), two whose capitals lie outside Latin-1
  // ("µ" and "ÿ"), one without case ("7") and the empty name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app.exe", "A"}, {"ßtool", "SS"}, {"µx", "Μ"}, {"ÿ", "Ÿ"},
      {"été", "É"},     {"7zip", "7"},   {"", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(program_icon_text(name), want) << name;
}

TEST(SignatureBadge, PrefersTheStoresDetailsOfAnExistingFile) {
  details::ProgramDetails signed_file;
  signed_file.exists = true;
  signed_file.signature = {details::SignatureStatus::Embedded, "Acme"};
  // The copies keep exists = true, so these three differ in their signature alone.
  details::ProgramDetails no_signer = signed_file;
  no_signer.signature = {details::SignatureStatus::Catalog, std::nullopt};
  details::ProgramDetails unsigned_file = signed_file;
  unsigned_file.signature = {details::SignatureStatus::None, std::nullopt};
  details::ProgramDetails missing;  // exists false: the caller's signer counts

  using Tone = SignatureBadge::Tone;
  EXPECT_EQ(signature_badge(&signed_file, std::nullopt),
            (SignatureBadge{"signed: Acme", Tone::Success}));
  EXPECT_EQ(signature_badge(&no_signer, std::nullopt).text, "signed: unknown signer");
  // The reported "Acme" must lose here, while the same report counts on the next line, where the
  // file does not exist.
  EXPECT_EQ(signature_badge(&unsigned_file, "Acme"), (SignatureBadge{"not signed", Tone::Warning}));
  EXPECT_EQ(signature_badge(&missing, "Acme").text, "signed: Acme");
  EXPECT_EQ(signature_badge(nullptr, std::nullopt).text, "not signed");
  EXPECT_EQ(signature_badge(nullptr, "Contoso"),
            (SignatureBadge{"signed: Contoso", Tone::Success}));
}

TEST(ProgramDetailsCard, ReadingFirstThenTheDetailsWithoutPath) {
  EXPECT_EQ(program_details_card(nullptr, false), (CardLines{{"", "Reading the file…"}}));
  EXPECT_TRUE(program_details_card(nullptr, true).empty());

  details::ProgramDetails d;
  d.path = "C:\\Tools\\app.exe";
  d.exists = true;
  d.size = 2048;
  // The version is optional, so it is given a value before its fields are set through the arrow.
  d.version = details::VersionInfo{};
  d.version->company = "Acme";
  d.version->file_version = "1.2.3";
  d.version->copyright = "(c) Acme";
  d.sha256 = "ab";
  const CardLines full = program_details_card(&d, false);
  ASSERT_FALSE(full.empty());
  for (const auto& [label, value] : full) EXPECT_NE(label, "path");
  const auto has = [](const CardLines& lines, std::string_view label) {
    return std::any_of(lines.begin(), lines.end(), [&](const auto& l) { return l.first == label; });
  };
  // Both labels are first shown to be in the full card; their absence below then proves that the
  // compact filter removed them.
  EXPECT_TRUE(has(full, "copyright"));
  EXPECT_TRUE(has(full, "sha256"));
  const CardLines compact = program_details_card(&d, true);
  EXPECT_TRUE(has(compact, "company"));
  EXPECT_TRUE(has(compact, "file version"));
  EXPECT_TRUE(has(compact, "size"));
  EXPECT_FALSE(has(compact, "copyright"));
  EXPECT_FALSE(has(compact, "sha256"));
  EXPECT_FALSE(has(compact, "path"));
}

TEST(FolderExceptionPattern, TakesTheTrimmedPathUpToItsLastBackslash) {
  EXPECT_EQ(folder_exception_pattern("C:\\Tools\\bin\\app.exe"), "C:\\Tools\\bin\\**");
  EXPECT_EQ(folder_exception_pattern("  C:\\Tools\\app.exe \t"), "C:\\Tools\\**");
  EXPECT_EQ(folder_exception_pattern("x.exe"), std::nullopt);
  // The only backslash is at index 0, which counts as no folder; the next case has forward slashes
  // only.
  EXPECT_EQ(folder_exception_pattern("\\x.exe"), std::nullopt);
  EXPECT_EQ(folder_exception_pattern("C:/a/x.exe"), std::nullopt);
}

TEST(ShowInExplorer, OpensOnlyLocalDrivePaths) {
  // The probe knows just the one path that is expected to open.
  const auto exists = [](std::string_view p) { return p == "C:\\Tools\\app.exe"; };
  struct Case {
    std::string_view path;
    bool opened;
  };
  // The refused paths are a network share, two device forms, a double quote, a line break, a
  // relative path and an empty one, which is too short for the drive test.
  const Case cases[] = {
      {"C:\\Tools\\app.exe", true},   {"\\\\server\\share\\app.exe", false},
      {"\\\\.\\C:\\app.exe", false},  {"\\\\?\\C:\\Tools\\app.exe", false},
      {"C:\\Tools\\a\"b.exe", false}, {"C:\\Tools\\a\nb.exe", false},
      {"Tools\\app.exe", false},      {"", false},
  };
  for (const auto& c : cases) {
    // Launcher and stream are new for each case, so the count of 0 or 1 and the text belong to
    // this path alone.
    testing::RecordingLauncher launcher;
    std::ostringstream err;
    EXPECT_EQ(show_in_explorer(c.path, launcher, exists, err), c.opened) << c.path;
    EXPECT_EQ(launcher.opened.size(), c.opened ? 1u : 0u) << c.path;
    if (c.opened) {
      EXPECT_EQ(launcher.opened[0].argument, "/select,\"C:\\Tools\\app.exe\"");
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_TRUE(err.str().starts_with("kesp-ui: cannot open Explorer: ")) << err.str();
      EXPECT_TRUE(err.str().ends_with("\n"));
    }
  }
}

TEST(ShowInExplorer, ReportsTheLaunchersFailureOnOneLine) {
  testing::RecordingLauncher launcher;
  launcher.failure = "no viewer";
  std::ostringstream err;
  // The path passes explorer_refusal and the probe accepts everything, so the message can only
  // come from the launcher.
  EXPECT_FALSE(show_in_explorer(
      "C:\\a.exe", launcher, [](std::string_view) { return true; }, err));
  EXPECT_EQ(err.str(), "kesp-ui: cannot open Explorer: no viewer\n");
}

}  // namespace
}  // namespace kesp::ui
