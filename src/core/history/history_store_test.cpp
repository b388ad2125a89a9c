/*
 * Checks what both history stores promise: which records a query keeps, the order they come back
 * in, where the limit cuts and what pruning drops. The memory tests append to a fresh store and
 * read it back. The file tests share a fixture that opens a store in a temporary folder and can
 * also plant, break or delete files there between calls. Records are told apart by remote address
 * or program, so comparing short lists of labels tests the order along with the content.
 */
#include "core/history/history_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/testing/times.hpp"

namespace kesp::core::history {
namespace {

namespace fs = std::filesystem;

using core::testing::at;

// Sets just the two fields that a query can filter on; the others keep the defaults of
// BlockedConnection.
BlockedConnection stored_record(time::Timestamp t, std::optional<std::string> program) {
  BlockedConnection b;
  b.time = t;
  b.program = std::move(program);
  return b;
}

// The remote address serves as a label in the expected lists and need not be a real address.
// Direction and protocol are filled in because a stored line without a protocol is skipped when it
// is read back.
BlockedConnection named(const char* time, std::string remote,
                        std::optional<std::string> program = std::nullopt) {
  BlockedConnection b = stored_record(at(time), std::move(program));
  b.remote_address = std::move(remote);
  b.direction = model::Direction::Out;
  b.protocol = model::Protocol::tcp();
  return b;
}

// The default limit of 100 is far above the number of records a test here stores, so nothing is
// cut unless a test asks for it. A plain HistoryQuery has limit 0 and would return nothing.
HistoryQuery window(std::optional<time::Timestamp> since, std::optional<time::Timestamp> until,
                    std::size_t limit = 100) {
  HistoryQuery q;
  q.since = since;
  q.until = until;
  q.limit = limit;
  return q;
}

std::vector<std::string> remotes(const std::vector<BlockedConnection>& v) {
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& r : v) out.push_back(r.remote_address);
  return out;
}

TEST(HistoryMatch, WindowAndProgramFilter) {
  const auto t = at("2025-03-01T10:00:00Z");
  struct Case {
    const char* what;
    std::optional<std::string> filter;
    std::optional<std::string> program;
    time::Timestamp time;
    bool kept;
  };
  // The window is the 60 seconds from t, its end left out. An empty filter is part of every
  // program text, yet a record with no program has no text to search and is dropped by it.
  const std::vector<Case> cases = {
      {"at since", std::nullopt, std::nullopt, t, true},
      {"before since", std::nullopt, std::nullopt, t.plus_seconds(-1), false},
      {"just before until", std::nullopt, std::nullopt, t.plus_seconds(59), true},
      {"at until", std::nullopt, std::nullopt, t.plus_seconds(60), false},
      {"substring, case ignored", "EDIT", "C:\\Tools\\Editor\\editor.exe", t, true},
      {"non-ASCII letters fold", "ÄPP", "C:\\Program Files\\äpp\\a.exe", t, true},
      {"upper-case path", "app", "C:\\APPS\\x.exe", t, true},
      {"other program", "app", "C:\\other.exe", t, false},
      {"empty filter keeps a program", "", "C:\\x.exe", t, true},
      {"empty filter drops no program", "", std::nullopt, t, false},
      {"no program never matches a filter", "app", std::nullopt, t, false},
  };
  for (const auto& c : cases) {
    HistoryQuery q = window(t, t.plus_seconds(60));
    q.program = c.filter;
    EXPECT_EQ(matches(q, stored_record(c.time, c.program)), c.kept) << c.what;
  }
}

TEST(MemoryHistory, QueryFiltersSortsAndCuts) {
  MemoryHistoryStore h;
  const auto t = time::Timestamp::from_civil(2025, 3, 10, 1);
  ASSERT_TRUE(h.append(stored_record(t, "C:\\Tools\\App.exe")).has_value());
  ASSERT_TRUE(h.append(stored_record(t.plus_seconds(1), "C:\\APPS\\x.exe")).has_value());
  ASSERT_TRUE(h.append(stored_record(t.plus_seconds(1), std::nullopt)).has_value());
  ASSERT_TRUE(h.append(stored_record(t.plus_seconds(2), "C:\\other.exe")).has_value());

  HistoryQuery q;
  q.limit = 10;
  // Found as "App" in the first path and as "APPS" in the second; one of the other records has no
  // program and the last path lacks the text.
  q.program = "app";
  auto got = h.query(q);
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ((*got)[0].program, "C:\\APPS\\x.exe");

  // Clearing the query drops the program filter too, so the record without a program counts again.
  q = {};
  q.limit = 10;
  q.since = t.plus_seconds(1);
  q.until = t.plus_seconds(2);
  got = h.query(q);
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ((*got)[0].program, "C:\\APPS\\x.exe");  // equal times keep append order

  // Zero means no records, not an unlimited number.
  q.limit = 0;
  EXPECT_TRUE(h.query(q)->empty());
}

TEST(MemoryHistory, PruneKeepsSevenDays) {
  MemoryHistoryStore h;
  // Seven days before this is 2025-03-03 01:00:00. The record one second older goes and the one
  // exactly on the cutoff stays, so the memory store cuts to the second, not to the day.
  const auto now = time::Timestamp::from_civil(2025, 3, 10, 1);
  ASSERT_TRUE(h.append(stored_record(time::Timestamp::from_civil(2025, 3, 3, 0, 59, 59), "old"))
                  .has_value());
  ASSERT_TRUE(
      h.append(stored_record(time::Timestamp::from_civil(2025, 3, 3, 1), "kept")).has_value());
  ASSERT_TRUE(h.prune(now).has_value());
  HistoryQuery q;
  q.limit = 10;
  auto got = h.query(q);
  ASSERT_EQ(got->size(), 1U);
  EXPECT_EQ((*got)[0].program, "kept");
}

TEST(MemoryHistory, VisitHandsNewestAppendedFirstUpToTheLimit) {
  MemoryHistoryStore h;
  for (const char* r : {"a", "b", "c", "d"})
    ASSERT_TRUE(h.append(named("2025-03-01T10:00:00Z", r)));
  // Appended last, so the visit meets it first. Its time is before the window, and it must not use
  // up one of the three places: d, c and b are handed and a is cut.
  ASSERT_TRUE(h.append(named("2025-03-01T09:00:00Z", "early")));
  std::vector<std::string> seen;
  auto collect = [&](const BlockedConnection& r) { seen.push_back(r.remote_address); };
  ASSERT_TRUE(h.visit(window(at("2025-03-01T10:00:00Z"), std::nullopt, 3), collect));
  EXPECT_EQ(seen, (std::vector<std::string>{"d", "c", "b"}));
  seen.clear();
  ASSERT_TRUE(h.visit(window(std::nullopt, std::nullopt, 0), collect));
  EXPECT_TRUE(seen.empty());
}

class FileHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    // Neither "data" nor "blocked" exists yet, so this also checks that open creates the parents.
    // If it fails, the ASSERT keeps the test body from running with a null store.
    auto opened = FileHistoryStore::open(dir_.path() / "data" / "blocked");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = std::move(*opened);
  }
  fs::path file(const char* name) const { return store_->folder() / name; }
  // Replaces the whole file. Binary mode keeps line feeds and odd bytes as given, and the
  // temporary stream closes the file before the next statement.
  void write(const char* name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
  // A failure is recorded against the test and gives an empty list, so the caller can go on
  // comparing.
  std::vector<BlockedConnection> query(const HistoryQuery& q) {
    auto r = store_->query(q);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : std::vector<BlockedConnection>{};
  }
  std::vector<std::string> visited(const HistoryQuery& q) {
    std::vector<std::string> out;
    auto st =
        store_->visit(q, [&](const BlockedConnection& r) { out.push_back(r.remote_address); });
    EXPECT_TRUE(st) << st.error().message;
    return out;
  }

  // Declared before the store, so it is destroyed after it.
  testing::TempDir dir_{"kesp-history-"};
  std::unique_ptr<FileHistoryStore> store_;
};

