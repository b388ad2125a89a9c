/*
 * Checks both change logs and the JSON forms of their records against exact file bytes, orders and
 * error messages. The file tests share a fixture that opens a log in a fresh temporary folder;
 * they feed it through append or by writing day files directly, then compare the actions that come
 * back. The action text doubles as a label for each entry, so an expected list shows both which
 * entries were returned and in what order. The memory test covers the same query rules and the
 * points where that log differs: ties and the prune cutoff.
 */
#include "core/audit/audit_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/testing/times.hpp"

namespace kesp::core::audit {
namespace {

namespace fs = std::filesystem;

using core::testing::at;

// The client name, pid 42 and rule id r1 are repeated in the expected file texts below, so
// changing them here breaks those comparisons.
AuditEntry entry(const char* time, std::string action = "rule.create",
                 model::ClientKind kind = model::ClientKind::Cli) {
  AuditEntry e;
  e.time = at(time);
  e.client = model::ClientRef{kind, "kesp", 42};
  e.action = std::move(action);
  e.object = model::ObjectRef{model::ObjectType::Rule, "r1"};
  return e;
}

// Binary mode keeps line ends as they are on disk, which the byte comparisons need. A missing file
// makes file_size throw and so fails the test.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string out(static_cast<std::size_t>(fs::file_size(p)), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

// Queries built field by field: designated initialisers of optionals upset g++ 12's warnings.
AuditQuery since_until(std::optional<time::Timestamp> since, std::optional<time::Timestamp> until) {
  AuditQuery q;
  q.since = since;
  q.until = until;
  return q;
}
AuditQuery with_limit(std::uint64_t limit) {
  AuditQuery q;
  q.limit = limit;
  return q;
}
AuditQuery with_action(std::string action) {
  AuditQuery q;
  q.action = std::move(action);
  return q;
}
AuditQuery with_kind(model::ClientKind kind) {
  AuditQuery q;
  q.client_kind = kind;
  return q;
}

// Replaces the whole file behind the log's back, without append or the index taking part.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Reduces entries to their labels, keeping their order, so that a failed comparison prints
// something short.
std::vector<std::string> actions(const std::vector<AuditEntry>& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(e.action);
  return out;
}

class FileAuditLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kesp-audit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder name can repeat between runs, so leftovers go first.
    fs::remove_all(dir_);
    // Two levels that do not exist yet, so each file test also relies on open creating parents.
    auto log = FileAuditLog::open(dir_ / "data" / "audit");
    ASSERT_TRUE(log) << log.error().message;
    log_ = std::move(*log);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const char* name) const { return log_->folder() / name; }
  // A failed query is recorded as a test failure and gives an empty list, so the caller carries on
  // to its own comparison. Tests that expect an error call log_->query directly.
  std::vector<AuditEntry> query(const AuditQuery& q) {
    auto r = log_->query(q);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<AuditEntry>{};
  }

  fs::path dir_;
  std::unique_ptr<FileAuditLog> log_;
};

// Daily files are named by the UTC date whatever the machine's zone says.
// Run with TZ far from UTC (the POSIX test beside this one switches zones itself).
TEST_F(FileAuditLogTest, DayFilesFollowTheUtcDate) {
  // The two entries are a millisecond apart across UTC midnight and have to land in different
  // files.
  ASSERT_TRUE(log_->append(entry("2025-03-01T23:59:59.999Z", "a")));
  ASSERT_TRUE(log_->append(entry("2025-03-02T00:00:00Z", "b")));
  EXPECT_EQ(slurp(file("2025-03-01.jsonl")),
            R"({"time":"2025-03-01T23:59:59.999Z","client":{"kind":"cli","name":"kesp","pid":42},)"
            R"("action":"a","object":{"type":"rule","id":"r1"}})"
            "\n");
  EXPECT_TRUE(fs::exists(file("2025-03-02.jsonl")));
  EXPECT_EQ(actions(query({})), (std::vector<std::string>{"b", "a"}));
}

