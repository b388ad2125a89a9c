/*
 * Pins down what the filter list page shows: state words, the key prompt, the hash summary and
 * rows, notices and the text of list exceptions. Tables of rows drive most tests, and each loop
 * builds a fresh view per row, so no field carries over from the row before. Expected strings are
 * spelled out in full, separators and ellipses included, so a change of wording must be made here
 * as well.
 */
#include "ui/logic/lists_page.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {
namespace {

using core::model::ListState;
using core::time::Timestamp;
using Strings = std::vector<std::string>;

// Serves both as the time of a record and as "now", so the relative time is "just now" whatever
// the clock of the machine says.
const Timestamp kNow = Timestamp::from_unix(1'760'000'000);

// The rows fix an order of precedence. An enabled list that is updating hides its state, even
// Error, while a disabled one reads "off" though its updating flag is still set. Switched-off
// downloads change the word for Waiting, from "waiting for download" to "downloads off"; an Ok
// list stays "active".
TEST(ListStateWord, UpdatingOnlyWhileEnabledElseTheState) {
  struct Row {
    bool enabled;
    bool updating;
    ListState state;
    bool downloads_off;
    ListStateWord want;
  };
  const std::vector<Row> rows = {
      {true, true, ListState::Ok, false, {"updating\u2026", StateTone::Warning}},
      {true, true, ListState::Error, false, {"updating\u2026", StateTone::Warning}},
      {false, true, ListState::Disabled, false, {"off", StateTone::Muted}},
      {false, false, ListState::Disabled, false, {"off", StateTone::Muted}},
      {false, false, ListState::Disabled, true, {"off", StateTone::Muted}},
      {true, false, ListState::Waiting, false, {"waiting for download", StateTone::Warning}},
      {true, false, ListState::Waiting, true, {"downloads off", StateTone::Warning}},
      {true, false, ListState::Ok, false, {"active", StateTone::Success}},
      {true, false, ListState::Ok, true, {"active", StateTone::Success}},
      {true, false, ListState::Error, false, {"error", StateTone::Danger}},
      {true, false, ListState::Paused, false, {"paused", StateTone::Warning}},
  };
  for (const Row& r : rows) {
    core::api::ListView l;
    l.enabled = r.enabled;
    l.updating = r.updating;
    l.state = r.state;
    EXPECT_EQ(list_state_word(l, r.downloads_off), r.want) << r.want.word;
  }
}

// Three conditions must hold together: the list is enabled, it has no key, and its address
// contains {auth_key}. The first row meets them all, and each later row breaks just one.
TEST(ListNeedsKey, EnabledKeyedAddressWithoutAKey) {
  struct Row {
    bool enabled;
    bool has_key;
    const char* url;
    bool want;
  };
  const std::vector<Row> rows = {
      {true, false, "https://mb-api.abuse.ch/v2/files/exports/{auth_key}/recent.csv", true},
      {false, false, "https://mb-api.abuse.ch/v2/files/exports/{auth_key}/recent.csv", false},
      {true, true, "https://mb-api.abuse.ch/v2/files/exports/{auth_key}/recent.csv", false},
      {true, false, "https://lists.example.org/x.txt", false},
  };
  for (const Row& r : rows) {
    core::api::ListView l;
    l.enabled = r.enabled;
    l.has_auth_key = r.has_key;
    l.url = r.url;
    EXPECT_EQ(list_needs_key(l), r.want) << r.url << r.enabled << r.has_key;
  }
  EXPECT_EQ(list_key_placeholder(), "abuse.ch Auth-Key");
}

// The noun is singular for exactly 1, so 0 gives "0 hashes". The waiting part drops out when
// nothing is pending.
TEST(HashSummary, CountsNounsAndWaiting) {
  struct Row {
    std::uint64_t hashes, files, pending;
    const char* want;
  };
  const std::vector<Row> rows = {
      {1, 1, 0, "Malware hash checks \u00b7 1 hash \u00b7 1 file checked"},
      {1204, 1, 0, "Malware hash checks \u00b7 1,204 hashes \u00b7 1 file checked"},
      {0, 12045, 310,
       "Malware hash checks \u00b7 0 hashes \u00b7 12,045 files checked \u00b7 310 waiting"},
      // The waiting count is not grouped.
      {1234, 0, 1234,
       "Malware hash checks \u00b7 1,234 hashes \u00b7 0 files checked \u00b7 1234 waiting"},
  };
  for (const Row& r : rows) {
    core::api::HashesView v;
    v.hashes = r.hashes;
    v.checked_files = r.files;
    v.pending = r.pending;
    EXPECT_EQ(hash_summary(v), r.want);
  }
}

TEST(HashRows, ShortHashListNamesAndReason) {
  // Twelve characters pass whole and the thirteenth triggers the cut, so the ellipsis can stand
  // for a single character.
  EXPECT_EQ(short_sha256("0123456789ab"), "0123456789ab");
  EXPECT_EQ(short_sha256("0123456789abc"), "0123456789ab\u2026");
  EXPECT_EQ(short_sha256(""), "");

  core::model::HashMatch m;
  m.sha256 = std::string(64, 'f');
  // One id with a display name and one without: the first is expected as "abuse.ch MalwareBazaar",
  // the second as it was given.
  m.lists = {"malwarebazaar", "my-list"};
  m.found_at = kNow;
  EXPECT_EQ(
      hash_match_detail(m, kNow),
      "SHA-256 ffffffffffff\u2026 \u00b7 abuse.ch MalwareBazaar, my-list \u00b7 found just now");

  core::model::HashException e;
  e.sha256 = std::string(64, 'a');
  e.created_at = kNow;
  // Built with format_time itself because the text is in local time; a literal would fail in other
  // time zones.
  const std::string head = "aaaaaaaaaaaa\u2026 \u00b7 " + format_time(kNow);
  // Without a reason the text must end at the time, with no dangling separator.
  EXPECT_EQ(hash_exception_text(e), head);
  e.reason = "via kesp-ui";
  EXPECT_EQ(hash_exception_text(e), head + " \u00b7 via kesp-ui");
}

TEST(ListNotices, PausedBeforeConflict) {
  core::api::ListsView v;
  EXPECT_TRUE(list_notices(v).empty());
  // Set before the pause on purpose of order: the pause must still come first in the result.
  v.conflict = true;
  v.paused = "metered connection";
  EXPECT_EQ(list_notices(v),
            (Strings{"Updates are paused: metered connection.",
                     "Another program keeps changing the list rules; kesp stopped restoring them. "
                     "Update or re-enable a list to retry."}));
}

TEST(ListNotices, DownloadsOffComesFirst) {
  core::api::ListsView v;
  // Starts in lower case and has no full stop; the notice is expected to add both.
  v.downloads_off =
      "filter list downloads are switched off (kesp-service runs with --no-downloads)";
  v.paused = "metered connection";
  EXPECT_EQ(list_notices(v),
            (Strings{"Filter list downloads are switched off (kesp-service runs with "
                     "--no-downloads).",
                     "Updates are paused: metered connection."}));
}

// Runs of separators count as one and yield no empty entries, as ";;" and " , ,, " show. Ranges
// and prefixes stay whole, and duplicates are kept in order.
TEST(ListExceptionsText, SplitsOnCommasSemicolonsAndWhiteSpace) {
  struct Row {
    const char* text;
    Strings want;
  };
  const std::vector<Row> rows = {
      {"203.0.113.7, 198.51.100.0/24;;192.0.2.1-192.0.2.9\n ",
       {"203.0.113.7", "198.51.100.0/24", "192.0.2.1-192.0.2.9"}},
      {" , ,, ", {}},
      {"", {}},
      {"10.0.0.1\t10.0.0.1", {"10.0.0.1", "10.0.0.1"}},
      // Unicode white space (no-break space, ideographic space) ends an entry too.
      {"10.0.0.1\u00a010.0.0.2\u300010.0.0.3", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
  };
  for (const Row& r : rows) EXPECT_EQ(split_list_exceptions(r.text), r.want) << r.text;
  // The separator written here, comma and space, is one the splitter accepts, so joined text can
  // be split again.
  EXPECT_EQ(join_list_exceptions({"10.1.2.3", "198.51.100.0/24"}), "10.1.2.3, 198.51.100.0/24");
  EXPECT_EQ(join_list_exceptions({}), "");
}

}  // namespace
}  // namespace kesp::ui::logic