TEST_F(FileHistory, ARecordLandsInTheFileOfItsLastAttempt) {
  // The attempts span midnight: the first at 23:59:30 on March 1, the last at 00:00:10 on March 2.
  // `time` picks the day file and `first_time` has no say in it.
  auto r = named("2025-03-02T00:00:10Z", "203.0.113.5", "C:\\Apps\\x.exe");
  r.first_time = at("2025-03-01T23:59:30Z");
  ASSERT_TRUE(store_->append(r));
  EXPECT_FALSE(fs::exists(file("2025-03-01.jsonl")));
  std::ifstream in(file("2025-03-02.jsonl"), std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, json::to_text(r));
  EXPECT_FALSE(std::getline(in, line)) << "one line, ended by a line feed";
  EXPECT_EQ(query(window(std::nullopt, std::nullopt)), std::vector<BlockedConnection>{r});
}

TEST_F(FileHistory, QueryWindowOrderAndLimit) {
  for (const auto& r :
       {named("2025-03-01T10:00:00Z", "first"), named("2025-03-01T09:00:00Z", "earlier"),
        named("2025-03-01T10:00:00Z", "second"), named("2025-03-02T08:00:00Z", "next day")})
    ASSERT_TRUE(store_->append(r));
  // Equal times come back with the later written first.
  EXPECT_EQ(remotes(query(window(std::nullopt, std::nullopt))),
            (std::vector<std::string>{"next day", "second", "first", "earlier"}));
  // since is inclusive, until exclusive.
  EXPECT_EQ(remotes(query(window(at("2025-03-01T10:00:00Z"), at("2025-03-02T08:00:00Z")))),
            (std::vector<std::string>{"second", "first"}));
  // The limit applies to the sorted result across days: one record from March 2, then just the
  // first of the three from March 1.
  EXPECT_EQ(remotes(query(window(std::nullopt, std::nullopt, 2))),
            (std::vector<std::string>{"next day", "second"}));
  EXPECT_TRUE(query(window(std::nullopt, std::nullopt, 0)).empty());

  // The records appended so far have no program, so the filter drops them; "X" finds the
  // lower-case x in the path.
  HistoryQuery by_program = window(std::nullopt, std::nullopt);
  by_program.program = "X";
  ASSERT_TRUE(store_->append(named("2025-03-01T11:00:00Z", "with program", "C:\\x.exe")));
  EXPECT_EQ(remotes(query(by_program)), (std::vector<std::string>{"with program"}));
}