TEST_F(FileAuditLogTest, WrittenFormKeepsEmptyReasonAndNonNullDetails) {
  auto e = entry("2025-03-01T10:15:00.000123456Z");
  // Without a pid the key is left out rather than written as null, and the system object has a
  // type but no id.
  e.client.pid.reset();
  e.object = model::ObjectRef::system();
  ASSERT_TRUE(log_->append(e));
  // An empty reason and an empty details object are values, so both keys must appear in the second
  // line, while the first line has neither.
  e.reason = "";
  e.details = json::Value::object();
  e.time = at("2025-03-01T10:15:01Z");
  ASSERT_TRUE(log_->append(e));
  EXPECT_EQ(slurp(file("2025-03-01.jsonl")),
            R"({"time":"2025-03-01T10:15:00.000123456Z","client":{"kind":"cli","name":"kesp"},)"
            R"("action":"rule.create","object":{"type":"system"}})"
            "\n"
            R"({"time":"2025-03-01T10:15:01Z","client":{"kind":"cli","name":"kesp"},)"
            R"("action":"rule.create","object":{"type":"system"},"reason":"","details":{}})"
            "\n");
  auto back = query({});
  ASSERT_EQ(back.size(), 2u);
  // Newest first, so index 0 is the second entry. Comparing it whole shows that the empty reason
  // and empty object survive the round trip.
  EXPECT_EQ(back[0], e);
}

