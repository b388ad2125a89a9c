// The download cycle of the filter lists: when a list is due, the jobs handed out, and what each
// kind of finished download does to the list, its caches and the audit log.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audit/audit_log.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/value.hpp"
#include "core/lists/list_store.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {
namespace {

using namespace std::chrono_literals;
using lists::DownloadOutcome;
using lists::ListDownload;
using lists::ListJob;

// Tests the download cycle by playing the download thread: due_list_downloads hands out a job, the
// test makes up an outcome, and handle_list_download takes it in. Time moves only when a test
// moves the harness clock, so limits can be checked to the second or nanosecond. Most tests use
// one address list, "mine", which the fixture puts straight into the engine's state. What is
// looked at afterwards is the list's status, its cache, the audit log and the save counter.
constexpr std::string_view kUrl = "https://lists.example/mine.txt";

// `n` distinct public addresses, one a line.
std::string addresses(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += text::format("11.0.{}.{}\n", i / 250, i % 250 + 1);
  return out;
}

// The body comes with whatever validators the test gives; without them the list has nothing to
// make its next request conditional on.
DownloadOutcome ok(std::string body, std::optional<std::string> etag = std::nullopt,
                   std::optional<std::string> last_modified = std::nullopt) {
  return ListDownload{200, std::move(body), std::move(etag), std::move(last_modified)};
}
DownloadOutcome not_modified() { return ListDownload{304, "", std::nullopt, std::nullopt}; }
DownloadOutcome download_failure(std::string text) {
  return err(api::ErrorCode::Internal, std::move(text));
}

// Finds nothing and fails each save, while remove succeeds. A test puts it in place of the
// engine's own store to get a failed cache write.
class FailingListStore final : public lists::ListStore {
 public:
  std::optional<std::string> load(std::string_view) override { return std::nullopt; }
  Status save(std::string_view, std::string_view) override {
    return err(api::KespError::from_io_error("disk full"));
  }
  Status remove(std::string_view) override { return {}; }
};

// Starts an engine in a harness and adds the enabled list "mine" with a 24-hour interval. The list
// has never been attempted, so it is due at the first call.
struct Downloads : ::testing::Test {
  void SetUp() override {
    auto started = h.start();
    ASSERT_TRUE(started) << started.error().message;
    e.emplace(std::move(*started));
    model::ListSource mine;
    mine.id = "mine";
    mine.name = "Mine";
    mine.url = std::string(kUrl);
    mine.kind = model::ListKind::Ip;
    mine.enabled = true;
    mine.interval_hours = 24;
    e->state.lists.sources.push_back(mine);
  }

  // The id must exist, as the result of find_list is used without a check. The reference goes into
  // the list vector and ends with any change to the vector's size.
  model::ListSource& list(std::string_view id = "mine") {
    return e->state.lists.sources[*e->find_list(id)];
  }
  // More than a look: the call marks the lists it returns as out and uses up their requests. A
  // second call right after it therefore comes back without them.
  std::vector<std::string> due_ids() {
    std::vector<std::string> ids;
    for (const auto& job : e->due_list_downloads()) ids.push_back(job.id);
    return ids;
  }
  // Hands out the one job of "mine" and answers it.
  void download(DownloadOutcome outcome) {
    const auto jobs = e->due_list_downloads();
    // Exactly one list may be due, so the clock or a request has to be set up before this helper
    // is called. A failed ASSERT leaves the helper and not the calling test.
    ASSERT_EQ(jobs.size(), 1U);
    ASSERT_TRUE(e->handle_list_download(jobs[0], std::move(outcome)));
  }
  std::vector<audit::AuditEntry> audits(std::string action) {
    audit::AuditQuery q;
    q.action = std::move(action);
    return h.audit_log.query(q).value();
  }