TEST_F(FileHistory, UnreadableLinesAreSkipped) {
  const std::string good = json::to_text(named("2025-03-01T10:00:00Z", "good"));
  // Each line that could pass has its own minute, so the result shows which were read. The line
  // ended by CR LF is read and has no remote address, hence the empty label; the line with the
  // byte 0xff, which is not valid UTF-8, is skipped.
  write("2025-03-01.jsonl",
        good + "\n" + R"({"time":"2025-03-01T10:01:00Z","direction":"out"})" +
            "\n" +  // no protocol
            R"({"time":"2025-03-01T10:02:00Z","direction":"out","protocol":"tcp"})" + "\r\n" +
            "plain words\n\n" +
            R"({"time":"2025-03-01T10:03:00Z","direction":"out","protocol":"tcp","host":"bad)" +
            std::string("\xff") + "\"}\n" +
            // The positional form reads too, and an unended last line counts.
            R"(["2025-03-01T10:04:00Z",null,2,null,null,"in","udp","",null,"positional"])");
  const auto got = query(window(std::nullopt, std::nullopt));
  EXPECT_EQ(remotes(got), (std::vector<std::string>{"positional", "", "good"}));
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[1].count, 1U) << "count absent reads as 1";
  // The third value of the positional line is its count.
  EXPECT_EQ(got[0].count, 2U);
  EXPECT_EQ(visited(window(std::nullopt, std::nullopt)),
            (std::vector<std::string>{"good", "", "positional"}));
}