TEST_F(FileAuditLogTest, FiltersAndLimits) {
  ASSERT_TRUE(log_->append(entry("2025-03-01T10:00:00Z", "list.add", model::ClientKind::Mcp)));
  ASSERT_TRUE(log_->append(entry("2025-03-01T11:00:00Z", "lists.apply")));
  ASSERT_TRUE(log_->append(entry("2025-03-02T10:00:00Z", "list.update_failed")));
  ASSERT_TRUE(log_->append(entry("2025-03-02T11:00:00Z", "list")));
  ASSERT_TRUE(log_->append(entry("2025-03-03T10:00:00Z", "rule.create", model::ClientKind::Mcp)));

  struct Case {
    AuditQuery q;
    std::vector<std::string> expected;
  };
  // Each case names the expected actions newest first. "list" leaves out "lists.apply" because the
  // match must end at a dot or at the end of the action; a limit of 0 still gives one entry.
  const std::vector<Case> cases = {
      {AuditQuery{}, {"rule.create", "list", "list.update_failed", "lists.apply", "list.add"}},
      {with_action("list"), {"list", "list.update_failed", "list.add"}},
      {with_action("list.add"), {"list.add"}},
      {with_kind(model::ClientKind::Mcp), {"rule.create", "list.add"}},
      // Bounds are inclusive.
      {since_until(at("2025-03-01T11:00:00Z"), at("2025-03-02T11:00:00Z")),
       {"list", "list.update_failed", "lists.apply"}},
      {since_until(std::nullopt, at("2025-03-01T10:00:00Z")), {"list.add"}},
      {with_limit(0), {"rule.create"}},
      {with_limit(2), {"rule.create", "list"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(actions(query(cases[i].q)), cases[i].expected) << "case " << i;
  }
}

TEST_F(FileAuditLogTest, LimitDefaultsAndMaximum) {
  std::string lines;
  // 50 more entries than the maximum limit. The last falls 10'049 seconds after 10:00:00, at
  // 12:47:29, so they all belong to the one day file.
  for (int i = 0; i < 10'050; ++i) {
    auto e = entry("2025-03-01T10:00:00Z");
    e.time = e.time.plus_seconds(i);
    json::append_text(lines, e);
    lines.push_back('\n');
  }
  write_file(file("2025-03-01.jsonl"), lines);
  EXPECT_EQ(query({}).size(), 200u);
  EXPECT_EQ(query(with_limit(50'000)).size(), 10'000u);
  // The limit has to cut from the old end: the single entry is the last one written, not the first
  // in the file.
  const auto newest = query(with_limit(1));
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0].time, at("2025-03-01T10:00:00Z").plus_seconds(10'049));
}

TEST_F(FileAuditLogTest, EqualTimesComeBackLaterWrittenFirst) {
  ASSERT_TRUE(log_->append(entry("2025-03-01T10:00:00Z", "first")));
  ASSERT_TRUE(log_->append(entry("2025-03-01T10:00:00Z", "second")));
  // Written last but with an earlier time, so it must come last: time decides first, and the place
  // in the file only breaks ties.
  ASSERT_TRUE(log_->append(entry("2025-03-01T09:00:00Z", "earlier")));
  EXPECT_EQ(actions(query({})), (std::vector<std::string>{"second", "first", "earlier"}));
  // The tie rule holds under a limit too, where the cut falls between two entries of equal time.
  EXPECT_EQ(actions(query(with_limit(1))), (std::vector<std::string>{"second"}));
}

TEST_F(FileAuditLogTest, BadLinesAreSkippedAndDoNotHideTheRest) {
  auto line = [](const char* time, const char* action) {
    return json::to_text(entry(time, action)) + "\n";
  };
  // Good lines stand between the bad kinds: an object without fields, plain words, an entry
  // without its object, an empty line, bytes that are not UTF-8 and a lone carriage return.
  // "three" ends in a carriage return, which JSON takes as white space, and "four" ends the file
  // without a newline; both still count.
  write_file(
      file("2025-03-01.jsonl"),
      line("2025-03-01T01:00:00Z", "one") + "{}\n" + "plain words\n" +
          R"({"time":"2025-03-01T02:00:00Z","client":{"kind":"cli","name":"x"},"action":"x"})"
          "\n" +
          "\n" + R"({"time":"2025-03-01T02:30:00Z","action":"bad)" + std::string("\xff\xfe") +
          "\"}\n" + line("2025-03-01T03:00:00Z", "two") + "\r\n" +
          json::to_text(entry("2025-03-01T04:00:00Z", "three")) + "\r\n" +
          // A positional line is read too.
          R"(["2025-03-01T05:00:00Z",{"kind":"gui","name":"u"},"four",{"type":"system"}])");
  EXPECT_EQ(actions(query({})), (std::vector<std::string>{"four", "three", "two", "one"}));
}

TEST_F(FileAuditLogTest, TornLastLineDoesNotSwallowTheNextEntry) {
  // The file ends in the middle of an entry, as after a write that was cut off.
  write_file(file("2025-03-01.jsonl"), json::to_text(entry("2025-03-01T01:00:00Z", "whole")) +
                                           "\n" +
                                           R"({"time":"2025-03-01T01:30:00Z","client":{"ki)");
  // Append has to end the torn line with a newline before writing its own. Otherwise both would
  // form one unreadable line and the new entry would be lost with the old fragment.
  ASSERT_TRUE(log_->append(entry("2025-03-01T02:00:00Z", "after")));
  EXPECT_EQ(actions(query({})), (std::vector<std::string>{"after", "whole"}));
  // The fragment stays in the file as a bad line of its own, closed by the added newline, and the
  // new entry follows complete.
  EXPECT_TRUE(slurp(file("2025-03-01.jsonl"))
                  .ends_with("\"ki\n{\"time\":\"2025-03-01T02:00:00Z\"" +
                             std::string(",\"client\":{\"kind\":\"cli\",") +
                             "\"name\":\"kesp\",\"pid\":42},\"action\":"
                             "\"after\",\"object\":{\"type\":\"rule\","
                             "\"id\":\"r1\"}}\n"));
}

TEST_F(FileAuditLogTest, JunkNamesIgnoredAndOlderFilesNotOpened) {
  // Wrong extensions, an impossible month or day, a missing date, a prefix and upper case. Each
  // file holds a valid entry named "junk", so accepting any of these names would show in the
  // results.
  for (const char* junk : {"notes.txt", "2025-03-01.json", "2025-13-01.jsonl", ".jsonl",
                           "backup-2025-03-01.jsonl", "2025-02-30.jsonl", "2025-01-05.JSONL"})
    write_file(file(junk), json::to_text(entry("2025-03-01T12:00:00Z", "junk")) + "\n");
  for (const char* day : {"2025-02-27", "2025-02-28", "2025-03-01", "2025-03-02", "2025-03-03"}) {
    const std::string t = std::string(day) + "T12:00:00Z";
    ASSERT_TRUE(log_->append(entry(t.c_str(), day)));
  }
  auto days = day_files(log_->folder());
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 5u);
  // day_files lists the newest day first, the order in which queries walk.
  EXPECT_EQ(days->front().path.filename(), "2025-03-03.jsonl");
  EXPECT_EQ(days->back().path.filename(), "2025-02-27.jsonl");

  // Files that cannot be opened stand in for old days: a query that opened them would fail.
  for (const char* day : {"2025-02-27.jsonl", "2025-02-28.jsonl"}) {
    // The real file is replaced by a link to a target that does not exist: the name is still
    // listed as a day, but opening it fails.
    fs::remove(file(day));
    std::error_code ec;
    fs::create_symlink(dir_ / "missing", file(day), ec);
    // Creating links can need extra rights, on Windows for instance, so the rest is skipped rather
    // than failed.
    if (ec) GTEST_SKIP() << "no symbolic links on this system: " << ec.message();
  }
  // The since bound lies on 2025-03-01, so the two broken days before it must be left out by name
  // alone.
  EXPECT_EQ(actions(query(since_until(at("2025-03-01T00:00:01Z"), std::nullopt))),
            (std::vector<std::string>{"2025-03-03", "2025-03-02", "2025-03-01"}));
  // Without bounds the walk reaches the broken days, and the whole query fails instead of
  // returning the three days it could read.
  auto all = log_->query({});
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().code, api::ErrorCode::Internal);
  EXPECT_TRUE(all.error().message.starts_with("I/O error: ")) << all.error().message;
  EXPECT_TRUE(all.error().details.is_null());

  // Newer files beyond `until` are skipped unopened as well.
  for (const char* day : {"2025-03-02.jsonl", "2025-03-03.jsonl"}) {
    fs::remove(file(day));
    // No error code this time, as the links above have already shown that the system allows them.
    fs::create_symlink(dir_ / "missing", file(day));
  }
  EXPECT_EQ(actions(query(since_until(at("2025-03-01T00:00:00Z"), at("2025-03-01T23:00:00Z")))),
            (std::vector<std::string>{"2025-03-01"}));
}

TEST_F(FileAuditLogTest, PruneKeepsTheCutoffDay) {
  // The cutoff is 2025-01-10T01:00Z. The entry of that day is from 00:30, older than the cutoff,
  // yet it stays because files are removed by date as a whole.
  for (const char* day : {"2025-01-08", "2025-01-09", "2025-01-10", "2025-04-10"}) {
    const std::string t = std::string(day) + "T00:30:00Z";
    ASSERT_TRUE(log_->append(entry(t.c_str(), day)));
  }
  // A file whose name is not a day must survive the prune.
  write_file(file("notes.txt"), "x");
  ASSERT_TRUE(log_->prune(at("2025-04-10T01:00:00Z")));
  auto days = day_files(log_->folder());
  ASSERT_TRUE(days);
  std::vector<std::string> names;
  for (const auto& d : *days) names.push_back(d.path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"2025-04-10.jsonl", "2025-01-10.jsonl"}));
  EXPECT_TRUE(fs::exists(file("notes.txt")));
}

