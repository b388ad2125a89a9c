/*
 * Checks the change log's texts against literal expected strings, mostly through tables of cases
 * that include missing, mistyped and unknown values. The caption, the row cells, the action words
 * and the object names each have their own test. A last test, built only when KESP_ENGINE_SOURCES
 * is defined, scans the sources under that path for action words and demands a label for each one
 * it finds. That ties the label table to the code that writes the log.
 */
#include "ui/logic/audit_texts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/json/value.hpp"
#include "core/time/timestamp.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {
namespace {

using sorting::SortMap;
using sorting::SortSpec;

// The "nonsense" row expects the same caption as no sort at all, so a stale or misspelled column
// must not leak into the sentence.
TEST(AuditTexts, CaptionNamesOnlyAKnownSort) {
  struct Case {
    std::optional<SortSpec> sort;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt,
       "Newest 200 entries. Every change made through the CLI, MCP, this window or by kesp "
       "itself."},
      {SortSpec{"time", true},
       "Newest 200 entries, sorted by time ↓. Every change made through the CLI, MCP, this "
       "window or by kesp itself."},
      {SortSpec{"action", false},
       "Newest 200 entries, sorted by action ↑. Every change made through the CLI, MCP, this "
       "window or by kesp itself."},
      {SortSpec{"nonsense", false},
       "Newest 200 entries. Every change made through the CLI, MCP, this window or by kesp "
       "itself."},
  };
  for (const Case& c : cases) {
    SortMap sorts;
    // The map is made anew for each row, and stays without a "change_log" key when the row has no
    // sort, which is the state before a user picks a column.
    if (c.sort) sorts.emplace("change_log", *c.sort);
    // Another table's sort never shows here.
    sorts.emplace("rules", SortSpec{"name", false});
    EXPECT_EQ(change_log_caption(sorts), c.want);
  }
}

TEST(AuditTexts, RowCells) {
  core::audit::AuditEntry e;
  e.action = "rule.create";
  e.client.kind = core::model::ClientKind::Cli;
  e.client.name = "kesp";
  e.object.type = core::model::ObjectType::Rule;
  e.object.id = "abc";
  e.reason = "why";
  auto t = audit_row_texts(e);
  EXPECT_EQ(t.action, "Rule created");
  EXPECT_EQ(t.client, "cli kesp");
  EXPECT_EQ(t.object, "rule abc");
  EXPECT_EQ(t.reason, "why");
  // Only the length is compared, as the local time depends on the machine's zone: ten characters
  // of date, one space and eight of time make 19.
  EXPECT_EQ(t.time.size(), 19u);

  // Without an id, a name in the details or a reason, the object cell must shrink to the bare type
  // with no trailing space, and the reason must be empty.
  e.object.id.reset();
  e.reason.reset();
  t = audit_row_texts(e);
  EXPECT_EQ(t.object, "rule");
  EXPECT_EQ(t.reason, "");
}

