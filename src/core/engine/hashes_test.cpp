// Hash matching in the engine: which paths wait for a hash check, the batches handed out, storing
// answers, and how matches begin, stay and end.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/api/hash_records.hpp"
#include "core/audit/audit_log.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/crypto/sha256.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/testing/engine_harness.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/lists/list_parse.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {
namespace {

using lists::HashResult;
using namespace std::chrono_literals;

constexpr const char* kHashedApp = "C:\\Tools\\a.exe";
constexpr const char* kOther = "C:\\Tools\\b.exe";

// Stable and distinct made-up hashes, one for each number; hex is the text form and bytes the
// parsed form of the same value.
std::string hex(int n) { return crypto::sha256_hex("file " + std::to_string(n)); }
Sha256 bytes(int n) { return *lists::parse_sha256(hex(n)); }

// What the hashing thread reports for a file it could read: size, time and hash, and no error.
HashResult hashed(std::string path, std::string sha256, std::uint64_t size = 100) {
  return HashResult{std::move(path), size, time::Timestamp::from_unix(1'700'000'000),
                    std::move(sha256), std::nullopt};
}

model::FileHash record(std::string path, std::uint64_t size = 0) {
  model::FileHash r;
  r.path = std::move(path);
  r.size = size;
  return r;
}

// The opposite case, an error with no size, time or hash.
HashResult hash_failure(std::string path, std::string error) {
  return HashResult{std::move(path), std::nullopt, std::nullopt, std::nullopt, std::move(error)};
}

struct Hashes : ::testing::Test {
  void SetUp() override { start(); }

  // A fresh engine over fresh ports with one enabled hash list holding hex(1).
  void start() {
    // The old engine goes before the harness is replaced, because it works on what the harness
    // holds.
    e.reset();
    h = testing::EngineHarness{};
    auto started = h.start();
    ASSERT_TRUE(started.has_value());
    e.emplace(std::move(*started));
    model::ListSource bad;
    bad.id = "bad";
    bad.name = "Bad Files";
    bad.url = "https://example.org/bad";
    bad.kind = model::ListKind::Hash;
    bad.enabled = true;
    // A source and its loaded hashes are separate: this entry says the list exists and is enabled,
    // while list_hashes holds the contents under the same id.
    e->state.lists.sources.push_back(bad);
    e->list_hashes["bad"].emplace(bytes(1), 1);
  }

  // A failed query comes back as an empty list, so a test that expects entries fails on the count.
  std::vector<audit::AuditEntry> audits(std::string_view action) {
    audit::AuditQuery q;
    q.limit = 10000;
    q.action = std::string(action);
    auto found = h.audit_log.query(q);
    return found ? *found : std::vector<audit::AuditEntry>{};
  }
  std::size_t hash_alerts() const {
    return static_cast<std::size_t>(
        std::count_if(e->alerts.begin(), e->alerts.end(),
                      [](const model::Alert& a) { return a.kind == model::AlertKind::HashMatch; }));
  }
  std::vector<std::string> firewall_names() {
    std::vector<std::string> out;
    const auto rules = e->deps.backend->list_rules();
    EXPECT_TRUE(rules.has_value());
    if (!rules) return out;
    // Narrowed to the rules made for hash matches and sorted, so "in" comes before "out" and two
    // calls can be compared.
    for (const auto& r : *rules)
      if (r.name.starts_with("kesp: malware")) out.push_back(r.name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Stores a batch and expects the save to succeed.
  void feed(std::vector<HashResult> batch) {
    ASSERT_TRUE(e->handle_hash_results(std::move(batch)).has_value());
  }

  // Declared before the engine so that it is destroyed after it.
  testing::EngineHarness h;
  std::optional<Engine> e;
};

TEST_F(Hashes, NothingIsQueuedWithoutAnEnabledHashListThatHasEntries) {
  model::ManagedRule rule;
  rule.spec.program = kHashedApp;
  e->state.rules.push_back(rule);
  // Four ways to have no usable entries: the list is off, it is empty, its contents are missing,
  // or it is of another kind.
  const std::vector<std::function<void(Engine&)>> without = {
      [](Engine& en) { en.state.lists.sources.back().enabled = false; },
      [](Engine& en) { en.list_hashes["bad"].clear(); },
      [](Engine& en) { en.list_hashes.erase("bad"); },
      [](Engine& en) { en.state.lists.sources.back().kind = model::ListKind::Ip; },
  };
  for (std::size_t i = 0; i < without.size(); ++i) {
    // A fresh engine for each case, so one change does not carry into the next. The rule has to be
    // added again because it goes with the old engine.
    start();
    e->state.rules.push_back(rule);
    without[i](*e);
    // Cleared so that a value afterwards can come only from the call below.
    e->last_hash_rescan.reset();
    e->queue_hash_rescan();
    // Queueing a single path is refused on the same grounds as the rescan.
    e->queue_hash_path(kOther);
    EXPECT_TRUE(e->hash_queue.empty()) << i;
    EXPECT_TRUE(e->last_hash_rescan.has_value()) << i;  // noted all the same
  }
}

TEST_F(Hashes, AFullRescanQueuesEveryKnownProgramOnce) {
  auto rule = [](std::string program, model::Action action, bool enabled) {
    model::ManagedRule r;
    r.spec.program = std::move(program);
    r.spec.action = action;
    r.spec.enabled = enabled;
    return r;
  };
  // Of these four only the first is queued: the others block, are switched off, or name a variable
  // that is not set.
  e->state.rules = {rule("C:\\allowed.exe", model::Action::Allow, true),
                    rule("C:\\blocked.exe", model::Action::Block, true),
                    rule("C:\\off.exe", model::Action::Allow, false),
                    rule("%NO_SUCH_VARIABLE_SET%\\x.exe", model::Action::Allow, true)};
  model::ManagedRule no_program;
  e->state.rules.push_back(no_program);
  model::DerivedRule derived;
  derived.program = "C:\\derived.exe";
  e->state.derived.push_back(derived);
  e->state.lists.file_hashes["c:\\hashed.exe"] = record("C:\\hashed.exe");
  e->state.lists.file_hashes["c:\\allowed.exe"] = record("C:\\Allowed.exe");
  e->state.lists.hash_matches.push_back(model::HashMatch{"C:\\matched.exe", hex(1), {"bad"}, {}});
  e->queue_hash_rescan();
  // The two spellings of allowed.exe both stay, since the queue compares plain text and not
  // program keys. The rule without a program adds nothing.
  EXPECT_EQ(e->hash_queue, (std::set<std::string, std::less<>>{"C:\\Allowed.exe", "C:\\allowed.exe",
                                                               "C:\\derived.exe", "C:\\hashed.exe",
                                                               "C:\\matched.exe"}));
}

TEST_F(Hashes, TheQueueStopsAt5000AndBatchesTake64SmallestFirst) {
  // Fills all but one of the 5000 places. The rescan then has room for z1.exe and drops z2.exe.
  for (int i = 0; i < 4999; ++i) e->queue_hash_path(text::format("C:\\q\\{:05}.exe", i));
  model::DerivedRule d;
  for (const char* p : {"C:\\z1.exe", "C:\\z2.exe"}) {
    d.program = p;
    e->state.derived.push_back(d);
  }
  e->queue_hash_rescan();
  EXPECT_EQ(e->hash_queue.size(), 5000U);
  EXPECT_TRUE(e->hash_queue.contains("C:\\z1.exe"));
  EXPECT_FALSE(e->hash_queue.contains("C:\\z2.exe"));
  e->queue_hash_path("C:\\later.exe");
  EXPECT_FALSE(e->hash_queue.contains("C:\\later.exe"));

  // The path is spelled with a capital Q, while the queued one has a small q; the key is what
  // joins them.
  e->state.lists.file_hashes[path::program_key("C:\\q\\00001.exe")] = record("C:\\Q\\00001.exe", 7);
  // The five-digit numbers make text order equal to number order, so the batch runs from 00000 to
  // 00063.
  const auto batch = e->due_hash_jobs();
  ASSERT_EQ(batch.size(), 64U);
  EXPECT_EQ(batch.front().path, "C:\\q\\00000.exe");
  EXPECT_EQ(batch.back().path, "C:\\q\\00063.exe");
  EXPECT_FALSE(batch[0].previous.has_value());
  ASSERT_TRUE(batch[1].previous.has_value());  // found by program key
  EXPECT_EQ(batch[1].previous->size, 7U);
  EXPECT_EQ(e->hash_queue.size(), 5000U - 64U);
  // The batch has freed 64 places, so the path refused above is now accepted.
  e->queue_hash_path("C:\\later.exe");
  EXPECT_TRUE(e->hash_queue.contains("C:\\later.exe"));

  e->hash_queue.clear();
  EXPECT_TRUE(e->due_hash_jobs().empty());
}

TEST_F(Hashes, TheTickRescansAtFirstAndThenEveryInterval) {
  model::DerivedRule d;
  d.program = kHashedApp;
  e->state.derived.push_back(d);
  e->state.settings.rescan_interval_secs = 600;
  (void)e->tick();
  EXPECT_TRUE(e->hash_queue.contains(kHashedApp));
  // Emptied by hand, so a path found later can come only from a new rescan.
  e->hash_queue.clear();
  // Ten steps of 59 seconds make 590, still short of the 600 second interval. The 10 seconds after
  // the loop reach it exactly.
  for (int i = 0; i < 10; ++i) {
    h.clock.advance(59s);
    (void)e->tick();
  }
  EXPECT_TRUE(e->hash_queue.empty());
  h.clock.advance(10s);
  (void)e->tick();
  EXPECT_TRUE(e->hash_queue.contains(kHashedApp));
}

TEST_F(Hashes, AListedFileIsMatchedOnceAndBlockedCompletely) {
  api::Notification note;
  // Another spelling of kHashedApp, to show that pending notifications are dropped by program key
  // and not by text.
  note.program = "c:/tools/A.EXE";
  e->push_notification(note);
  note.program = kOther;
  e->push_notification(note);

  // One listed hash in upper case and one that is on no list, so a single match is expected from
  // two stored records.
  feed({hashed(kHashedApp, text::ascii_upper(hex(1))), hashed(kOther, hex(2))});
  const api::HashesView view = e->hashes_view();
  ASSERT_EQ(view.matches.size(), 1U);
  const model::HashMatch match = view.matches[0];
  EXPECT_EQ(match.path, kHashedApp);
  EXPECT_EQ(match.sha256, hex(1));  // stored in lower case
  EXPECT_EQ(match.lists, std::vector<std::string>{"bad"});
  EXPECT_EQ(match.found_at, h.clock.wall());
  EXPECT_EQ(view.checked_files, 2U);
  EXPECT_EQ(view.hashes, 1U);

  const auto matched = audits("hash.match");
  ASSERT_EQ(matched.size(), 1U);
  EXPECT_EQ(matched[0].object.id, hex(1));
  EXPECT_EQ(json::dump(matched[0].details), R"({"program":"C:\\Tools\\a.exe","lists":["bad"]})");
  EXPECT_EQ(matched[0].client, model::ClientRef::service());
  EXPECT_EQ(matched[0].reason, "hash check");
  ASSERT_EQ(hash_alerts(), 1U);
  EXPECT_EQ(e->alerts.back().message,
            "C:\\Tools\\a.exe is on the malware hash list Bad Files (SHA-256 " + hex(1) +
                "); it has been blocked completely. If this is a false positive, add an exception "
                "for exactly this file: kesp hashes allow " +
                hex(1));
  // Blocked completely means one firewall rule for each direction.
  const auto names = firewall_names();
  ASSERT_EQ(names.size(), 2U);
  EXPECT_TRUE(names[0].starts_with("kesp: malware a.exe in [")) << names[0];
  EXPECT_TRUE(names[1].starts_with("kesp: malware a.exe out [")) << names[1];
  // The notification of the matched program is gone, while that of the other one still waits.
  ASSERT_EQ(e->notifications.pending.size(), 1U);
  EXPECT_EQ(e->notifications.pending[0].program, kOther);
  // Saved with the match.
  EXPECT_EQ(h.store.load_state()->lists.hash_matches, view.matches);

  // Found again later: nothing new.
  h.clock.advance(3600s);
  feed({hashed(kHashedApp, hex(1))});
  // An hour has passed, so equality with the first match also shows that found_at was not moved
  // forward.
  EXPECT_EQ(e->state.lists.hash_matches, std::vector<model::HashMatch>{match});
  EXPECT_EQ(audits("hash.match").size(), 1U);
  EXPECT_EQ(hash_alerts(), 1U);
  EXPECT_EQ(firewall_names(), names);
}

TEST_F(Hashes, AMatchEndsWithItsReasonOrStays) {
  e->list_hashes["bad"].emplace(bytes(3), 1);
  struct Row {
    const char* what;
    // Applied after the match exists and before the next pass, to alter the lists, exceptions or
    // records in between.
    std::function<void(Engine&)> change;
    // The next answer for the file. Without one, the pass runs on the records already stored.
    std::optional<HashResult> next;
    const char* reason;  // nullptr: the match stays
  };
  // The two "unreadable" rows carry the same error and differ in the list alone: while hex(1) is
  // listed the match stays, and once it is dropped the match ends as "file removed".
  const std::vector<Row> rows = {
      {"list dropped it", [](Engine& en) { en.list_hashes["bad"].erase(bytes(1)); },
       hashed(kHashedApp, hex(1)), "no longer listed"},
      {"list disabled", [](Engine& en) { en.state.lists.sources.back().enabled = false; },
       std::nullopt, "no longer listed"},
      {"other content", [](Engine&) {}, hashed(kHashedApp, hex(2)), "file changed"},
      {"deleted", [](Engine&) {}, hash_failure(kHashedApp, "file not found"), "file removed"},
      {"record gone", [](Engine& en) { en.state.lists.file_hashes.clear(); }, std::nullopt,
       "file removed"},
      {"unreadable", [](Engine&) {},
       hash_failure(kHashedApp, "cannot read the file: Permission denied"), nullptr},
      {"unreadable, dropped", [](Engine& en) { en.list_hashes["bad"].erase(bytes(1)); },
       hash_failure(kHashedApp, "cannot read the file: Permission denied"), "file removed"},
      {"too large", [](Engine&) {}, hash_failure(kHashedApp, "larger than 256 MB; not checked"),
       nullptr},
      {"excepted",
       [](Engine& en) {
         // Written in upper case to show that exceptions are compared as parsed hashes.
         en.state.lists.hash_exceptions.push_back(
             model::HashException{text::ascii_upper(hex(1)), std::nullopt, {}, {}});
       },
       std::nullopt, "exception"},
  };
  for (const Row& row : rows) {
    // Each row begins with a new engine, an empty audit log and one match, which lets the checks
    // below count from zero.
    start();
    e->list_hashes["bad"].emplace(bytes(3), 1);
    feed({hashed(kHashedApp, hex(1))});
    ASSERT_EQ(e->state.lists.hash_matches.size(), 1U) << row.what;
    const model::HashMatch before = e->state.lists.hash_matches[0];
    // Moves the clock so that a match wrongly found anew would differ from the earlier one in
    // found_at.
    h.clock.advance(60s);
    row.change(*e);
    if (row.next) {
      feed({*row.next});
    } else {
      e->rematch_hashes();
    }
    const auto unblocked = audits("hash.unblock");
    if (row.reason == nullptr) {
      // Compares the whole match, so path, hash, lists and time must have survived.
      EXPECT_EQ(e->state.lists.hash_matches, std::vector<model::HashMatch>{before}) << row.what;
      EXPECT_TRUE(unblocked.empty()) << row.what;
      EXPECT_EQ(firewall_names().size(), 2U) << row.what;
      continue;
    }
    EXPECT_TRUE(e->state.lists.hash_matches.empty()) << row.what;
    ASSERT_EQ(unblocked.size(), 1U) << row.what;
    EXPECT_EQ(unblocked[0].object.id, hex(1)) << row.what;
    // The details are compared as written JSON, which also fixes the order of the two fields.
    EXPECT_EQ(json::dump(unblocked[0].details),
              std::string(R"({"program":"C:\\Tools\\a.exe","reason":")") + row.reason + "\"}")
        << row.what;
    // The rules must go together with the match, within the same pass or save.
    EXPECT_TRUE(firewall_names().empty()) << row.what;
  }
}

TEST_F(Hashes, ANewHashOfAMatchedFileOnTheListKeepsItBlockedFromNow) {
  // Puts the second hash on the list too, so the file goes from one listed content to another.
  e->list_hashes["bad"].emplace(bytes(3), 1);
  feed({hashed(kHashedApp, hex(1))});
  h.clock.advance(60s);
  feed({hashed(kHashedApp, hex(3))});
  ASSERT_EQ(e->state.lists.hash_matches.size(), 1U);
  EXPECT_EQ(e->state.lists.hash_matches[0].sha256, hex(3));
  // New content starts a new time, though the match itself continues.
  EXPECT_EQ(e->state.lists.hash_matches[0].found_at, h.clock.wall());
  EXPECT_TRUE(audits("hash.unblock").empty());
  // Still the entry from the first match: a changed hash on a matched file is not logged as a new
  // match.
  EXPECT_EQ(audits("hash.match").size(), 1U);
  EXPECT_EQ(firewall_names().size(), 2U);
}

TEST_F(Hashes, TwoSpellingsOfOnePathShareARecord) {
  // Both paths have the same program key. The later result replaces the earlier, so its spelling
  // and its listed hash are what remain.
  feed({hashed("C:\\Tools\\A.exe", hex(2)), hashed("c:/tools/a.exe", hex(1))});
  ASSERT_EQ(e->state.lists.file_hashes.size(), 1U);
  EXPECT_EQ(e->state.lists.file_hashes.begin()->second.path, "c:/tools/a.exe");
  EXPECT_EQ(e->state.lists.hash_matches.size(), 1U);
}

TEST_F(Hashes, AnEmptyBatchSavesNothing) {
  // Counted beforehand because starting the engine may save as well.
  const std::size_t saves = h.faults->state_saves;
  EXPECT_TRUE(e->handle_hash_results({}).has_value());
  EXPECT_EQ(h.faults->state_saves, saves);
}

TEST_F(Hashes, AFailedSaveIsTheBatchsError) {
  // Makes the next save fail.
  h.faults->save_state = true;
  const auto st = e->handle_hash_results({hashed(kHashedApp, hex(1))});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message, "I/O error: injected save_state");
  EXPECT_EQ(e->state.lists.hash_matches.size(), 1U);  // kept, saved by a later tick
  EXPECT_TRUE(e->state_unsaved());
}

TEST_F(Hashes, RecordsArePrunedOldestFirstButNeverAMatchedOne) {
  for (int i = 0; i < 10'000; ++i) {
    model::FileHash r;
    r.path = text::format("C:\\p\\{:05}.exe", i);
    // Gives each record its own time, one second apart, with number 00000 the oldest.
    r.checked_at = h.clock.wall().plus_seconds(10 + i);
    e->state.lists.file_hashes[path::program_key(r.path)] = r;
  }
  // Well past the newest of those times, about 10,009 seconds ahead, so the result fed next is the
  // youngest record.
  h.clock.advance(100'000s);
  // Makes 10,001 records, one too many, so just 00000 has to go.
  feed({hashed(kHashedApp, hex(2))});
  EXPECT_EQ(e->state.lists.file_hashes.size(), 10'000U);
  EXPECT_FALSE(e->state.lists.file_hashes.contains(path::program_key("C:\\p\\00000.exe")));
  EXPECT_TRUE(e->state.lists.file_hashes.contains(path::program_key("C:\\p\\00001.exe")));

  // Equal times go in key order; a matched program's record stays even when it is the oldest.
  auto& records = e->state.lists.file_hashes;
  // Equal ages leave the key as the only thing that decides the order.
  for (auto& [key, r] : records) r.checked_at = h.clock.wall().plus_seconds(-5);
  // Gives 00001 a listed hash, which the pass below turns into a match.
  records[path::program_key("C:\\p\\00001.exe")].sha256 = hex(1);
  e->rematch_hashes();
  ASSERT_EQ(e->state.lists.hash_matches.size(), 1U);
  // Now the oldest record by 45 seconds, and first in line if matched programs were not held back.
  records[path::program_key("C:\\p\\00001.exe")].checked_at = h.clock.wall().plus_seconds(-50);
  // Two more make 10,002, so two must go. With 00001 passed over, these are 00002 and 00003, the
  // next in key order.
  feed({hashed(kOther, hex(2)), hashed("C:\\Tools\\c.exe", hex(2))});
  EXPECT_EQ(records.size(), 10'000U);
  EXPECT_TRUE(records.contains(path::program_key("C:\\p\\00001.exe")));
  EXPECT_FALSE(records.contains(path::program_key("C:\\p\\00002.exe")));
  EXPECT_FALSE(records.contains(path::program_key("C:\\p\\00003.exe")));
  EXPECT_TRUE(records.contains(path::program_key("C:\\p\\00004.exe")));
  EXPECT_EQ(e->state.lists.hash_matches.size(), 1U);
  // Losing its record would have ended the match as "file removed" and left an entry here.
  EXPECT_TRUE(audits("hash.unblock").empty());
}

}  // namespace
}  // namespace kesp::core::engine
