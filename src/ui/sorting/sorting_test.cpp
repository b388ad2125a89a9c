/*
 * Exercises the tables' sorting from names and saved choices down to the order of whole rows. The
 * first tests pin which tables and columns exist and how a stored sort choice is read from JSON;
 * the next compares single keys. The remaining tests fill a few rows, sort them in place and
 * compare a short label of each row with the expected order. Many sort the same rows several
 * times, so the order left by one sort decides the ties of the next, and moving a step changes
 * what later steps expect.
 */
#include "ui/sorting/sorting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::sorting {
namespace {

using core::api::RuleView;
using core::model::BlockedConnection;
using core::model::ConnectionEntry;
using core::time::Timestamp;

// Names are matched exactly: a capital letter, a space at either end, a mere prefix or an empty
// name gives no table.
TEST(SortTable, NamesAndColumns) {
  EXPECT_EQ(SortTable::parse("network_programs"), SortTable(SortTable::NetworkPrograms));
  EXPECT_EQ(SortTable::parse("network_connections"), SortTable(SortTable::NetworkConnections));
  EXPECT_EQ(SortTable::parse("change_log"), SortTable(SortTable::ChangeLog));
  EXPECT_EQ(SortTable::parse("rules"), SortTable(SortTable::Rules));
  EXPECT_EQ(SortTable::parse("blocked"), SortTable(SortTable::Blocked));
  for (const char* bad : {"Rules", " rules", "network", "", "rules "})
    EXPECT_EQ(SortTable::parse(bad), std::nullopt) << bad;

  // Writes each table as one line, its name followed by its column keys, with "-" where the first
  // sort is descending and "+" where it is ascending. Comparing the whole list also pins the order
  // of the tables and of their columns, so adding, moving or renaming a column needs a change
  // here.
  std::vector<std::string> all;
  for (SortTable t : SortTable::all()) {
    std::string line(t.name());
    for (const SortColumn& c : t.columns()) {
      line += ' ';
      line += c.key;
      line += c.desc_first ? "-" : "+";
    }
    all.push_back(line);
  }
  // Neighbouring literals without a comma join into one string, so the two pieces for
  // network_connections make a single line and the list has five.
  EXPECT_EQ(all, (std::vector<std::string>{
                     "network_programs program+ download- upload-",
                     // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one long line
                     "network_connections last- program+ direction+ remote+ port+ download- "
                     "upload- connections-",
                     "change_log time- action+ client+ object+ reason+",
                     "rules name+ program+ direction+ action+ owner+ enabled- remote_ports+",
                     "blocked time- program+ remote+ port+ count-",
                 }));
  EXPECT_EQ(SortTable(SortTable::NetworkConnections).find_column("remote")->label,
            "Host or address");
  EXPECT_EQ(SortTable(SortTable::Blocked).find_column("count")->label, "Attempts");
  // Column keys are case-sensitive too, and a key that is not found gives a null pointer, so the
  // result needs a check wherever the key is not known to exist.
  EXPECT_EQ(SortTable(SortTable::Blocked).find_column("Count"), nullptr);
}

// One input for SortSpec::from_json. An empty `kept` means that reading succeeds but no entry
// survives, which is not the same as an error.
struct SortReadCase {
  std::string text;
  std::string kept;  // "table:column:desc" of each kept entry, in map order
};

// Well-formed JSON of the wrong shape is not an error: each unusable entry is dropped and the
// others stay. An entry may be an object with "column" and "desc", where further members are
// ignored, or an array of exactly those two values in that order. When a table appears twice the
// last entry decides, even if it is a bad one: "name" followed by "nope" for "rules" leaves
// nothing, rather than falling back to "name".
TEST(SortSpecFromJson, KeepsTheGoodEntriesAndDropsTheRest) {
  const std::vector<SortReadCase> cases = {
      {"null", ""},
      {"[1,2]", ""},
      {"\"rules\"", ""},
      {"3", ""},
      {"{}", ""},
      {R"({"blocked":{"column":"count","desc":true}})", "blocked:count:1"},
      {R"({"blocked":{"column":"Count","desc":true},"Blocked":{"column":"count","desc":true},)"
       R"("rules":{"column":"name"},"change_log":{"column":"time","desc":false}})",
       "change_log:time:0"},
      {R"({"blocked":{"column":"name","desc":true}})", ""},
      {R"({"rules":["name",false]})", "rules:name:0"},
      {R"({"rules":["name",false,1]})", ""},
      {R"({"rules":["name"]})", ""},
      {R"({"rules":[false,"name"]})", ""},
      {R"({"rules":"name"})", ""},
      {R"({"rules":{"column":"name","desc":"yes"}})", ""},
      {R"({"rules":{"column":"name","desc":true,"extra":[1]}})", "rules:name:1"},
      {R"({"rules":{"column":"name","desc":true},"rules":{"column":"owner","desc":false}})",
       "rules:owner:0"},
      {R"({"rules":{"column":"name","desc":true},"rules":{"column":"nope","desc":false}})", ""},
      {R"({"rules":{"column":"name","desc":true},"network_programs":{"column":"upload",)"
       R"("desc":true},"blocked":{"column":"port","desc":false}})",
       "blocked:port:0 network_programs:upload:1 rules:name:1"},
  };
  for (const auto& c : cases) {
    core::json::TextReader r(c.text);
    const auto got = SortSpec::from_json(r);
    // Stops the test here on an error, since the loop below dereferences the result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    std::string kept;
    // The map runs through its table names in sorted order, so "blocked" comes before
    // "network_programs" and "rules" whatever their order in the text.
    for (const auto& [table, spec] : *got) {
      if (!kept.empty()) kept += ' ';
      kept += table + ":" + spec.column + ":" + (spec.desc ? "1" : "0");
    }
    EXPECT_EQ(kept, c.kept) << c.text;
  }
  // Malformed text does fail the whole read. Counting from 1, the comma is character 26 and the
  // brace after it is 27, which is the position reported.
  core::json::TextReader broken(R"({"rules":{"column":"name",}})");
  EXPECT_EQ(SortSpec::from_json(broken).error().message, "trailing comma at line 1 column 27");
}

// Takes the text as it is: of_text does not lower-case, so a test that wants a realistic key must
// pass lower-case text itself.
SortKey text(const char* t) { return SortKey::of_text(t); }
SortKey number(std::int64_t n) { return SortKey::of_number(SortNumber::of(n)); }

// The loop runs each comparison with a missing key in both directions, because `desc` must reverse
// only the order among present keys. Two missing keys are equal, which lets the stable sort keep
// their rows in place.
TEST(CompareKeys, MissingLastInBothDirections) {
  const SortKey missing = SortKey::missing();
  for (bool desc : {false, true}) {
    EXPECT_EQ(compare_keys(missing, missing, desc), std::strong_ordering::equal);
    EXPECT_EQ(compare_keys(missing, text("a"), desc), std::strong_ordering::greater);
    EXPECT_EQ(compare_keys(text("a"), missing, desc), std::strong_ordering::less);
    EXPECT_EQ(compare_keys(number(-5), missing, desc), std::strong_ordering::less);
  }
  EXPECT_EQ(compare_keys(text("alpha"), text("zeta"), false), std::strong_ordering::less);
  EXPECT_EQ(compare_keys(text("ab"), text("abc"), false), std::strong_ordering::less);
  EXPECT_EQ(compare_keys(text("ab"), text("abc"), true), std::strong_ordering::greater);
  // Bytes count as unsigned: "z" is 7A and the UTF-8 form of the other letter starts with C3, so
  // it follows all ASCII letters.
  EXPECT_EQ(compare_keys(text("z"), text("\u00e4"), false), std::strong_ordering::less);
  EXPECT_EQ(compare_keys(number(-5), number(3), true), std::strong_ordering::greater);
  EXPECT_EQ(compare_keys(number(-5), number(3), false), std::strong_ordering::less);
  // The largest unsigned value has hi 0 and lo all ones, while -1 has hi -1 and the very same lo.
  // Only the high half tells them apart, so a comparison of the low 64 bits alone would call them
  // equal.
  const SortKey huge = SortKey::of_number(SortNumber::of_unsigned(UINT64_MAX));
  EXPECT_EQ(compare_keys(number(INT64_MAX), huge, false), std::strong_ordering::less);
  EXPECT_EQ(compare_keys(number(-1), huge, false), std::strong_ordering::less);
  EXPECT_EQ(compare_keys(text("x"), number(1), false), std::strong_ordering::less);
  EXPECT_EQ(compare_keys(text("x"), number(1), true), std::strong_ordering::greater);
  EXPECT_EQ(compare_keys(text("same"), text("same"), true), std::strong_ordering::equal);
}

// Makes a rule with only an id and a name; the other fields keep their defaults, and some tests
// below rely on those.
RuleView rule(std::string id, std::string name) {
  RuleView r;
  r.id = std::move(id);
  r.name = std::move(name);
  return r;
}

std::vector<std::string> ids(const std::vector<RuleView>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// "Beta" and "beta" give the same key, so rows 2 and 4 stay in that order. Row 5 starts with a
// byte above the ASCII letters and therefore comes last when ascending, first when descending.
TEST(SortRules, ByNameWithoutRegardToCaseTiesKeepTheirOrder) {
  std::vector<RuleView> rows = {rule("1", "charlie"), rule("2", "Beta"), rule("3", "alpha"),
                                rule("4", "beta"), rule("5", "\u00c4rger")};
  sort_rules(rows, {"name", false});
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"3", "2", "4", "1", "5"}));
  sort_rules(rows, {"name", true});
  // Descending does not reverse the tie of "Beta" and "beta".
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"5", "1", "2", "4", "3"}));
}

