// The hash-list methods through the dispatcher: their replies, refusals and audit entries, that
// an exception releases exactly its matches, and that a failed save takes the whole call back.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api/hash_records.hpp"
#include "core/api/params.hpp"
#include "core/crypto/sha256.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;
using testing::error_details_of;

// Two paths for what the tests treat as one file: SetUp reports the same hash for both, so a
// single hash has two matches.
constexpr const char* kApp = "C:\\Tools\\a.exe";
constexpr const char* kCopy = "D:\\Backup\\a.exe";

// A real SHA-256 in 64 hexadecimal digits, the same on each run and different for each number the
// tests use.
std::string hex(int n) { return crypto::sha256_hex("file " + std::to_string(n)); }

// The second and third fields are fixed, so results differ by path and hash alone.
lists::HashResult hashed(std::string path, std::string sha256) {
  return lists::HashResult{std::move(path), 100, time::Timestamp::from_unix(1'700'000'000),
                           std::move(sha256), std::nullopt};
}

// Each test begins with a CLI client, one hash list holding hex(1) and hex(2), and two files that
// match hex(1). The order matters: the list needs its content before the results arrive, because
// the matches are made against it. hex(2) is listed but has no match, and hex(3) and above are not
// listed.
struct HashMethods : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(f.start());
    ASSERT_FALSE(f.hello(ClientKind::Cli).error);
    ok("lists.add", R"({"name":"Bad Files","url":"https://example.org/bad","kind":"hash"})");
    // The id is the list's name in lower case with a hyphen for the space. The "\\n" reaches the
    // JSON as an escaped line break, so the content is two lines with a hash on each.
    ok("lists.update", R"({"id":"bad-files","content":")" + hex(1) + "\\n" + hex(2) + R"("})");
    ASSERT_TRUE(f.engine->handle_hash_results({hashed(kApp, hex(1)), hashed(kCopy, hex(1))}));
    ASSERT_EQ(f.engine->state.lists.hash_matches.size(), 2U);
  }

  // Uses EXPECT because googletest's ASSERT macros return without a value and so need a void
  // function. After a failure the caller gets a null value and the test runs on.
  json::Value ok(std::string_view method, const std::string& params = {}) {
    auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << " " << params << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }
  // Oldest first (the log answers newest first, entries of one time in the order written).
  std::vector<audit::AuditEntry> entries() {
    auto all = f.audit_entries();
    // The sort has to be stable: entries of one time compare equal, and the tests rely on the
    // order in which they were written.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    return all;
  }
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& entry : entries()) out.push_back(entry.action);
    return out;
  }
  // Counts by name prefix in the firewall itself, not in the engine's state. A match has two rules
  // there, so the two matches from SetUp give 4.
  std::size_t malware_rules() {
    const auto rules = f.firewall->rules();
    return static_cast<std::size_t>(std::count_if(rules.begin(), rules.end(), [](const auto& r) {
      return r.name.starts_with("kesp: malware");
    }));
  }

  DispatchFixture f;
};

TEST_F(HashMethods, ListShowsMatchesExceptionsAndCounts) {
  // Put straight into the queue, so one file is waiting, which the reply shows as "pending":1.
  f.engine->hash_queue.insert("C:\\waiting.exe");
  const json::Value v = ok("hashes.list");
  EXPECT_EQ(json::dump(v), R"({"matches":[{"path":"C:\\Tools\\a.exe","sha256":")" + hex(1) +
                               R"(","lists":["bad-files"],"found_at":"2025-03-01T12:00:00Z"},)"
                               R"({"path":"D:\\Backup\\a.exe","sha256":")" +
                               hex(1) +
                               R"(","lists":["bad-files"],"found_at":"2025-03-01T12:00:00Z"}],)"
                               R"("exceptions":[],"checked_files":2,"pending":1,"hashes":2})");
  EXPECT_EQ(malware_rules(), 4U);
}

