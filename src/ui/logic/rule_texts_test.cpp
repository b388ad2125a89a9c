/*
 * Checks the rule texts, the wire words and their badge labels, and the precomputed rule search.
 * Most expectations are literal strings, so changing a wording in the code means changing it here
 * as well. The search test instead compares two overloads of matching_rules with each other, and
 * then checks one query against a fixed result.
 */
#include "ui/logic/rule_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/logic/rule_search.hpp"
#include "ui/logic/wire_words.hpp"

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
namespace model = core::model;

TEST(RuleTexts, CountBadge) {
  EXPECT_EQ(count_badge_text(0), std::nullopt);
  EXPECT_EQ(count_badge_text(1), "1");
  // 99 and 100 sit on either side of the limit where the number gives way to "99+".
  EXPECT_EQ(count_badge_text(99), "99");
  EXPECT_EQ(count_badge_text(100), "99+");
  EXPECT_EQ(count_badge_text(5000), "99+");
}

TEST(RuleTexts, OriginAndAny) {
  api::RuleView r;
  EXPECT_EQ(origin_text(r, {}), "–");
  r.origin = model::Origin::Learning;
  EXPECT_EQ(origin_text(r, {}), "learned (signed program)");
  r.origin = model::Origin::FilterList;
  EXPECT_EQ(origin_text(r, {}), "filter list");
  r.origin = model::Origin::Hash;
  EXPECT_EQ(origin_text(r, {}), "malware hash");
  r.origin = model::Origin::Wildcard;
  // The origin is Wildcard as well, which alone would read "wildcard"; the quoted name shows that
  // the lock was used.
  EXPECT_EQ(origin_text(r, RuleLock{RuleLock::Kind::Wildcard, "tools"}), "wildcard 'tools'");
  EXPECT_EQ(any_text(""), "any");
  EXPECT_EQ(any_text("   "), "any");
  EXPECT_EQ(any_text("*"), "any");
  // The blanks around the address must survive, since only the blank-or-star test trims.
  EXPECT_EQ(any_text(" 10.0.0.0/8 "), " 10.0.0.0/8 ");
}

TEST(RuleTexts, DialogSizes) {
  struct Case {
    int vw, vh, preferred, width, max_height;
  };
  // The rows cover the preferred width fitting, the 32 margin, the floor of 360, a viewport below
  // that floor, one lower than 200, and negative sizes. For a height of 150 the margin would leave
  // 118, so the floor of min(150, 200) gives 150.
  const std::vector<Case> cases = {
      {1240, 800, kRuleEditorWidth, 720, 768}, {1240, 800, kWildcardEditorWidth, 760, 768},
      {500, 800, kRuleEditorWidth, 468, 768},  {500, 800, kWildcardEditorWidth, 468, 768},
      {380, 800, kRuleEditorWidth, 360, 768},  {300, 800, kRuleEditorWidth, 300, 768},
      {1240, 150, kRuleEditorWidth, 720, 150}, {-5, -5, kRuleEditorWidth, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editor_dialog_size(c.vw, c.vh, c.preferred), (DialogSize{c.width, c.max_height}))
        << c.vw << "x" << c.vh;
  }
}

TEST(RuleTexts, FormFields) {
  for (const char* f : {"name", "program", "service", "protocol", "local_ports", "remote_ports",
                        "remote_addresses", "description"})
    EXPECT_TRUE(rule_form_field(f)) << f;
  // "Name" fails because the comparison is case-sensitive, and the empty name is no field either.
  for (const char* f : {"", "direction", "action", "enabled", "Name"})
    EXPECT_FALSE(rule_form_field(f)) << f;
}

TEST(WireWords, TheServiceWords) {
  EXPECT_EQ(client_kind_text(model::ClientKind::Gui), "gui");
  EXPECT_EQ(client_kind_text(model::ClientKind::Service), "service");
  EXPECT_EQ(object_type_text(model::ObjectType::Derived), "derived");
  EXPECT_EQ(object_type_text(model::ObjectType::Hash), "hash");
  EXPECT_EQ(owner_text(model::Owner::KespTest), "kesp-test");
  EXPECT_EQ(action_text(model::Action::Block), "block");
  EXPECT_EQ(alert_kind_text(model::AlertKind::BlockEventsUnavailable), "block_events_unavailable");
  EXPECT_EQ(alert_kind_text(model::AlertKind::UnreviewedRules), "unreviewed_rules");
  EXPECT_EQ(direction_text(model::Direction::In), "in");
  // A value without an enumerator must give an empty word.
  EXPECT_EQ(owner_text(static_cast<model::Owner>(9)), "");
}

TEST(WireWords, AlertBadgesReadAsWordsNotWireNames) {
  EXPECT_EQ(alert_kind_label(model::AlertKind::HashMatch), "Malware hash");
  EXPECT_EQ(alert_kind_label(model::AlertKind::UnreviewedRules), "To review");
  EXPECT_EQ(alert_kind_label(model::AlertKind::BlockEventsUnavailable), "Block events off");
  std::set<std::string> seen;
  // Walks the numeric values from 0 up to UnreviewedRules. A kind added after that one is not
  // covered until this bound is moved.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(model::AlertKind::UnreviewedRules); ++i) {
    const auto kind = static_cast<model::AlertKind>(i);
    const std::string label = alert_kind_label(kind);
    SCOPED_TRACE(alert_kind_text(kind));
    EXPECT_EQ(label.find('_'), std::string::npos);
    // A label equal to the wire word would mean that the badge shows the raw name.
    EXPECT_NE(label, alert_kind_text(kind));
    EXPECT_TRUE(label.front() >= 'A' && label.front() <= 'Z');
    // insert reports false for a label already in the set, so two kinds sharing one label fail
    // here.
    EXPECT_TRUE(seen.insert(label).second);
  }
}

// The search over the texts made at load finds what the plain filter finds.
TEST(RuleSearch, SameAsThePlainFilter) {
  std::vector<api::RuleView> rules(5);
  rules[0].name = "Allow WEB";
  rules[0].remote_ports = "80,443";
  rules[1].name = "dns";
  rules[1].service = "Dnscache";
  rules[2].name = "tool";
  rules[2].program = "C:\\Tools\\Ä.exe";
  // One foreign rule makes the owner setting matter, so the loop below also shows that the fast
  // path still applies the filter's other criteria.
  rules[2].owner = model::Owner::Foreign;
  rules[3].name = "ab";
  rules[3].firewall_name = "cd";  // "bc" lies across two texts
  rules[4].name = "ΣΑΣ";
  const auto texts = rule_search_texts(rules);
  // The queries mix blanks to be trimmed, letter case in and beyond ASCII, a Greek word whose last
  // sigma has its own lower-case form, and "bc", which lies across two texts.
  for (const char* q :
       {"", "   ", " WEB ", "443", "dnscache", "tools\\ä", "bc", "σας", "all programs", "x"}) {
    for (auto owner : {RuleFilter::Owner::All, RuleFilter::Owner::Foreign}) {
      RuleFilter f;
      f.query = q;
      f.owner = owner;
      EXPECT_EQ(matching_rules(rules, texts, f), matching_rules(rules, f)) << q;
    }
  }
  RuleFilter across;
  across.query = "bc";
  // The loop would also pass if both overloads wrongly found "bc"; this pins the answer to no
  // match.
  EXPECT_TRUE(matching_rules(rules, texts, across).empty());
}

}  // namespace
}  // namespace kesp::ui::logic
