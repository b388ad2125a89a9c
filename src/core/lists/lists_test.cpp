/*
 * Pins down the line reader and the table of built-in list sources. The line tests collect
 * everything next_line yields from a text; the others check the table's defaults, the provider and
 * message derived from a source's URL, and the merge of the table into stored sources. Several
 * tests pick table rows by index, so they rely on the order of the table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lists/builtin_sources.hpp"
#include "core/lists/list_lines.hpp"

namespace kesp::core::lists {
namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  LineCursor cursor(text);
  while (auto line = next_line(cursor)) out.emplace_back(*line);
  return out;
}

// A no-break space is trimmed like a blank, and a final carriage return goes even without a line
// feed. The no-break-space literal is split before c because c is a hexadecimal digit and would
// join the escape.
TEST(NextLine, SkipsBlanksAndAllCommentStyles) {
  EXPECT_EQ(lines_of("a\r\n\n# c\n; c\n// c\n  b  "), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  EXPECT_EQ(lines_of("\n\r\n \t\n"), std::vector<std::string>{});
  // Only a leading marker makes a comment; a single "/" does not.
  EXPECT_EQ(lines_of("1.2.3.4 # x\n/x\n\xC2\xA0"
                     "c\xC2\xA0\n"),
            (std::vector<std::string>{"1.2.3.4 # x", "/x", "c"}));
  EXPECT_EQ(lines_of("x\r"), (std::vector<std::string>{"x"}));
}

TEST(BuiltinSources, TableAndDefaults) {
  const auto sources = builtin_sources();
  const std::vector<std::string> ids{"spamhaus-drop-v4", "spamhaus-drop-v6", "firehol-level1",
                                     "feodo", "malwarebazaar"};
  // ASSERT ends the test on a wrong size, since the loop could otherwise index past the end.
  ASSERT_EQ(sources.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& s = sources[i];
    EXPECT_EQ(s.id, ids[i]);
    EXPECT_TRUE(s.url.starts_with("https://")) << s.id;
    EXPECT_FALSE(s.enabled);
    EXPECT_TRUE(s.builtin);
    EXPECT_EQ(s.interval_hours, 24U);
    EXPECT_FALSE(s.auth_key.has_value());
    EXPECT_EQ(s.status, model::ListStatus{});
    const bool hash = s.id == "malwarebazaar";
    EXPECT_EQ(s.kind, hash ? model::ListKind::Hash : model::ListKind::Ip);
    EXPECT_EQ(s.keep_days, hash ? std::optional<std::uint32_t>(90) : std::nullopt) << s.id;
  }
  EXPECT_EQ(sources[0].name, "Spamhaus DROP (IPv4)");
  EXPECT_TRUE(sources[0].url.ends_with("/drop/drop_v4.json"));
  EXPECT_TRUE(sources[1].url.ends_with("/drop/drop_v6.json"));
  EXPECT_TRUE(sources[2].url.ends_with("/firehol/blocklist-ipsets/master/firehol_level1.netset"));
  EXPECT_TRUE(sources[3].name.ends_with(" Feodo Tracker"));
  EXPECT_TRUE(sources[3].url.ends_with("/downloads/ipblocklist_recommended.txt"));
  EXPECT_TRUE(sources[4].name.ends_with(" MalwareBazaar"));
  EXPECT_TRUE(sources[4].url.ends_with("/v2/files/exports/{auth_key}/recent.csv"));
}

TEST(KeyProvider, AbuseChHostsAndAnyOtherHost) {
  struct Row {
    const char* url;
    KeyProvider provider;
  };
  // The shared provider matches without regard to case and only at a dot: a host that merely ends
  // or begins with the same letters is its own provider. For other hosts the port, path and query
  // are dropped, and an IPv6 host keeps its brackets.
  const std::vector<Row> rows = {
      {"https://mb-api.abuse.ch/v2/files/exports/{auth_key}/recent.csv",
       {"abuse.ch", "https://auth.abuse.ch/"}},
      {"https://ABUSE.CH/x", {"abuse.ch", "https://auth.abuse.ch/"}},
      {"https://notabuse.ch/{auth_key}", {"notabuse.ch", "https://notabuse.ch/"}},
      {"https://abuse.ch.example.org/{auth_key}",
       {"abuse.ch.example.org", "https://abuse.ch.example.org/"}},
      {"https://lists.example:8443/{auth_key}?a=b", {"lists.example", "https://lists.example/"}},
      {"https://[2001:db8::1]:8443/{auth_key}", {"[2001:db8::1]", "https://[2001:db8::1]/"}},
  };
  for (const Row& row : rows) EXPECT_EQ(key_provider(row.url), row.provider) << row.url;
  EXPECT_EQ(key_message("malwarebazaar", builtin_sources()[4].url),
            "this source needs an abuse.ch Auth-Key (free at https://auth.abuse.ch/); set it with: "
            "kesp lists configure malwarebazaar --auth-key <key>");
}

TEST(MergeBuiltinSources, TableWinsForIdentityUserKeepsTheRest) {
  model::ListSource user;
  user.id = "mine";
  user.name = "Mine";
  model::ListSource feodo = builtin_sources()[3];
  feodo.name = "renamed";
  feodo.url = "https://elsewhere.example/x";
  feodo.kind = model::ListKind::Hash;
  feodo.builtin = false;
  feodo.enabled = true;
  feodo.interval_hours = 6;
  feodo.auth_key = "k";
  feodo.status.entries = 12;
  model::ListSource bazaar = builtin_sources()[4];
  bazaar.keep_days = 30;
  std::vector<model::ListSource> stored{user, feodo, bazaar};

  // The id pairs a stored source with its table row. Name, URL, kind and the builtin flag come
  // from the table; enabled, interval, key, status and keep_days stay as stored. A source without
  // a row is left alone.
  merge_builtin_sources(stored);

  // Stored sources keep their places, and the three table rows not yet stored are appended in
  // table order: 3 + 3 = 6.
  ASSERT_EQ(stored.size(), 6U);
  EXPECT_EQ(stored[0], user);
  const auto table = builtin_sources();
  EXPECT_EQ(stored[1].name, table[3].name);
  EXPECT_EQ(stored[1].url, table[3].url);
  EXPECT_EQ(stored[1].kind, model::ListKind::Ip);
  EXPECT_TRUE(stored[1].builtin);
  EXPECT_TRUE(stored[1].enabled);
  EXPECT_EQ(stored[1].interval_hours, 6U);
  EXPECT_EQ(stored[1].auth_key, "k");
  EXPECT_EQ(stored[1].status.entries, 12U);
  EXPECT_EQ(stored[2].keep_days, 30U);  // the user's retention stays
  EXPECT_EQ(stored[3].id, "spamhaus-drop-v4");
  EXPECT_EQ(stored[4].id, "spamhaus-drop-v6");
  EXPECT_EQ(stored[5].id, "firehol-level1");

  // Merging again must change nothing, so a list that was already merged gains no duplicates.
  auto again = stored;
  merge_builtin_sources(again);
  EXPECT_EQ(again, stored);
}

}  // namespace
}  // namespace kesp::core::lists