  // The harness is declared before the engine, so it is destroyed after it, and the clock and
  // audit log last as long as the engine does.
  testing::EngineHarness h;
  std::optional<Engine> e;
};

TEST_F(Downloads, NeverAttemptedIsDueAtOnceAndAFailureIsRetriedAfterAnHour) {
  const auto jobs = e->due_list_downloads();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0],
            (ListJob{"mine", std::string(kUrl), std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(due_ids().empty()) << "a list that is out gets no second job";

  ASSERT_TRUE(e->handle_list_download(jobs[0], download_failure("send: timed out")));
  EXPECT_EQ(list().status.error, "send: timed out");
  EXPECT_EQ(list().status.last_attempt, h.clock.wall());
  // One nanosecond short of the hour nothing is due; the nanosecond added below makes the hour
  // full, and a time equal to now already counts as due.
  h.clock.advance(3600s - 1ns);
  EXPECT_TRUE(due_ids().empty());
  h.clock.advance(1ns);
  EXPECT_EQ(due_ids(), std::vector<std::string>{"mine"});
}

TEST_F(Downloads, AFirstDownloadAnswered304IsNoContentYetAndRetriedAfterAnHour) {
  const std::string text =
      "no content yet: the server answered 304 (not modified) to a download of the whole list";
  // Also after a success whose cache is gone: the plain request again gets only a 304.
  for (const bool succeeded_before : {false, true}) {
    SCOPED_TRACE(succeeded_before);
    if (succeeded_before) {
      // Makes the last attempt look like a success while list_ranges still has no entry for the
      // list. The 24 hours that follow are its normal interval after a success.
      list().status.last_success = list().status.last_attempt;
      h.clock.advance(24h);
    }
    const auto jobs = e->due_list_downloads();
    ASSERT_EQ(jobs.size(), 1U);
    // With no cache the job carries no validators, and that is what makes a 304 an error here and
    // not a reason to ask again at once.
    EXPECT_FALSE(jobs[0].etag || jobs[0].last_modified);
    ASSERT_TRUE(e->handle_list_download(jobs[0], not_modified()));
    EXPECT_EQ(list().status.error, text);
    EXPECT_EQ(list().status.error_time, h.clock.wall());
    EXPECT_FALSE(list().status.unchanged);
    EXPECT_EQ(list().status.entries, 0U);
    h.clock.advance(3600s - 1ns);
    EXPECT_TRUE(due_ids().empty());
    h.clock.advance(1ns);
    EXPECT_EQ(due_ids().size(), 1U);
    // The due_ids call above handed out a job that is never answered. Without this the list would
    // still be out when the next round asks for its job.
    e->lists_updating.clear();
  }
  EXPECT_EQ(audits("list.update_failed").size(), 1U);  // the same error, audited once
}

TEST(DownloadIntervals, AfterASuccessTheIntervalCountsZeroAsOneHourAndCapsAt720) {
  struct Row {
    std::uint32_t hours;
    std::chrono::hours after;
  };
  // Pairs of the configured hours and the wait that must follow: 0 waits like 1, 720 is the
  // longest, and 1000 is brought down to it.
  for (const Row row : {Row{0, 1h}, Row{1, 1h}, Row{24, 24h}, Row{720, 720h}, Row{1000, 720h}}) {
    testing::EngineHarness h;
    auto e = h.start().value();
    auto& mb = e.state.lists.sources[*e.find_list("feodo")];
    mb.enabled = true;
    mb.interval_hours = row.hours;
    auto jobs = e.due_list_downloads();
    ASSERT_EQ(jobs.size(), 1U);
    ASSERT_TRUE(e.handle_list_download(jobs[0], ok(addresses(3))));
    // The wait counts from the success just handled. For 0 hours this is 3599 seconds after it,
    // and the second added below makes it 3600.
    h.clock.advance(row.after - 1s);
    EXPECT_TRUE(e.due_list_downloads().empty()) << row.hours;
    h.clock.advance(1s);
    EXPECT_EQ(e.due_list_downloads().size(), 1U) << row.hours;
  }
}

TEST_F(Downloads, AJobOutFor900SecondsNoLongerHoldsItsListBack) {
  ASSERT_EQ(due_ids().size(), 1U);
  h.clock.advance(899s);
  EXPECT_TRUE(due_ids().empty());
  // 899 and 1 make exactly 900 seconds, which is already enough. The list is then handed out again
  // although no answer ever came for the first job.
  h.clock.advance(1s);
  EXPECT_EQ(due_ids(), std::vector<std::string>{"mine"});
}

TEST_F(Downloads, ARequestWhileOutGivesASecondDownloadRightAfterTheFirst) {
  const auto first = e->due_list_downloads();
  ASSERT_EQ(first.size(), 1U);
  // A list that is out is skipped before its request is looked at, so the request is still there
  // when the job comes back. It then makes the list due at once, although its interval has just
  // begun.
  e->list_update_requests.insert("mine");
  EXPECT_TRUE(due_ids().empty()) << "the request waits while the job is out";
  ASSERT_TRUE(e->handle_list_download(first[0], ok(addresses(3))));
  EXPECT_EQ(due_ids(), std::vector<std::string>{"mine"});
  EXPECT_TRUE(e->list_update_requests.empty());
}

TEST_F(Downloads, ProfileHighOrKespDisabledHandsOutNothingAndKeepsRequests) {
  for (const bool high : {true, false}) {
    e->list_update_requests.insert("mine");
    if (high) {
      e->state.settings.profile = model::Profile::High;
    } else {
      e->state.settings.enabled = false;
    }
    // With the profile High or the engine disabled the function returns before it reads any list,
    // so the request is not used up and no attempt is noted.
    EXPECT_TRUE(due_ids().empty());
    EXPECT_TRUE(e->list_update_requests.contains("mine"));
    EXPECT_FALSE(list().status.last_attempt);
    // Both settings are put back in either round, whichever of them was changed.
    e->state.settings.profile.reset();
    e->state.settings.enabled = true;
    EXPECT_EQ(due_ids(), std::vector<std::string>{"mine"});
    EXPECT_FALSE(e->list_update_requests.contains("mine"));
    // The job handed out above stays unanswered, so the mark is taken away for the second round.
    e->lists_updating.clear();
  }
}

TEST_F(Downloads, TenIdenticalFailuresAreAuditedOnceWhileTheErrorTimeMoves) {
  for (int i = 0; i < 10; ++i) {
    download(download_failure("HTTP 503"));
    EXPECT_EQ(list().status.error_time, h.clock.wall());
    // A failed list is due again after an hour, so each round gets a real job. The time of the
    // error moves with each failure, while the audit log takes a new entry only when the text
    // changes, as with the 404 below.
    h.clock.advance(1h);
  }
  const auto entries = audits("list.update_failed");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].details["error"], "HTTP 503");
  download(download_failure("HTTP 404"));
  EXPECT_EQ(audits("list.update_failed").size(), 2U);
}