// A program that is absent and one of only blanks both count as missing, so they tie and "none"
// stays ahead of "blank" both ways. The paths differ in case on purpose: by raw bytes "C:\B.exe"
// would come before "c:\a.exe", but lower-cased it comes after.
TEST(SortRules, ProgramMissingOrBlankLastBothWays) {
  std::vector<RuleView> rows = {rule("none", "a"), rule("b", "b"), rule("blank", "c"),
                                rule("a", "d")};
  rows[1].program = "C:\\B.exe";
  rows[2].program = " \t";
  rows[3].program = "c:\\a.exe";
  sort_rules(rows, {"program", false});
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"a", "b", "none", "blank"}));
  sort_rules(rows, {"program", true});
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "a", "none", "blank"}));
}

TEST(SortRules, OtherColumns) {
  std::vector<RuleView> rows = {rule("off", "a"), rule("on", "b"), rule("ports", "c")};
  rows[0].enabled = false;
  rows[1].remote_ports = "  ";
  rows[2].remote_ports = "443";
  rows[0].remote_ports = "80";
  rows[0].owner = core::model::Owner::Foreign;
  rows[2].owner = core::model::Owner::KespTest;
  rows[1].direction = core::model::Direction::In;
  rows[2].action = core::model::Action::Block;
  // Sorts the shared rows in place, so each expectation below starts from the order the one before
  // it left.
  auto sorted = [&](const SortSpec& spec) {
    sort_rules(rows, spec);
    return ids(rows);
  };
  // "on" and "ports" are both enabled by default and tie, keeping the order in which they were
  // made.
  EXPECT_EQ(sorted({"enabled", true}), (std::vector<std::string>{"on", "ports", "off"}));
  // Remote ports of a rule are compared as text, so "443" comes before "80" because "4" is less
  // than "8". The blank value of "on" counts as missing.
  EXPECT_EQ(sorted({"remote_ports", false}), (std::vector<std::string>{"ports", "off", "on"}));
  // Wire words by bytes: "foreign", "kesp", "kesp-test".
  EXPECT_EQ(sorted({"owner", false}), (std::vector<std::string>{"off", "on", "ports"}));
  EXPECT_EQ(sorted({"direction", false}), (std::vector<std::string>{"on", "off", "ports"}));
  // Only "ports" blocks. The other two tie and keep the order of the direction sort, "on" before
  // "off".
  EXPECT_EQ(sorted({"action", true}), (std::vector<std::string>{"ports", "on", "off"}));
  // An unknown or differently written column leaves the order alone.
  const auto before = ids(rows);
  EXPECT_EQ(sorted({"Name", false}), before);
  EXPECT_EQ(sorted({"count", false}), before);
  std::vector<RuleView> empty;
  sort_rules(empty, {"name", false});
  EXPECT_TRUE(empty.empty());
  std::vector<RuleView> one = {rule("x", "x")};
  sort_rules(one, {"name", true});
  EXPECT_EQ(ids(one), (std::vector<std::string>{"x"}));
}