TEST_F(HashMethods, AllowReleasesEveryMatchOfTheHashOnce) {
  // The entries from SetUp are skipped by this count, so the comparison below sees just what the
  // call wrote.
  const std::size_t before = f.audit_entries().size();
  const json::Value r =
      ok("hashes.allow", R"({"sha256":")" + text::ascii_upper(hex(1)) + R"(","reason":"mine"})");
  EXPECT_EQ(json::dump(r), R"({"removed_matches":2})");
  EXPECT_TRUE(f.engine->state.lists.hash_matches.empty());
  EXPECT_EQ(malware_rules(), 0U);
  const auto all = actions();
  // The exception is logged first, then one release for each of the two matches, then a single
  // apply for the firewall change.
  EXPECT_EQ(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
      (std::vector<std::string>{"hash.allow", "hash.unblock", "hash.unblock", "lists.apply"}));
  const auto written = entries();
  const auto allow = std::find_if(written.begin(), written.end(),
                                  [](const auto& e) { return e.action == "hash.allow"; });
  ASSERT_NE(allow, written.end());
  EXPECT_EQ(allow->object.id, hex(1));
  EXPECT_EQ(allow->reason, "mine");
  EXPECT_EQ(json::dump(allow->details), R"({"reason":"mine"})");
  const auto unblock = std::find_if(written.begin(), written.end(),
                                    [](const auto& e) { return e.action == "hash.unblock"; });
  EXPECT_EQ(json::dump(unblock->details), R"({"program":"C:\\Tools\\a.exe","reason":"exception"})");

  const json::Value listed = ok("hashes.list");
  const auto& exception = listed["exceptions"].at(0);
  EXPECT_EQ(exception["sha256"], hex(1));  // lower case
  EXPECT_EQ(exception["reason"], "mine");
  EXPECT_EQ(exception["created_by"]["kind"], "cli");
  EXPECT_EQ(exception["created_by"]["name"], "tester");

  // Again: nothing to do, nothing written.
  const std::size_t saves = f.saves->saves;
  const std::size_t audits = f.audit_entries().size();
  EXPECT_EQ(json::dump(ok("hashes.allow", R"({"sha256":")" + hex(1) + R"("})")),
            R"({"removed_matches":0})");
  EXPECT_EQ(f.saves->saves, saves);
  EXPECT_EQ(f.audit_entries().size(), audits);
  EXPECT_EQ(f.engine->state.lists.hash_exceptions.size(), 1U);
}

TEST_F(HashMethods, AnExceptionKeepsTheReasonOfTheRecordElseOfTheCall) {
  // The array form carries the record's reason only; the call has none then.
  ok("hashes.allow", R"([")" + hex(2) + R"(","kept"])");
  ok("hashes.allow", R"({"sha256":")" + hex(3) + R"("})");
  const auto& exceptions = f.engine->state.lists.hash_exceptions;
  ASSERT_EQ(exceptions.size(), 2U);
  EXPECT_EQ(exceptions[0].reason, "kept");
  EXPECT_EQ(exceptions[1].reason, std::nullopt);
  const auto written = entries();
  ASSERT_GE(written.size(), 2U);
  // entries() is oldest first, so the last two belong to the two calls above, in that order.
  const auto& second = written.back();
  const auto& first = written[written.size() - 2];
  EXPECT_EQ(json::dump(first.details), R"({"reason":"kept"})");
  // The entry's own reason is unset for the array form, since a call's reason is read from an
  // object member only; the record's reason is still found in the details.
  EXPECT_EQ(first.reason, std::nullopt);
  // A missing reason is written as null, not left out.
  EXPECT_EQ(json::dump(second.details), R"({"reason":null})");
  EXPECT_EQ(second.reason, std::nullopt);
}

TEST_F(HashMethods, DisallowRemovesTheExceptionAndMatchesAgain) {
  // Removing an exception that does not exist is a normal reply with false, not an error.
  EXPECT_EQ(json::dump(ok("hashes.disallow", R"({"sha256":")" + hex(1) + R"("})")),
            R"({"deleted":false})");
  ok("hashes.allow", R"({"sha256":")" + hex(1) + R"("})");
  EXPECT_EQ(malware_rules(), 0U);
  const std::size_t before = f.audit_entries().size();
  EXPECT_EQ(json::dump(ok("hashes.disallow",
                          R"({"sha256":")" + text::ascii_upper(hex(1)) + R"(","reason":"oops"})")),
            R"({"deleted":true})");
  EXPECT_TRUE(f.engine->state.lists.hash_exceptions.empty());
  // No new hash results were handed in since the exception was made, so the matches come back from
  // what the engine already knew about the two files.
  EXPECT_EQ(f.engine->state.lists.hash_matches.size(), 2U);
  EXPECT_EQ(malware_rules(), 4U);
  const auto all = actions();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"hash.disallow", "hash.match", "hash.match", "lists.apply"}));
  // The index before is the first entry written by the disallow call, which is hash.disallow.
  EXPECT_EQ(entries().at(before).reason, "oops");
}

TEST_F(HashMethods, Refusals) {
  struct Row {
    const char* method;
    std::string params;
    const char* message;
  };
  // The second row is one digit too long at 65, and the third has the right length but a letter
  // that is no hexadecimal digit.
  const std::vector<Row> rows = {
      {"hashes.allow", R"({"sha256":"abc"})", "expected 64 hexadecimal characters"},
      {"hashes.disallow", R"({"sha256":")" + hex(1) + "0\"}", "expected 64 hexadecimal characters"},
      {"hashes.allow", R"({"sha256":")" + hex(1).replace(0, 1, "g") + "\"}",
       "expected 64 hexadecimal characters"},
      {"hashes.allow", R"({"sha256":5})",
       "invalid params: invalid type: integer `5`, expected a string"},
      {"hashes.allow", "{}", "invalid params: missing field `sha256`"},
      {"hashes.disallow", "[]",
       "invalid params: invalid length 0, expected struct HashParams with 2 elements"},
      {"hashes.allow", R"({"sha256":")" + hex(1) + R"(","reason":3})",
       "invalid params: invalid type: integer `3`, expected a string"},
  };
  const std::size_t audits = f.audit_entries().size();
  for (const Row& row : rows) {
    const auto r = f.call(row.method, row.params);
    ASSERT_TRUE(r.error) << row.params;
    EXPECT_EQ(error_code_of(r), "E_INVALID_ARGUMENT") << row.params;
    EXPECT_EQ(r.error->message, row.message) << row.params;
    // Messages that begin this way come from the check of the hash itself, which names the field.
    // Those beginning with "invalid params" come from reading the params, and their details are
    // not compared here.
    if (std::string_view(row.message).starts_with("expected")) {
      EXPECT_EQ(json::dump(error_details_of(r)), R"({"field":"sha256"})") << row.params;
    }
  }
  // A call refused for its arguments leaves no audit entry.
  EXPECT_EQ(f.audit_entries().size(), audits);
  EXPECT_TRUE(f.engine->state.lists.hash_exceptions.empty());
  // A further key of any type is passed over.
  ok("hashes.allow", R"({"sha256":")" + hex(9) + R"(","reason":null,"x":[1,{}]})");
}