TEST_F(Downloads, AMissingKeySendsNothingAndStoresTheKeyMessageOnce) {
  // Switched off so that the empty results below speak for "malwarebazaar" alone.
  list().enabled = false;
  auto& mb = list("malwarebazaar");
  mb.enabled = true;
  const auto saves = h.faults->state_saves;
  EXPECT_TRUE(e->due_list_downloads().empty());
  const std::string message =
      "this source needs an abuse.ch Auth-Key (free at https://auth.abuse.ch/); set it with: "
      "kesp lists configure malwarebazaar --auth-key <key>";
  EXPECT_EQ(list("malwarebazaar").status.error, message);
  EXPECT_EQ(list("malwarebazaar").status.last_attempt, h.clock.wall());
  EXPECT_GT(h.faults->state_saves, saves);
  // No job went out, so the list is not marked as out. What keeps it from being due again right
  // away is the attempt time noted with the failure.
  EXPECT_FALSE(e->lists_updating.contains("malwarebazaar"));
  EXPECT_TRUE(e->due_list_downloads().empty());
  h.clock.advance(1h);
  // After an hour the list is due again and fails again for want of a key. The message is the
  // same, so the audit log still has one entry.
  EXPECT_TRUE(e->due_list_downloads().empty());
  const auto entries = audits("list.update_failed");
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].details["error"], message);

  list("malwarebazaar").auth_key = "secret";
  // The failure an hour earlier counted as an attempt, so the list with its new key has to wait
  // out another hour.
  h.clock.advance(1h);
  const auto jobs = e->due_list_downloads();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].auth_key, "secret");
}