// The address serves as the row's label, "port/count", with 0 standing for a missing port: no port
// and count 2 gives "0/2".
BlockedConnection blocked(std::optional<std::uint16_t> port, std::uint32_t count) {
  BlockedConnection b;
  b.remote_port = port;
  b.count = count;
  b.remote_address = std::to_string(port.value_or(0)) + "/" + std::to_string(count);
  return b;
}

std::vector<std::string> addresses(const std::vector<BlockedConnection>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.remote_address);
  return out;
}

// A single port is compared as a number, so 80 comes before 443 when ascending. The two rows
// without a port stay last, "0/2" before "0/4", in both directions.
TEST(SortBlocked, PortDescendingThenMissingLast) {
  std::vector<BlockedConnection> rows = {blocked(80, 1), blocked(std::nullopt, 2), blocked(443, 3),
                                         blocked(std::nullopt, 4)};
  sort_blocked(rows, {"port", true});
  EXPECT_EQ(addresses(rows), (std::vector<std::string>{"443/3", "80/1", "0/2", "0/4"}));
  sort_blocked(rows, {"port", false});
  EXPECT_EQ(addresses(rows), (std::vector<std::string>{"80/1", "443/3", "0/2", "0/4"}));
  sort_blocked(rows, {"count", true});
  EXPECT_EQ(addresses(rows), (std::vector<std::string>{"0/4", "443/3", "0/2", "80/1"}));
}