TEST_F(FileHistory, OlderFilesAreNotOpenedAndLaterOnesPassedOver) {
  ASSERT_TRUE(store_->append(named("2025-03-03T10:00:00Z", "third")));
  ASSERT_TRUE(store_->append(named("2025-03-01T10:00:00Z", "first")));
  // A day file that cannot be opened fails every query that selects it.
  std::error_code ec;
  // The link's target does not exist, so the name is listed as a day but opening it fails. Some
  // systems refuse to create links, and then the test is skipped.
  fs::create_symlink(dir_.path() / "missing", file("2025-03-02.jsonl"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links on this system: " << ec.message();
  write("notes.txt", "not a day");
  auto failed = store_->query(window(std::nullopt, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("I/O error: ")) << failed.error().message;
  // These two queries succeed only because the March 2 file is left unopened: here it is older
  // than the window, in the next one it is later.
  EXPECT_EQ(remotes(query(window(at("2025-03-03T00:00:00Z"), std::nullopt))),
            (std::vector<std::string>{"third"}));
  EXPECT_EQ(remotes(query(window(std::nullopt, at("2025-03-01T23:00:00Z")))),
            (std::vector<std::string>{"first"}));
  // March 3 could be read and comes first, but the failure on March 2 must still be reported.
  EXPECT_FALSE(store_->visit(window(std::nullopt, std::nullopt), [](const BlockedConnection&) {}));
}

TEST_F(FileHistory, VisitGoesNewestDayFirstInWrittenOrder) {
  for (const auto& r : {named("2025-03-01T10:00:00Z", "a"), named("2025-03-01T09:00:00Z", "b"),
                        named("2025-03-02T10:00:00Z", "c"), named("2025-03-02T11:00:00Z", "d"),
                        named("2025-03-02T09:00:00Z", "e")})
    ASSERT_TRUE(store_->append(r));
  // March 2 comes as written, c, d, e, though e has the earliest time. Of March 1, b at 09:00 is
  // before the window.
  EXPECT_EQ(visited(window(at("2025-03-01T09:30:00Z"), std::nullopt)),
            (std::vector<std::string>{"c", "d", "e", "a"}));
  // d at 11:00 is past the window and takes no place in the limit, so c, e and a fill it and b is
  // cut.
  EXPECT_EQ(visited(window(std::nullopt, at("2025-03-02T10:30:00Z"), 3)),
            (std::vector<std::string>{"c", "e", "a"}));
}

TEST_F(FileHistory, PruneDeletesDaysBeforeTheCutoffDate) {
  for (const char* day : {"2025-03-01", "2025-03-02", "2025-03-03"})
    write((std::string(day) + ".jsonl").c_str(), "");
  // Contains a day but is not named as one, so it must survive pruning and stay out of day_files.
  write("backup-2025-03-01.jsonl", "");
  // The cutoff is 2025-03-03 01:00. The file of March 3 stays whole, since it may hold records
  // after that hour.
  ASSERT_TRUE(store_->prune(at("2025-03-10T01:00:00Z")));
  EXPECT_FALSE(fs::exists(file("2025-03-01.jsonl")));
  EXPECT_FALSE(fs::exists(file("2025-03-02.jsonl")));
  EXPECT_TRUE(fs::exists(file("2025-03-03.jsonl")));
  EXPECT_TRUE(fs::exists(file("backup-2025-03-01.jsonl")));
  auto days = day_files(store_->folder());
  ASSERT_TRUE(days);
  ASSERT_EQ(days->size(), 1U);
  EXPECT_EQ(days->front().date, (time::CivilDate{2025, 3, 3}));
}

TEST_F(FileHistory, AMissingFolderFailsUntilItIsBack) {
  // The folder vanishes after open. The calls must report this rather than create it again or
  // answer with an empty history.
  fs::remove_all(store_->folder());
  EXPECT_FALSE(store_->append(named("2025-03-01T10:00:00Z", "x")));
  EXPECT_FALSE(store_->query(window(std::nullopt, std::nullopt)));
  EXPECT_FALSE(store_->prune(at("2025-03-10T01:00:00Z")));
  fs::create_directories(store_->folder());
  // The same store works again without being reopened.
  EXPECT_TRUE(store_->append(named("2025-03-01T10:00:00Z", "x")));
}

}  // namespace
}  // namespace kesp::core::history