TEST_F(Downloads, NotModifiedKeepsTheContentClearsTheErrorAndIsNotAudited) {
  download(ok(addresses(3), "\"v1\""));
  // A copy and not a reference, because the two answers that follow change the list's status.
  const model::ListStatus accepted = list().status;
  h.clock.advance(24h);
  // Puts an error in place, so that the 304 below has something to clear. The accepted content and
  // its validator stay through the failure.
  download(download_failure("HTTP 500"));
  h.clock.advance(1h);
  const auto updates = audits("list.update").size();
  const auto jobs = e->due_list_downloads();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].etag, "\"v1\"") << "the cache is loaded, so the request is conditional";
  ASSERT_TRUE(e->handle_list_download(jobs[0], not_modified()));
  const model::ListStatus& s = list().status;
  EXPECT_EQ(s.entries, accepted.entries);
  EXPECT_EQ(s.version, accepted.version);
  EXPECT_EQ(s.etag, accepted.etag);
  EXPECT_EQ(s.last_change, accepted.last_change);
  EXPECT_EQ(s.last_success, h.clock.wall());
  EXPECT_TRUE(s.unchanged);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.error_time);
  EXPECT_EQ(audits("list.update").size(), updates);
  EXPECT_TRUE(e->list_ranges.contains("mine"));
}

TEST_F(Downloads, AResultForARemovedDisabledOrReplacedListSavesNothing) {
  struct Row {
    const char* what;
    void (*change)(Engine&);
  };
  // Each change happens while the job is out. handle_list_download compares the list with the job
  // by id, enabled, url and key, and each row breaks one of these.
  const Row rows[] = {
      {"removed", [](Engine& en) { en.state.lists.sources.pop_back(); }},
      {"disabled", [](Engine& en) { en.state.lists.sources.back().enabled = false; }},
      {"moved", [](Engine& en) { en.state.lists.sources.back().url = "https://other.example/"; }},
      {"new key", [](Engine& en) { en.state.lists.sources.back().auth_key = "k2"; }},
  };
  for (const Row& row : rows) {
    testing::EngineHarness rig;
    auto en = rig.start().value();
    model::ListSource mine;
    mine.id = "mine";
    mine.name = "Mine";
    mine.url = std::string(kUrl);
    mine.enabled = true;
    en.state.lists.sources.push_back(mine);
    const auto jobs = en.due_list_downloads();
    ASSERT_EQ(jobs.size(), 1U);
    row.change(en);
    const auto saves = rig.faults->state_saves;
    // Taken after the change, so that equality below means the late result altered nothing in the
    // lists.
    const auto before = en.state.lists.sources;
    // A result that no longer fits its list is dropped and reported as success, not as an error.
    EXPECT_TRUE(en.handle_list_download(jobs[0], ok(addresses(3))));
    EXPECT_EQ(rig.faults->state_saves, saves) << row.what;
    EXPECT_EQ(en.state.lists.sources, before) << row.what;
    EXPECT_FALSE(en.list_ranges.contains("mine")) << row.what;
    // The mark is taken away before the list is compared with the job, so a dropped result does
    // not hold the list back.
    EXPECT_FALSE(en.lists_updating.contains("mine")) << row.what;
  }
}