TEST(SortBlocked, TimesCompareByInstant) {
  std::vector<BlockedConnection> rows(2);
  rows[0].remote_address = "later";
  rows[0].time = *Timestamp::parse_rfc3339("2025-01-01T12:00:00+02:00");  // 10:00Z
  rows[1].remote_address = "earlier";
  rows[1].time = *Timestamp::parse_rfc3339("2025-01-01T11:00:00+03:00");  // 08:00Z
  sort_blocked(rows, {"time", false});
  EXPECT_EQ(addresses(rows), (std::vector<std::string>{"earlier", "later"}));
}

// In UTC the rows are b at 10:00, a at 08:00 and c at 09:00, so ascending gives "acb". By the
// clock times as written, c at 09:00 would wrongly come first.
TEST(SortChangeLog, TimesCompareByInstantAndReasonsMissingLast) {
  std::vector<core::audit::AuditEntry> rows(3);
  rows[0].time = *Timestamp::parse_rfc3339("2025-01-01T12:00:00+02:00");
  rows[0].action = "b";
  rows[0].reason = "  ";
  rows[1].time = *Timestamp::parse_rfc3339("2025-01-01T11:00:00+03:00");
  rows[1].action = "a";
  rows[1].reason = "Zed";
  rows[2].time = *Timestamp::parse_rfc3339("2025-01-01T09:00:00Z");
  rows[2].action = "c";
  rows[2].client = {core::model::ClientKind::Gui, "kesp-ui", std::nullopt};
  rows[2].object = {core::model::ObjectType::Rule, std::string("R1")};
  auto actions = [&]() {
    std::string out;
    for (const auto& r : rows) out += r.action;
    return out;
  };
  sort_change_log(rows, {"time", false});
  EXPECT_EQ(actions(), "acb");
  sort_change_log(rows, {"time", true});
  EXPECT_EQ(actions(), "bca");
  // Rows b and c have no usable reason and tie, so they keep the order "bca" left by the sort
  // above and follow a.
  sort_change_log(rows, {"reason", true});
  EXPECT_EQ(actions(), "abc");  // only "a" has a reason that is not blank
  sort_change_log(rows, {"client", false});
  EXPECT_EQ(actions(), "abc");  // "cli " before "gui kesp-ui"
  sort_change_log(rows, {"object", true});
  EXPECT_EQ(actions(), "abc");  // "system" after "rule r1", descending
}