TEST(AuditTexts, ActionsInWords) {
  using core::json::Value;
  struct Case {
    const char* action;
    Value details;
    const char* want;
  };
  // The rows with an `enabled` of "yes", a null value or an empty object make sure that odd
  // details shorten the text rather than throw or guess. The guard rows also cover singular and
  // plural, and an empty group list that adds nothing.
  const Case cases[] = {
      {"snapshot.take", Value::object(), "Firewall snapshot taken"},
      {"settings.notify_exceptions", Value{{"before", 1}}, "Notification exceptions changed"},
      {"settings.monitor", Value{{"enabled", false}}, "Network monitor off"},
      {"settings.mcp_write", Value{{"enabled", true}}, "MCP write access on"},
      {"settings.learning", Value{{"enabled", "yes"}}, "Learning mode"},
      {"write.denied", Value(nullptr), "Change refused"},
      {"write.settle", Value(nullptr), "Interrupted change settled"},
      {"reset", Value{{"removed", 3}}, "kesp reset"},
      // What was set.
      {"profile.set", Value{{"previous", "medium"}, {"profile", "low"}}, "Profile set to Low"},
      {"profile.set", Value{{"profile", "sideways"}}, "Profile set"},
      {"guard.set", Value{{"enabled", true}, {"accepted", 12}, {"trusted_groups", Value::array()}},
       "Rule guard on, 12 rules accepted"},
      {"guard.set",
       Value{{"enabled", true}, {"accepted", 1}, {"trusted_groups", Value::array({"Core"})}},
       "Rule guard on, 1 rule accepted, 1 group trusted"},
      {"guard.set", Value{{"enabled", false}, {"accepted", 0}}, "Rule guard off"},
      {"guard.set", Value::object(), "Rule guard set"},
      // Actions of a newer service keep their wire word, made safe.
      {"rule.archive", Value::object(), "rule.archive"},
      {"rule.\x1b[2J", Value::object(), "rule.\\u{1b}[2J"},
      {"", Value::object(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(audit_action_text(c.action, c.details), c.want) << c.action;
  // A profile for a while says when it goes back, in local time.
  const auto at = core::time::Timestamp::parse_rfc3339("2026-03-01T14:05:00Z");
  ASSERT_TRUE(at.has_value());
  // The expected time comes from clock_text with the same arguments as in the code under test, so
  // the comparison holds in any time zone; a literal "14:05" would hold only where local time
  // equals UTC.
  EXPECT_EQ(audit_action_text("profile.set", Value{{"profile", "high"},
                                                   {"return_to", "medium"},
                                                   {"return_at", "2026-03-01T14:05:00Z"}}),
            "Profile set to High until " + clock_text(*at, *at) + ", then Medium");
}

TEST(AuditTexts, TheObjectGoesByTheNameTheEntryGives) {
  using core::json::Value;
  struct Case {
    core::model::ObjectType type;
    Value details;
    const char* want;
  };
  using T = core::model::ObjectType;
  // The first rows walk down the order of name sources: the entry's own name before its program,
  // `after` before `before`, then the removed rule, the firewall name and the program. The later
  // ones give an empty, numeric or absent name, or details that are no object, and must fall back
  // to the id.
  const Case cases[] = {
      {T::Rule, Value{{"name", "Firefox"}, {"program", "C:\\ff.exe"}}, "rule 'Firefox'"},
      {T::Rule, Value{{"before", {{"name", "Old"}}}, {"after", {{"name", "New"}}}}, "rule 'New'"},
      {T::Rule, Value{{"change", "deleted outside kesp"}, {"rule", {{"name", "Gone"}}}},
       "rule 'Gone'"},
      {T::Rule, Value{{"firewall_name", "Their rule"}}, "rule 'Their rule'"},
      {T::Derived, Value{{"wildcard_id", "w"}, {"program", "C:\\g\\a.exe"}},
       "derived 'C:\\g\\a.exe'"},
      // Without a usable name the id stands for it.
      {T::Rule, Value{{"name", ""}}, "rule 9a517801"},
      {T::Rule, Value{{"name", 7}}, "rule 9a517801"},
      {T::Rule, Value(nullptr), "rule 9a517801"},
      {T::Rule, Value::array({1, 2}), "rule 9a517801"},
      {T::List, Value{{"name", "Evil\nName"}}, "list 'Evil\\nName'"},
  };
  for (const Case& c : cases) {
    core::audit::AuditEntry e;
    // Each entry carries an id, so a row that expects a name also proves that the name wins over
    // it.
    e.object = {c.type, "9a517801"};
    e.details = c.details;
    EXPECT_EQ(audit_row_texts(e).object, c.want) << c.details.dump();
  }
}

#ifdef KESP_ENGINE_SOURCES
// Every action the service writes to its change log has words here: the literal actions handed to
// the engine's audit calls and to the helpers that audit on their callers' behalf.
TEST(AuditTexts, EveryActionTheServiceWritesHasWords) {
  // Captures what follows the opening bracket up to the next semicolon. The negated class also
  // matches line breaks, so calls spread over several lines are taken whole.
  const std::regex call(
      R"((?:audit|audit_regardless|record_list_failure|switch_settings)\s*\(([^;]*);)");
  // Matches only quoted lowercase words with one dot, such as "rule.create"; an action without a
  // dot, like "reset", is not collected and so not checked here.
  const std::regex word(R"re("([a-z_]+\.[a-z_]+)")re");
  std::set<std::string> actions;
  for (const auto& f :
       std::filesystem::recursive_directory_iterator(std::filesystem::path(KESP_ENGINE_SOURCES))) {
    const std::string name = f.path().filename().string();
    // Test sources are left out, since an action made up for a test needs no label.
    if (f.path().extension() != ".cpp" || name.ends_with("_test.cpp")) continue;
    std::ostringstream text_of;
    text_of << std::ifstream(f.path()).rdbuf();
    const std::string text = text_of.str();
    for (std::sregex_iterator c(text.begin(), text.end(), call), end; c != end; ++c) {
      // The arguments need a named string: the inner iterator keeps positions into it, and would
      // dangle over a temporary.
      const std::string args = (*c)[1];
      for (std::sregex_iterator w(args.begin(), args.end(), word); w != end; ++w)
        actions.insert((*w)[1]);
    }
  }
  // Without this floor a wrong path or a renamed audit helper would leave the set empty or small,
  // and the loop below would pass while checking little or nothing.
  ASSERT_GT(actions.size(), 40u) << "the engine's audit calls were not found";
  // An action without a label comes back as its own wire word, so getting the input back is the
  // sign of a missing table entry. The empty details keep suffixes out of the comparison.
  for (const auto& a : actions)
    EXPECT_NE(audit_action_text(a, core::json::Value::object()), a) << a << " has no words";
}
#endif

}  // namespace
}  // namespace kesp::ui::logic