TEST_F(HashMethods, AFailedSaveTakesTheCallBack) {
  // A copy, so that the matches after the failed call can be compared in full and not just
  // counted.
  const auto matches = f.engine->state.lists.hash_matches;
  const std::size_t audits = f.audit_entries().size();
  const std::size_t alerts = f.engine->alerts.size();
  // From here a save fails, and the call has to undo its exception, the released matches and the
  // firewall rules, and leave no audit entry.
  f.saves->fail_saves = true;
  auto r = f.call("hashes.allow", R"({"sha256":")" + hex(1) + R"("})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "I/O error: No space left on device");
  EXPECT_TRUE(f.engine->state.lists.hash_exceptions.empty());
  EXPECT_EQ(f.engine->state.lists.hash_matches, matches);
  EXPECT_EQ(malware_rules(), 4U);
  EXPECT_EQ(f.audit_entries().size(), audits);

  // Saving has to work for this one call, so that there is an exception for the failing disallow
  // to put back.
  f.saves->fail_saves = false;
  ok("hashes.allow", R"({"sha256":")" + hex(1) + R"("})");
  f.saves->fail_saves = true;
  r = f.call("hashes.disallow", R"({"sha256":")" + hex(1) + R"("})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(f.engine->state.lists.hash_exceptions.size(), 1U);
  EXPECT_TRUE(f.engine->state.lists.hash_matches.empty());
  EXPECT_EQ(malware_rules(), 0U);
  // The matches that the failed call found again raised no alert.
  EXPECT_EQ(f.engine->alerts.size(), alerts);
}

TEST_F(HashMethods, ListChangesEndTheirMatchesInTheSameSave) {
  ok("lists.set_enabled", R"({"id":"bad-files","enabled":false})");
  EXPECT_TRUE(f.engine->state.lists.hash_matches.empty());
  EXPECT_EQ(malware_rules(), 0U);
  // Reads the saved state back from the store: the matches must be gone there too, not just in
  // memory.
  ASSERT_TRUE(f.harness.store.load_state().has_value());
  EXPECT_TRUE(f.harness.store.load_state()->lists.hash_matches.empty());

  ok("lists.set_enabled", R"({"id":"bad-files","enabled":true})");
  // The matches return with the call itself, without waiting for the two files to be hashed again.
  EXPECT_EQ(f.harness.store.load_state()->lists.hash_matches.size(), 2U);
  EXPECT_EQ(malware_rules(), 4U);
  EXPECT_EQ(f.engine->hash_queue.size(), 2U);  // the hashed files are checked again

  // An update replaces the whole content. With hex(2) alone, the two files no longer match;
  // putting hex(1) back brings both matches again.
  ok("lists.update", R"({"id":"bad-files","content":")" + hex(2) + R"("})");
  EXPECT_TRUE(f.harness.store.load_state()->lists.hash_matches.empty());
  EXPECT_EQ(malware_rules(), 0U);
  ok("lists.update", R"({"id":"bad-files","content":")" + hex(1) + R"("})");
  EXPECT_EQ(f.harness.store.load_state()->lists.hash_matches.size(), 2U);

  ok("lists.remove", R"({"id":"bad-files"})");
  EXPECT_TRUE(f.harness.store.load_state()->lists.hash_matches.empty());
  EXPECT_EQ(malware_rules(), 0U);
}

TEST_F(HashMethods, AFailedListChangeKeepsItsMatches) {
  // Stays on for both calls. The first must leave the list in place, or the second would have
  // nothing to disable; after each, both matches and their four rules are still there.
  f.saves->fail_saves = true;
  EXPECT_TRUE(f.call("lists.remove", R"({"id":"bad-files"})").error);
  EXPECT_EQ(f.engine->state.lists.hash_matches.size(), 2U);
  EXPECT_EQ(malware_rules(), 4U);
  EXPECT_TRUE(f.call("lists.set_enabled", R"({"id":"bad-files","enabled":false})").error);
  EXPECT_EQ(f.engine->state.lists.hash_matches.size(), 2U);
  EXPECT_EQ(malware_rules(), 4U);
}

}  // namespace
}  // namespace kesp::core::dispatch