TEST(SortNetworkConnections, RemoteByHostAndOtherLast) {
  std::vector<ConnectionEntry> rows(4);
  rows[0].label = "other";
  rows[0].other = true;
  rows[0].remote_address = "0.0.0.1";
  rows[1].label = "by-host";
  rows[1].remote_address = "9.9.9.9";
  rows[1].host = "A.example";
  rows[2].label = "by-address";
  rows[2].remote_address = "1.1.1.1";
  rows[3].label = "blank";
  rows[3].remote_address = "";
  auto labels = [&]() {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.label);
    return out;
  };
  sort_network_connections(rows, {"remote", false});
  EXPECT_EQ(labels(), (std::vector<std::string>{"by-address", "by-host", "other", "blank"}));
  sort_network_connections(rows, {"remote", true});
  EXPECT_EQ(labels(), (std::vector<std::string>{"by-host", "by-address", "other", "blank"}));
  // Finds a row by its label, since the sorts move rows and an index no longer names the same one.
  // The reference is good only until the next sort; an unknown label yields the first row.
  auto at = [&](const char* label) -> ConnectionEntry& {
    for (auto& r : rows)
      if (r.label == label) return r;
    return rows.front();
  };
  at("by-host").port = 443;
  at("by-address").port = 53;
  sort_network_connections(rows, {"port", false});
  EXPECT_EQ(labels(), (std::vector<std::string>{"by-address", "by-host", "other", "blank"}));
  at("other").direction = core::model::Direction::Out;
  at("blank").direction = core::model::Direction::In;
  // "in" comes before "out", and the two rows without a direction end the table in the order of
  // the port sort, by-address before by-host.
  sort_network_connections(rows, {"direction", false});
  EXPECT_EQ(labels(), (std::vector<std::string>{"blank", "other", "by-address", "by-host"}));
}

// The byte counts are chosen so that download and upload give exactly opposite orders, "Acb" and
// "bcA"; a mix-up of received and sent would show at once.
TEST(SortNetworkPrograms, ByteColumns) {
  std::vector<core::api::ProgramTraffic> rows(3);
  rows[0].label = "b";
  rows[0].received = 10;
  rows[0].sent = 300;
  rows[1].label = "A";
  rows[1].received = 30;
  rows[1].sent = 100;
  rows[2].label = "c";
  rows[2].received = 20;
  rows[2].sent = 200;
  auto labels = [&]() {
    std::string out;
    for (const auto& r : rows) out += r.label;
    return out;
  };
  sort_network_programs(rows, {"download", true});
  EXPECT_EQ(labels(), "Acb");
  sort_network_programs(rows, {"upload", true});
  EXPECT_EQ(labels(), "bcA");
  sort_network_programs(rows, {"program", false});
  EXPECT_EQ(labels(), "Abc");
}

}  // namespace
}  // namespace kesp::ui::sorting