TEST_F(FileAuditLogTest, MissingFolderFailsUntilItIsBack) {
  // Takes the folder away under an open log. A query must then report an error, not an empty log,
  // and append must not quietly create the folder again.
  fs::remove_all(log_->folder());
  auto q = log_->query({});
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().message.starts_with("I/O error: "));
  auto a = log_->append(entry("2025-03-01T00:00:00Z"));
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().message.starts_with("I/O error: "));
  EXPECT_FALSE(log_->prune(at("2025-03-01T00:00:00Z")));
  // The same log object works again once the folder is back, without being reopened.
  fs::create_directories(log_->folder());
  EXPECT_TRUE(log_->append(entry("2025-03-01T00:00:00Z")));
}

TEST(MemoryAuditLog, QueryAndPrune) {
  MemoryAuditLog log;
  // These two lie a millisecond apart around the later cutoff, 90 days before 2025-04-10T01:00Z.
  ASSERT_TRUE(log.append(entry("2025-01-10T01:00:00Z", "at_cutoff")));
  ASSERT_TRUE(log.append(entry("2025-01-10T00:59:59.999Z", "before_cutoff")));
  ASSERT_TRUE(log.append(entry("2025-03-01T10:00:00Z", "same1", model::ClientKind::Mcp)));
  ASSERT_TRUE(log.append(entry("2025-03-01T10:00:00Z", "same2")));
  auto all = log.query({});
  ASSERT_TRUE(all);
  // Equal times keep their append order here.
  EXPECT_EQ(actions(*all),
            (std::vector<std::string>{"same1", "same2", "at_cutoff", "before_cutoff"}));
  // Only same1 was given the Mcp kind; the other entries use the helper's default.
  auto mcp = log.query(with_kind(model::ClientKind::Mcp));
  ASSERT_TRUE(mcp);
  EXPECT_EQ(actions(*mcp), (std::vector<std::string>{"same1"}));
  auto one = log.query(with_limit(0));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->size(), 1u);

  // Unlike the file log, this one prunes by exact time: the entry at the cutoff stays and the one
  // a millisecond before it goes, though both are of the same day.
  ASSERT_TRUE(log.prune(at("2025-04-10T01:00:00Z")));
  auto kept = log.query({});
  ASSERT_TRUE(kept);
  EXPECT_EQ(actions(*kept), (std::vector<std::string>{"same1", "same2", "at_cutoff"}));
}

