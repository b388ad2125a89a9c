// The file and memory stores, the atomic replace and the alert limit. Platform-neutral: the same
// cases run natively and in the cross-built program under wine.

#include "core/store/state_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/store/write_atomic.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::store {
namespace {

namespace fs = std::filesystem;

// Tests plant raw bytes with put and read back exactly what a save wrote with get. The fixture is
// built anew for each test.
class StoreDirTest : public ::testing::Test {
 protected:
  core::testing::TempDir tmp_{"kesp-store-test-"};
  // Initialised from tmp_, so it must stay declared after it: members are constructed in the order
  // of their declaration.
  const fs::path dir_ = tmp_.path();

  void put(const std::string& name, const std::string& bytes) {
    // Binary mode keeps line ends from being translated on Windows. The unnamed stream closes at
    // the end of the statement, so the bytes are written out before a store reads them.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary | std::ios::ate);
    // The stream opens at its end, so tellg gives the size. For a file that cannot be opened it
    // gives -1, which becomes 0: a missing file reads as an empty string, and only exists() tells
    // the two apart.
    std::string out(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
  }
  bool exists(const std::string& name) { return fs::exists(dir_ / name); }
};

// The number becomes both the time and the message, so a test can tell by the message which alerts
// survived. The kind is Conflict, the one trim_alerts gives up last; a test that needs another
// kind sets it afterwards.
model::Alert alert(int n, model::AlertState state = model::AlertState::Open) {
  model::Alert a;
  a.id = uuid::Uuid::new_v4();
  a.time = time::Timestamp::from_unix(n);
  a.kind = model::AlertKind::Conflict;
  a.object = model::ObjectRef::system();
  a.message = std::to_string(n);
  a.state = state;
  return a;
}

TEST_F(StoreDirTest, FreshDirectoryGivesDefaultsAndFirstSaveLeavesNoTemporary) {
  FileStore store(dir_);
  auto state = store.load_state();
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(*state, model::State{});
  auto alerts = store.load_alerts();
  ASSERT_TRUE(alerts);
  EXPECT_TRUE(alerts->empty());

  ASSERT_TRUE(store.save_state(*state));
  EXPECT_EQ(get("state.json"), json::to_text(model::State{}, json::Layout::Pretty));
  EXPECT_FALSE(exists("state.json.tmp"));
  ASSERT_TRUE(store.save_alerts({}));
  EXPECT_EQ(get("alerts.json"), "[]");
}

// The id is new at every call, so two rules built from the same number are still different
// records.
model::ManagedRule managed(int n) {
  model::ManagedRule r;
  r.id = uuid::Uuid::new_v4();
  r.spec.name = "rule " + std::to_string(n);
  r.spec.program = "C:\\Apps\\app" + std::to_string(n) + ".exe";
  r.created_at = r.updated_at = time::Timestamp::from_unix(1'700'000'000 + n);
  r.firewall_name = "kesp rule " + std::to_string(n);
  return r;
}

// Each save renders again only what changed since the last, yet every file is byte for byte the
// plain rendering of the state it saved: records changed with or without a new revision, added,
// removed, moved, and the same record back after a change.
TEST_F(StoreDirTest, SavesFromTheRecordCacheAreThePlainRendering) {
  FileStore store(dir_);
  model::State s;
  for (int i = 0; i < 6; ++i) s.rules.push_back(managed(i));
  model::WildcardRule w;
  w.id = uuid::Uuid::new_v4();
  w.spec.name = "tools";
  w.spec.pattern = "C:\\Tools\\*.exe";
  s.wildcards.push_back(w);
  model::DerivedRule d;
  d.id = uuid::Uuid::new_v4();
  d.wildcard_id = w.id;
  d.program = "C:\\Tools\\a.exe";
  s.derived.push_back(d);
  s.lists.file_hashes["c:\\tools\\a.exe"].sha256 = std::string(64, 'a');
  s.lists.file_hashes["c:\\tools\\b.exe"].sha256 = std::string(64, 'b');

  // The expected text is rendered outside the cache scope that save_state opens, so each step
  // compares a cached rendering with a plain one. A failed ASSERT leaves only this lambda, and the
  // later steps still run.
  const auto saved_is_plain = [&](const char* step) {
    ASSERT_TRUE(store.save_state(s)) << step;
    EXPECT_EQ(get("state.json"), json::to_text(s, json::Layout::Pretty)) << step;
  };
  saved_is_plain("first");
  saved_is_plain("unchanged");
  // The revision stays the same here, so a cache that went by id and revision alone would write
  // the old description.
  s.rules[2].spec.description = "no new revision";
  saved_is_plain("changed in place");
  ++s.rules[3].revision;
  s.rules[3].spec.name = "renamed";
  saved_is_plain("new revision");
  // By number the rules go from 0 1 2 3 4 5 to 1 2 3 4 5 7, and the swap makes that 5 2 3 4 1 7. A
  // cached text tied to a position in the list would now land on the wrong rule.
  s.rules.erase(s.rules.begin());
  s.rules.push_back(managed(7));
  std::swap(s.rules[0], s.rules[4]);
  saved_is_plain("removed, added and moved");
  const auto before = s.rules[1];
  s.rules[1].spec.enabled = !s.rules[1].spec.enabled;
  s.derived[0].missing_since = time::Timestamp::from_unix(1'700'000'000);
  s.lists.file_hashes["c:\\tools\\a.exe"].size = 42;
  s.lists.file_hashes.erase("c:\\tools\\b.exe");
  saved_is_plain("derived, hashes and a switch");
  // The record has the same id and revision as its switched form, which is what the last save
  // rendered, so that text must not be used again.
  s.rules[1] = before;
  saved_is_plain("back as it was");
  // A copy shares its records, as the one a write group keeps: each is saved as it is.
  model::State kept = s;
  s.rules[0].spec.name = "changed beside a copy";
  s.derived[0].program = "C:\\Tools\\b.exe";
  saved_is_plain("changed beside a copy");
  // Now s holds the records from before the last two edits, while the store last saved the edited
  // ones.
  std::swap(s, kept);
  saved_is_plain("the copy");
  // The wildcard rule stays, so the file must hold that one record and nothing of the ones
  // dropped.
  s.rules.clear();
  s.derived.clear();
  s.lists.file_hashes.clear();
  saved_is_plain("emptied");
}

TEST_F(StoreDirTest, LoadErrorsAndSchemaVersions) {
  FileStore store(dir_);
  // The directory differs from run to run, so the expected messages are built with path_text, as
  // load_state builds its own.
  const std::string path = path_text(dir_ / "state.json");
  struct Case {
    std::string content;
    std::string message;
  } cases[] = {
      {"{}", "cannot parse " + path + ": missing field `schema_version` at line 1 column 2"},
      {"", "cannot parse " + path + ": EOF while parsing a value at line 1 column 0"},
      {R"({"schema_version":2})", "state.json has schema version 2 but this kesp supports 1"},
      {R"({"schema_version":7,"rules":[]})",
       "state.json has schema version 7 but this kesp supports 1"},
  };
  // The first two contents fail in the parser, the last two parse and then fail the version check.
  // Both ways must end in the same error code with no details.
  for (const auto& c : cases) {
    put("state.json", c.content);
    auto r = store.load_state();
    ASSERT_FALSE(r) << c.content;
    EXPECT_EQ(r.error().code, api::ErrorCode::Internal);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(r.error().details.is_null());
    EXPECT_EQ(get("state.json"), c.content);  // a refused file is never rewritten by a load
  }

  // Three things in one document: a version below the supported one, a field the model does not
  // know, and two seen programs listed with b before a. The load accepts all of it; the save keeps
  // the 0, drops the unknown field and writes a before b.
  put("state.json",
      R"({"schema_version":0,"unknown":{"a":[1,2]},"seen_programs":{"b":"2024-01-01T00:00:00Z","a":"2024-01-02T00:00:00Z"}})");
  auto zero = store.load_state();
  ASSERT_TRUE(zero) << zero.error().message;
  ASSERT_TRUE(store.save_state(*zero));
  const std::string saved = get("state.json");
  EXPECT_TRUE(saved.starts_with("{\n  \"schema_version\": 0,")) << saved;
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
  EXPECT_LT(saved.find("\"a\": \"2024-01-02"), saved.find("\"b\": \"2024-01-01"));
}

TEST_F(StoreDirTest, AlertsFile) {
  FileStore store(dir_);
  // An empty file is a parse error, unlike a missing one, which gives an empty list.
  put("alerts.json", "");
  auto empty = store.load_alerts();
  ASSERT_FALSE(empty);
  EXPECT_TRUE(
      empty.error().message.starts_with("cannot parse " + path_text(dir_ / "alerts.json") + ": "))
      << empty.error().message;
  put("alerts.json", " [] ");
  ASSERT_TRUE(store.load_alerts());
  EXPECT_TRUE(store.load_alerts()->empty());

  std::vector<model::Alert> many;
  many.reserve(1500);
  for (int i = 0; i < 1500; ++i) many.push_back(alert(i));
  // Saving does not trim either: all 1500 reach the file, 500 more than kMaxAlerts.
  ASSERT_TRUE(store.save_alerts(many));
  auto back = store.load_alerts();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, many);  // loading never trims
}

TEST_F(StoreDirTest, LeftoverTemporaryIsReplacedAndRemoved) {
  // Bytes of this text left in the new file would make it unparsable, which the load at the end
  // would show.
  put("state.json.tmp", std::string(100000, 'x'));
  FileStore store(dir_);
  ASSERT_TRUE(store.save_state(model::State{}));
  EXPECT_FALSE(exists("state.json.tmp"));
  EXPECT_TRUE(store.load_state());
}

TEST_F(StoreDirTest, MissingDataDirectoryIsAnErrorNotAFreshStart) {
  // As in a fresh directory there is no state.json, but here its parent is missing too. Taking
  // that for a fresh start would hand the engine an empty state when its data is merely out of
  // reach.
  FileStore store(dir_ / "gone");
  auto state = store.load_state();
  ASSERT_FALSE(state);
  EXPECT_TRUE(state.error().message.starts_with("I/O error: ")) << state.error().message;
  auto alerts = store.load_alerts();
  ASSERT_FALSE(alerts);
  EXPECT_TRUE(alerts.error().message.starts_with("I/O error: "));
  auto saved = store.save_state(model::State{});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("I/O error: "));
  EXPECT_FALSE(fs::exists(dir_ / "gone"));  // the store never creates the directory
}

TEST_F(StoreDirTest, UnreadableStateIsAnIoError) {
  // The name exists, so this cannot count as an absent file and must not yield the defaults.
  fs::create_directory(dir_ / "state.json");  // a folder where the file should be
  FileStore store(dir_);
  auto r = store.load_state();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("I/O error: ")) << r.error().message;
}

TEST_F(StoreDirTest, FailedRenameKeepsTargetAndRemovesTemporary) {
  // A file cannot be renamed over a directory, so the save fails only when it puts the new
  // document in place. The file inside shows that the target was left alone.
  fs::create_directory(dir_ / "alerts.json");
  put("alerts.json/keep", "k");
  FileStore store(dir_);
  auto r = store.save_alerts({alert(1)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("I/O error: ")) << r.error().message;
  EXPECT_FALSE(exists("alerts.json.tmp"));
  EXPECT_EQ(get("alerts.json/keep"), "k");
}

TEST_F(StoreDirTest, WriteAtomicTemporaryNames) {
  // The last extension gives way to .json.tmp, whatever it was: a.txt gets a.json.tmp, the same
  // temporary name that a.json would get. A name without an extension just has it added.
  EXPECT_EQ(temp_path(dir_ / "state.json"), dir_ / "state.json.tmp");
  EXPECT_EQ(temp_path(dir_ / "lists" / "spamhaus.txt"), dir_ / "lists" / "spamhaus.json.tmp");
  EXPECT_EQ(temp_path(dir_ / "noext"), dir_ / "noext.json.tmp");
  fs::create_directory(dir_ / "lists");
  ASSERT_TRUE(write_atomic(dir_ / "lists" / "a.txt", "1.2.3.4\n"));
  EXPECT_EQ(get("lists/a.txt"), "1.2.3.4\n");
  EXPECT_FALSE(exists("lists/a.json.tmp"));
  // Empty text is written like any other and replaces the earlier content.
  ASSERT_TRUE(write_atomic(dir_ / "lists" / "a.txt", ""));
  EXPECT_EQ(get("lists/a.txt"), "");
}

TEST_F(StoreDirTest, MakeStoreCreatesTheDataDirectory) {
  // Neither level exists yet, so the parent has to be created as well.
  auto file = make_store(dir_ / "a" / "b");
  ASSERT_TRUE(file) << file.error().message;
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  ASSERT_TRUE((*file)->save_state(model::State{}));
  EXPECT_TRUE(exists("a/b/state.json"));

  // A plain file stands where a parent directory is needed, so creating the path fails and no
  // store is returned.
  put("plain", "x");
  auto blocked = make_store(dir_ / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("I/O error: "));

  auto memory = make_store(std::nullopt);
  ASSERT_TRUE(memory);
  EXPECT_NE(dynamic_cast<MemoryStore*>(memory->get()), nullptr);
}

TEST(MemoryStoreTest, DefaultsCopiesAndSharedCells) {
  MemoryStore store;
  EXPECT_EQ(store.load_state().value(), model::State{});
  model::State s;
  s.settings.learning = true;
  ASSERT_TRUE(store.save_state(s));
  auto copy = store.load_state().value();
  // The load returned a copy, so changing it must not reach the stored state.
  copy.settings.learning = false;
  EXPECT_TRUE(store.load_state()->settings.learning);

  // Copying the store copies its shared pointers, not the data, so a save through one is seen
  // through the other.
  MemoryStore shared = store;
  ASSERT_TRUE(shared.save_alerts({alert(1)}));
  EXPECT_EQ(store.load_alerts()->size(), 1u);
  auto alerts = store.load_alerts().value();
  alerts.clear();
  EXPECT_EQ(store.load_alerts()->size(), 1u);
}

TEST(TrimAlertsTest, AcknowledgedGoFirstThenOldestOpen) {
  std::vector<model::Alert> list;
  list.reserve(1500);
  // Every third alert from 0 to 1497 is acknowledged, 500 in all, which is exactly the excess over
  // 1000. The first pass uses it up; alert 0 was acknowledged, so the list then starts with 1.
  for (int i = 0; i < 1500; ++i)
    list.push_back(
        alert(i, i % 3 == 0 ? model::AlertState::Acknowledged : model::AlertState::Open));
  trim_alerts(list);
  ASSERT_EQ(list.size(), 1000u);  // 500 of the 500 acknowledged are gone, no open one
  for (const auto& a : list) EXPECT_EQ(a.state, model::AlertState::Open);
  EXPECT_EQ(list.front().message, "1");

  // All are open conflicts, so the first two passes find nothing and the third drops only the
  // oldest, alert 0.
  std::vector<model::Alert> open;
  open.reserve(1001);
  for (int i = 0; i < 1001; ++i) open.push_back(alert(i));
  trim_alerts(open);
  ASSERT_EQ(open.size(), 1000u);
  EXPECT_EQ(open.front().message, "1");

  // The excess is one, and the acknowledged alert 599 goes although 599 open ones are older. Alert
  // 600 moves up into its place.
  std::vector<model::Alert> one_ack;
  one_ack.reserve(1001);
  for (int i = 0; i < 1001; ++i)
    one_ack.push_back(
        alert(i, i == 599 ? model::AlertState::Acknowledged : model::AlertState::Open));
  trim_alerts(one_ack);
  ASSERT_EQ(one_ack.size(), 1000u);
  EXPECT_EQ(one_ack.front().message, "0");
  EXPECT_EQ(one_ack[599].message, "600");

  // The excess is five: alerts 700 and 800 fill two of it, then 0, 1 and 2 the rest.
  std::vector<model::Alert> few_ack;
  few_ack.reserve(1005);
  for (int i = 0; i < 1005; ++i)
    few_ack.push_back(
        alert(i, i == 700 || i == 800 ? model::AlertState::Acknowledged : model::AlertState::Open));
  trim_alerts(few_ack);
  ASSERT_EQ(few_ack.size(), 1000u);
  EXPECT_EQ(few_ack.front().message, "3");  // both acknowledged, then the three oldest open
  for (const auto& a : few_ack) EXPECT_EQ(a.state, model::AlertState::Open);

  // An open conflict outlives older open alerts of other kinds, and goes only when nothing else
  // is left to go.
  std::vector<model::Alert> conflicts;
  conflicts.reserve(1002);
  for (int i = 0; i < 1002; ++i) {
    conflicts.push_back(alert(i));
    // Alerts 0 and 1 stay conflicts and the other thousand do not. The excess of two therefore
    // takes 2 and 3, and 4 follows the two conflicts.
    if (i >= 2) conflicts.back().kind = model::AlertKind::ApplyFailed;
  }
  trim_alerts(conflicts);
  ASSERT_EQ(conflicts.size(), 1000u);
  EXPECT_EQ(conflicts[0].message, "0");
  EXPECT_EQ(conflicts[1].message, "1");
  EXPECT_EQ(conflicts[2].message, "4");
  // These are copies of a single alert, so only the size can be checked: the last pass accepts
  // every alert but must stop after one.
  std::vector<model::Alert> only_conflicts(1001, alert(1));
  trim_alerts(only_conflicts);
  EXPECT_EQ(only_conflicts.size(), 1000u);

  // Below the limit nothing is removed, not even acknowledged alerts.
  std::vector<model::Alert> small(10, alert(1, model::AlertState::Acknowledged));
  trim_alerts(small);
  EXPECT_EQ(small.size(), 10u);
}

}  // namespace
}  // namespace kesp::core::store