TEST_F(Downloads, ValidatorsGoOutOnlyWhileTheCacheIsLoaded) {
  download(ok(addresses(3), "\"v1\"", "Tue, 01 Apr 2025 10:00:00 GMT"));
  h.clock.advance(24h);
  // The status keeps its etag and last_modified; just the content is gone. The job must then go
  // without them, or the server could answer that nothing changed while nothing is in force.
  e->list_ranges.erase("mine");  // e.g. the cache file could not be read at start
  const auto jobs = e->due_list_downloads();
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_FALSE(jobs[0].etag);
  EXPECT_FALSE(jobs[0].last_modified);
}

TEST_F(Downloads, NotModifiedWithoutACacheEntryDropsTheValidatorsAndDownloadsAgainAtOnce) {
  download(ok(addresses(3), "\"v1\"", "Tue, 01 Apr 2025 10:00:00 GMT"));
  h.clock.advance(24h);
  const auto jobs = e->due_list_downloads();
  ASSERT_EQ(jobs.size(), 1U);
  e->list_ranges.erase("mine");  // lost while the job was out
  ASSERT_TRUE(e->handle_list_download(jobs[0], not_modified()));
  // The job had gone out with validators, so the 304 is no failure: they are dropped and a request
  // is noted. That request makes the list due below without the clock moving.
  EXPECT_FALSE(list().status.etag);
  EXPECT_FALSE(list().status.last_modified);
  const auto again = e->due_list_downloads();
  ASSERT_EQ(again.size(), 1U);
  EXPECT_FALSE(again[0].etag);
  ASSERT_TRUE(e->handle_list_download(again[0], ok(addresses(4), "\"v2\"")));
  EXPECT_EQ(list().status.entries, 4U);
  EXPECT_TRUE(e->list_ranges.contains("mine"));
}

TEST_F(Downloads, AFailedCacheWriteClearsTheValidators) {
  // Replaced before the first download, so this content never reaches a store.
  e->list_store = std::make_unique<FailingListStore>();
  download(ok(addresses(3), "\"v1\"", "Tue, 01 Apr 2025 10:00:00 GMT"));
  const model::ListStatus& s = list().status;
  EXPECT_EQ(s.error, "cannot write the cache: I/O error: disk full");
  EXPECT_FALSE(s.etag);
  EXPECT_FALSE(s.last_modified);
  EXPECT_EQ(s.version, "\"v1\"");
  // The 3 entries are counted although they could not be stored. With the validators cleared, the
  // next job asks for the list in full, while the version is kept for information and is not sent.
  EXPECT_EQ(s.entries, 3U);
}

TEST_F(Downloads, ContentRefusedOnlyForShrinkingIsTakenWhenTheSameVersionComesADayLater) {
  download(ok(addresses(200), "\"big\""));
  ASSERT_EQ(list().status.entries, 200U);
  const std::string shrunk_text = "implausible: shrank from 200 to 50 entries (more than 50 %)";
  // Moves on an hour and asks for a download, since the list's own interval would not make it due
  // that soon.
  auto refresh = [&] {
    h.clock.advance(1h);
    e->list_update_requests.insert("mine");
  };

  refresh();
  // From 200 entries to 50 is a loss of 75 percent, over the limit of 50 named in the message.
  download(ok(addresses(50), "\"small\""));
  EXPECT_EQ(list().status.error, shrunk_text);
  refresh();  // another version starts the wait anew
  download(ok(addresses(50), "\"other\""));
  EXPECT_EQ(list().status.error, shrunk_text);
  // The time of the first refusal of this version, from which the day of waiting is counted.
  const time::Timestamp first = h.clock.wall();
  // Hourly repeats of the same version up to 22 hours after the first refusal. They must not start
  // the wait anew, or a list fetched every hour would never be taken.
  for (int i = 0; i < 22; ++i) {
    refresh();
    download(ok(addresses(50), "\"other\""));
    EXPECT_EQ(list().status.entries, 200U) << i;
  }
  // Set from the first refusal and not advanced from the last attempt, so that the limit is met
  // exactly: one nanosecond under 24 hours is refused, 24 hours is taken.
  h.clock.set(first.plus(24h - 1ns));
  e->list_update_requests.insert("mine");
  download(ok(addresses(50), "\"other\""));
  EXPECT_EQ(list().status.entries, 200U);
  h.clock.set(first.plus(24h));
  e->list_update_requests.insert("mine");
  download(ok(addresses(50), "\"other\""));
  EXPECT_EQ(list().status.entries, 50U);
  EXPECT_FALSE(list().status.error);
  EXPECT_EQ(list().status.version, "\"other\"");
  // Taking the content also ends the wait, so a later shrinking begins one of its own.
  EXPECT_TRUE(e->list_shrink_refusals.empty());
}