TEST(AuditRecords, ReadingForms) {
  // The array form fills fields by position: since, until, limit. The null leaves until empty, the
  // missing tail leaves the other optionals empty, and 12:00 at +02:00 is stored as 10:00 UTC.
  auto q = json::from_value<AuditQuery>(*json::parse(R"(["2025-03-01T12:00:00+02:00",null,5])"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->since, at("2025-03-01T10:00:00Z"));
  EXPECT_EQ(q->limit, 5u);
  EXPECT_EQ(json::from_value<AuditQuery>(json::Value("x")).error().message,
            "invalid type: string \"x\", expected struct AuditQuery");
  EXPECT_EQ(
      json::from_value<AuditQuery>(*json::parse("[null,null,null,null,null,null]")).error().message,
      "invalid length 6, expected fewer elements in array");
  // A null limit counts as absent, and an unknown key is ignored whatever its value.
  EXPECT_TRUE(json::from_value<AuditQuery>(*json::parse(R"({"limit":null,"x":[1]})")));

  // An entry in array form cannot stop after two values, because fields that follow are required.
  EXPECT_EQ(json::from_text<AuditEntry>(R"(["2025-03-01T00:00:00Z",{"kind":"cli","name":"x"}])")
                .error()
                .message,
            "invalid length 2, expected struct AuditEntry with 6 elements at line 1 column 50");
  // A repeated key is an error, so neither value silently wins.
  EXPECT_EQ(
      json::from_text<AuditEntry>(R"({"time":"2025-03-01T00:00:00Z","action":"a","action":"b"})")
          .error()
          .message,
      "duplicate field `action` at line 1 column 52");
  // Explicit nulls read the same as absent keys, for reason and details alike.
  auto e = json::from_text<AuditEntry>(
      R"({"time":"2025-03-01T00:00:00Z","client":{"kind":"service","name":"kesp-service"},)"
      R"("action":"a","object":{"type":"list"},"reason":null,"details":null})");
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->reason);
  EXPECT_TRUE(e->details.is_null());
}

}  // namespace
}  // namespace kesp::core::audit
