// The intent record's file: what is noted comes back at the next load, a line cut short by a
// crash is skipped, and a clear leaves nothing to find.

#include "core/store/firewall_intent.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/testing/temp_dir.hpp"

namespace kesp::core::store {
namespace {

// The names carry quotes and a backslash, so the escaping of a line has to survive the round trip
// as well.
TEST(FileIntent, NotesComeBackUntilCleared) {
  const core::testing::TempDir dir("kesp-intent-");
  FileIntent intent(dir.path());
  // No file exists yet; that loads as an empty record, not as an error.
  auto none = intent.load();
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  ASSERT_TRUE(
      intent.note({{"kesp: a [00000001]", "kesp: \"quoted\" \\ [00000002]"}, false, {}}, true));
  // Entries of different kinds arrive in separate notes, with and without a flush, and load has to
  // merge them into one record with the rules in the order noted.
  ASSERT_TRUE(intent.note({{}, true, {}}, false));
  ASSERT_TRUE(intent.note({{"kesp: b [00000003]"}, false, {}}, false));
  ASSERT_TRUE(intent.note({{}, false, {"kesp-test"}}, true));
  // A later run reads what this one left.
  FileIntent again(dir.path());
  auto left = again.load();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, (FirewallIntentRecord{{"kesp: a [00000001]", "kesp: \"quoted\" \\ [00000002]",
                                          "kesp: b [00000003]"},
                                         true,
                                         {"kesp-test"}}));

  ASSERT_TRUE(again.clear());
  // Read through a new object, so the empty result comes from the file and not from what `again`
  // remembers.
  auto cleared = FileIntent(dir.path()).load();
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(cleared->empty());
}

TEST(FileIntent, LinesThatDoNotReadAreSkipped) {
  struct Case {
    const char* text;
    FirewallIntentRecord want;
  };
  // An entry counts only when its line ends in a newline: in the second case `kesp: b [2]` is
  // complete but unterminated, and is dropped. The third mixes a valid line with text that is no
  // entry, kinds without their name and an unknown kind; only `policies` remains.
  const Case cases[] = {
      {"[\"rule\",\"kesp: a [1]\"]\n[\"rule\",\"kesp: b", {{"kesp: a [1]"}, false, {}}},
      {"[\"rule\",\"kesp: a [1]\"]\n[\"rule\",\"kesp: b [2]\"]", {{"kesp: a [1]"}, false, {}}},
      {"garbage\n[\"policies\"]\n[\"rule\"]\n[\"other\",\"x\"]\n[\"group\"]\n", {{}, true, {}}},
      {"[\"group\",\"kesp-test\"]\n[\"group\",\"kesp\"", {{}, false, {"kesp-test"}}},
      {"", {{}, false, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_intent_lines(c.text), c.want);
  }
}

TEST(FileIntent, ANoteThatCannotBeWrittenFails) {
  const core::testing::TempDir dir("kesp-intent-");
  // The data directory itself does not exist, and appending makes the file but no directories. The
  // load must fail too, rather than pass for an empty record.
  FileIntent intent(dir.path() / "missing");
  EXPECT_FALSE(intent.note({{"kesp: a [1]"}, false, {}}, true).has_value());
  EXPECT_FALSE(intent.load().has_value());
}

}  // namespace
}  // namespace kesp::core::store