TEST_F(Downloads, AFailedSaveTakesTheShrinkWaitBackWithTheState) {
  download(ok(addresses(200), "\"big\""));
  // Stays right through the test, as no list is added or removed; the updates below are applied
  // directly, without jobs.
  const std::size_t index = *e->find_list("mine");
  // A refusal whose save fails is not remembered...
  e->begin_writes();
  e->apply_list_update(index, addresses(50), "\"small\"", std::nullopt);
  EXPECT_TRUE(e->list_shrink_refusals.contains("mine"));
  h.faults->save_state = true;
  (void)e->save_state();  // as lists.update does; the group saves at its end
  // The group's save fails here, and the state and the refusal noted within the group both go back
  // to what they were at begin_writes.
  EXPECT_FALSE(e->end_writes());
  EXPECT_FALSE(e->list_shrink_refusals.contains("mine"));
  // ...and content taken in a group that fails leaves the wait as it was.
  h.faults->save_state = false;
  // Refused again, this time outside a group and with a save that works, so this refusal is
  // remembered and the 24 hours run from here.
  e->apply_list_update(index, addresses(50), "\"small\"", std::nullopt);
  ASSERT_TRUE(e->save_state());
  h.clock.advance(24h);
  e->begin_writes();
  e->apply_list_update(index, addresses(50), "\"small\"", std::nullopt);
  // Within the group the content counts as taken, since the day has passed. The failed save below
  // takes back both the content and the end of the wait.
  EXPECT_EQ(list().status.entries, 50U);
  h.faults->save_state = true;
  (void)e->save_state();  // as lists.update does; the group saves at its end
  EXPECT_FALSE(e->end_writes());
  EXPECT_EQ(list().status.entries, 200U);
  ASSERT_TRUE(e->list_shrink_refusals.contains("mine"));
  h.faults->save_state = false;
  // The clock has not moved, so this works only because the refusal is still there with its first
  // time; a wait begun anew would refuse the 50 entries.
  e->apply_list_update(index, addresses(50), "\"small\"", std::nullopt);
  EXPECT_EQ(list().status.entries, 50U);
}

TEST_F(Downloads, ARefusalForAnotherReasonIsNeverTakenLater) {
  download(ok(addresses(200), "\"big\""));
  std::string malformed;
  // 60 bad lines against 50 good ones. The 50 good ones alone would also be a shrink from 200, but
  // the refusal must name the bad lines.
  for (int i = 0; i < 60; ++i) malformed += "not-an-address\n";
  malformed += addresses(50);
  for (int day = 0; day < 3; ++day) {
    // 25 hours are more than the day after which a shrunk list is taken, and the version stays the
    // same. Were this refusal treated like one for shrinking, the second round would take the
    // content.
    h.clock.advance(25h);
    download(ok(malformed, "\"bad\""));
    EXPECT_EQ(list().status.entries, 200U);
    EXPECT_TRUE(list().status.error->starts_with("malformed:")) << *list().status.error;
  }
}

}  // namespace
}  // namespace kesp::core::engine
