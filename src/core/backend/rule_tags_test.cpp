/*
 * Checks the texts and rules built for kesp's marks against literal expected values, and checks
 * that the parsers read them back. Most tests walk a table of inputs and print the failing input,
 * so one bad row does not hide the rest. The fingerprint tests instead start from one sample rule,
 * change single fields in copies and compare the ids. Because names, tags and ids are spelled out
 * here, a change to the written format shows up as a failure even when writer and parser still
 * agree with each other.
 */
#include "core/backend/rule_tags.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/utf8.hpp"

namespace kesp::core::backend {
namespace {

using model::Action;
using model::Direction;
using model::FwRule;

// Dereferences the parse result unchecked, so the text must be a valid UUID; use it for constants,
// not for inputs under test.
uuid::Uuid id_of(std::string_view text) { return *uuid::Uuid::parse(text); }

const uuid::Uuid kId = id_of("3f2a9c01-1234-4abc-8def-0123456789ab");

// Cuts the fixed parts off by length: 6 characters in front and 11 behind. "kesp: Firefox
// [3f2a9c01]" has 24 characters, which leaves 7 for the label. The name must have at least 17, or
// the unsigned subtraction wraps.
std::string label_part(const std::string& name) {
  // "kesp: " + label + " [xxxxxxxx]"
  return name.substr(6, name.size() - 6 - 11);
}

TEST(RuleName, BuildsPrefixLabelAndShortId) {
  EXPECT_EQ(rule_name("Firefox", kId), "kesp: Firefox [3f2a9c01]");
  EXPECT_EQ(rule_name("a|b", kId), "kesp: a/b [3f2a9c01]");
  // A label made only of controls ends up empty, which leaves the prefix's space and the bracket's
  // space side by side.
  EXPECT_EQ(rule_name("\t\n\x7f", kId), "kesp:  [3f2a9c01]");
  EXPECT_EQ(rule_name("a\xc2\x85z", kId), "kesp: az [3f2a9c01]");  // U+0085 is a control
}

TEST(RuleName, CutsLabelByCharactersNotCountingDroppedOnes) {
  const std::string long_label(250, 'x');
  EXPECT_EQ(label_part(rule_name(long_label, kId)), std::string(200, 'x'));

  // The limit is reached exactly at the last "y", so the trailing controls must neither appear nor
  // push a letter out.
  const std::string with_controls = std::string(200, 'y') + "\t\n";
  EXPECT_EQ(label_part(rule_name(with_controls, kId)), std::string(200, 'y'));

  // Controls in front do not use up the 200 characters.
  const std::string leading = std::string(5, '\x01') + std::string(205, 'z');
  // Counting the five dropped characters would leave only 195 letters here.
  EXPECT_EQ(label_part(rule_name(leading, kId)), std::string(200, 'z'));

  // Each accented letter takes two bytes, so 200 kept characters make 400 bytes. A limit in bytes
  // would stop at 100 letters.
  std::string accents;
  for (int i = 0; i < 210; ++i) accents += "\xc3\xa9";
  const std::string part = label_part(rule_name(accents, kId));
  EXPECT_EQ(part.size(), 400u);
  EXPECT_EQ(text::char_count(part), 200u);
}

TEST(Description, WritesIdSourceAndExtra) {
  const auto wid = id_of("00112233-4455-4677-8899-aabbccddeeff");
  struct Case {
    RuleSource source;
    std::string extra;
    std::string expected_tail;
  };
  // Only the pipe is rewritten in the extra text: the tab stays, unlike in a label, where controls
  // are dropped. An empty list id still writes its "list:" prefix.
  const std::vector<Case> cases = {
      {RuleSource::manual(), "", "; source=manual"},
      {RuleSource::manual(), "x|y", "; source=manual :: x/y"},
      {RuleSource::manual(), "a\tb", "; source=manual :: a\tb"},
      {RuleSource::wildcard(wid), "", "; source=wildcard:00112233-4455-4677-8899-aabbccddeeff"},
      {RuleSource::profile(), "", "; source=profile"},
      {RuleSource::list("feodo"), "", "; source=list:feodo"},
      {RuleSource::list(""), "", "; source=list:"},
      {RuleSource::hash("abc"), "", "; source=hash:abc"},
      {RuleSource::list_updater(), "", "; source=list-updater"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(description(kId, c.source, c.extra),
              "Managed by kesp. kesp-id=3f2a9c01-1234-4abc-8def-0123456789ab" + c.expected_tail);
  }
}

TEST(ParseSource, ReadsTheFirstSourceTag) {
  const auto wid = id_of("00112233-4455-4677-8899-aabbccddeeff");
  struct Case {
    std::string text;
    std::optional<RuleSource> expected;
  };
  // Kinds match by exact case, while UUIDs may be upper case and without dashes. In "source=bogus
  // source=manual" the unknown first value decides, and the later valid one is not tried.
  // "source=;manual" has an empty value because the ";" ends it at once.
  const std::vector<Case> cases = {
      {"source=manual;rest", RuleSource::manual()},
      {"x source=profile more", RuleSource::profile()},
      {"source=list-updater", RuleSource::list_updater()},
      {"source=Manual", std::nullopt},
      {"source=list:", RuleSource::list("")},
      {"source=list:spamhaus-drop-v4; x", RuleSource::list("spamhaus-drop-v4")},
      {"source=hash:", RuleSource::hash("")},
      {"source=hash:ab12 :: x", RuleSource::hash("ab12")},
      {"source=wildcard:00112233-4455-4677-8899-aabbccddeeff", RuleSource::wildcard(wid)},
      {"source=wildcard:00112233445546778899AABBCCDDEEFF", RuleSource::wildcard(wid)},
      {"source=wildcard:zzz", std::nullopt},
      {"source=wildcard:", std::nullopt},
      {"text source=", std::nullopt},
      {"source=;manual", std::nullopt},
      {"source=bogus source=manual", std::nullopt},
      {"no tag here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_source(c.text), c.expected) << c.text;
  }
}

TEST(ParseSource, ReadsWhatDescriptionWrites) {
  const auto wid = id_of("00112233-4455-4677-8899-aabbccddeeff");
  for (const auto& s :
       {RuleSource::manual(), RuleSource::wildcard(wid), RuleSource::profile(),
        RuleSource::list("feodo"), RuleSource::hash("ab"), RuleSource::list_updater()}) {
    // The extra text follows the tag after a space, which ends the value; the source must come
    // back without any of it.
    const std::string d = description(kId, s, "extra | text");
    EXPECT_EQ(parse_source(d), s) << d;
    EXPECT_EQ(parse_kesp_id(d), kId) << d;
  }
}

TEST(ParseKespId, AcceptsTheFourUuidForms) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The forms are dashed, plain hex, braced and "urn:uuid:", in either case. The last row holds a
  // valid UUID but no key, so nothing is found.
  const std::vector<Case> cases = {
      {"kesp-id=3f2a9c01-1234-4abc-8def-0123456789ab; source=manual", true},
      {"kesp-id=3F2A9C01-1234-4ABC-8DEF-0123456789AB", true},
      {"kesp-id=3f2a9c0112344abc8def0123456789ab", true},
      {"kesp-id={3f2a9c01-1234-4abc-8def-0123456789ab} x", true},
      {"kesp-id=urn:uuid:3f2a9c01-1234-4abc-8def-0123456789ab", true},
      {"kesp-id=3f2a9c01-1234-4abc-8def-0123456789a", false},  // 35 characters
      {"kesp-id=", false},
      {"kesp-id=;3f2a9c01-1234-4abc-8def-0123456789ab", false},
      {"3f2a9c01-1234-4abc-8def-0123456789ab", false},
  };
  for (const auto& c : cases) {
    const auto id = parse_kesp_id(c.text);
    EXPECT_EQ(id.has_value(), c.ok) << c.text;
    // EXPECT_EQ does not stop the test, so the id is checked again before it is dereferenced.
    if (c.ok && id) {
      EXPECT_EQ(*id, kId) << c.text;
    }
  }
}

TEST(IsKespManaged, NeedsKespGroupAndExactPrefix) {
  struct Case {
    std::string grouping;
    std::string name;
    bool expected;
  };
  // The group ignores case but has to match whole, so "kesp-other" fails. The name is compared
  // exactly from its first character: "Kesp: x" and " kesp: x" fail, while "kesp:" alone is
  // enough.
  const std::vector<Case> cases = {
      {"kesp", "kesp: x", true},        {"KESP", "kesp: x", true}, {"kesp-test", "kesp: x", true},
      {"Kesp-Test", "kesp:x", true},    {"kesp", "kesp:", true},   {"kesp", "Kesp: x", false},
      {"kesp-other", "kesp: x", false}, {"", "kesp: x", false},    {"kesp", "kesp", false},
      {"kesp", " kesp: x", false},
  };
  for (const auto& c : cases) {
    FwRule r;
    r.grouping = c.grouping;
    r.name = c.name;
    // A description without any tag shows that the answer does not depend on it.
    r.description = "not a kesp description";
    EXPECT_EQ(is_kesp_managed(r), c.expected) << c.grouping << " / " << c.name;
  }
}

// The base for the fingerprint tests: a rule outside kesp's groups, with service, local ports and
// remote addresses left at their defaults.
FwRule sample_rule() {
  FwRule r;
  r.name = "Some Program";
  r.description = "first";
  r.grouping = "Vendor";
  r.application = "C:\\p.exe";
  r.direction = Direction::Out;
  r.action = Action::Allow;
  r.protocol = 6;
  r.remote_ports = "443";
  return r;
}

TEST(ForeignFingerprint, IgnoresDescriptionEnabledAndProfiles) {
  const FwRule a = sample_rule();
  FwRule b = a;
  b.description = "second";
  b.enabled = false;
  b.profiles = 2;
  EXPECT_EQ(foreign_fingerprint(a), foreign_fingerprint(b));
  // The rule's own fingerprint() does see these changes. The copy below changes enabled alone, to
  // show that this one field is enough.
  EXPECT_NE(a.fingerprint(), b.fingerprint());

  FwRule only_enabled = a;
  only_enabled.enabled = false;
  EXPECT_NE(a.fingerprint(), only_enabled.fingerprint());

  FwRule other_ports = a;
  other_ports.remote_ports = "80";
  EXPECT_NE(foreign_fingerprint(a), foreign_fingerprint(other_ports));

  FwRule other_action = a;
  other_action.action = Action::Block;
  EXPECT_NE(foreign_fingerprint(a), foreign_fingerprint(other_action));
}

// Both ids treat a missing program or service like an empty text, so a rule keeps its id whichever
// way the absence is given.
TEST(ForeignFingerprint, AbsentAndEmptyTextsHashAlike) {
  FwRule absent = sample_rule();
  absent.application.reset();
  absent.service.reset();
  FwRule empty = absent;
  empty.application = "";
  empty.service = "";
  EXPECT_EQ(foreign_fingerprint(absent), foreign_fingerprint(empty));
  EXPECT_EQ(absent.fingerprint(), empty.fingerprint());
}

TEST(ForeignFingerprint, SeparatesFields) {
  // Moving a byte from one field to the next must change the id.
  FwRule a = sample_rule();
  // Joined without a separator, the ports of both rules would read "123" and hash alike; the byte
  // after each field keeps "1","23" and "12","3" apart.
  a.local_ports = "1";
  a.remote_ports = "23";
  FwRule b = a;
  b.local_ports = "12";
  b.remote_ports = "3";
  EXPECT_NE(foreign_fingerprint(a), foreign_fingerprint(b));
}

TEST(ForeignFingerprint, HasPrefixAndSixteenLowerHexDigits) {
  const std::string id = foreign_fingerprint(sample_rule());
  // 8 characters of prefix and 16 digits. ASSERT ends the test on a wrong length, before substr(8)
  // could throw on a shorter text.
  ASSERT_EQ(id.size(), 24u);
  EXPECT_TRUE(id.starts_with("foreign:"));
  for (const char c : id.substr(8)) {
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  }
}

TEST(BlockAllRule, BlocksEverythingInOneDirection) {
  const FwRule r =
      block_all_rule("kesp", kId, "block all inbound", RuleSource::profile(), Direction::In);
  EXPECT_EQ(r.name, "kesp: block all inbound [3f2a9c01]");
  EXPECT_EQ(r.description,
            "Managed by kesp. kesp-id=3f2a9c01-1234-4abc-8def-0123456789ab; source=profile");
  EXPECT_EQ(r.grouping, "kesp");
  EXPECT_FALSE(r.application.has_value());
  EXPECT_FALSE(r.service.has_value());
  EXPECT_EQ(r.direction, Direction::In);
  EXPECT_EQ(r.action, Action::Block);
  EXPECT_TRUE(r.enabled);
  // Written as plain numbers here and for profiles below, so a changed constant in the model fails
  // the test instead of passing along with it.
  EXPECT_EQ(r.protocol, 256);
  EXPECT_EQ(r.local_ports, "");
  EXPECT_EQ(r.remote_ports, "");
  EXPECT_EQ(r.remote_addresses, "");
  EXPECT_EQ(r.profiles, 0x7fffffff);
  // The finished rule has to pass kesp's own ownership check, since group and name are filled in
  // separately.
  EXPECT_TRUE(is_kesp_managed(r));

  const FwRule out = block_all_rule("kesp-test", kId, "x", RuleSource::hash("ab"), Direction::Out);
  EXPECT_EQ(out.direction, Direction::Out);
  EXPECT_EQ(parse_source(out.description), RuleSource::hash("ab"));
}

TEST(ListUpdaterRule, AllowsTcp443OutForTheService) {
  const FwRule r = list_updater_rule("kesp", "C:\\Program Files\\kesp\\kesp-service.exe");
  // The short id is all zeros because the fixed id has its distinguishing byte at the very end;
  // the full id stands in the description.
  EXPECT_EQ(r.name, "kesp: list updates (kesp-service) [00000000]");
  EXPECT_EQ(r.description,
            "Managed by kesp. kesp-id=00000000-0000-4000-8000-0000000000b1; source=list-updater");
  EXPECT_EQ(r.grouping, "kesp");
  EXPECT_EQ(r.application, "C:\\Program Files\\kesp\\kesp-service.exe");
  EXPECT_FALSE(r.service.has_value());
  EXPECT_EQ(r.direction, Direction::Out);
  EXPECT_EQ(r.action, Action::Allow);
  EXPECT_EQ(r.protocol, 6);
  EXPECT_EQ(r.local_ports, "");
  EXPECT_EQ(r.remote_ports, "443");
  EXPECT_EQ(r.remote_addresses, "");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.profiles, 0x7fffffff);
  // Pins the constant itself: rules written earlier carry this text, and a different id would no
  // longer match them.
  EXPECT_EQ(kListUpdaterId.to_string(), "00000000-0000-4000-8000-0000000000b1");
  EXPECT_EQ(parse_kesp_id(r.description), kListUpdaterId);
}

}  // namespace
}  // namespace kesp::core::backend
