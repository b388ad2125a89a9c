// Managed rules, wildcards and derived rules: flattened bodies, reading order of errors, patches.

#include "core/model/managed_rule.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "core/model/wildcard_rule.hpp"

namespace kesp::core::model {
namespace {

// These constants are bare key-value fragments without braces, to be joined by `obj`.
constexpr std::string_view kRuleIdField = R"("id":"0b9e3f4a-8c1d-4e2f-9a3b-5c6d7e8f9a0b")";
// The keys stand in the order in which the record writes them, because the round-trip test
// compares whole output texts with them.
constexpr std::string_view kOwn =
    R"("owner":"kesp","origin":"manual","revision":1,"created_at":"2024-01-01T00:00:00Z",)"
    R"("updated_at":"2024-01-01T00:00:00Z","created_by":{"kind":"cli","name":"kesp"},)"
    R"("firewall_name":"kesp: r [0b9e3f4a]")";
constexpr std::string_view kWildOwn =
    R"("base":"C:\\Apps","broad":false,"revision":2,"created_at":"2024-01-01T00:00:00Z",)"
    R"("updated_at":"2024-01-02T00:00:00Z","created_by":{"kind":"mcp","name":"agent","pid":7})";

// Joins the fragments into one JSON object in the given order. It does not look at the keys, so a
// test can repeat one on purpose.
std::string obj(std::initializer_list<std::string_view> parts) {
  std::string s = "{";
  for (auto p : parts) {
    if (p.empty()) continue;
    // A length above 1 means that something already follows the opening brace, so the first
    // fragment gets no comma before it.
    if (s.size() > 1) s += ",";
    s += p;
  }
  return s + "}";
}

// Reads a text that has to fail and returns the message. If the read succeeds, the expectation
// records the failure and the empty result makes the caller's comparison fail as well. EXPECT is
// used because a gtest ASSERT cannot stand in a function that returns a value.
template <class T>
std::string error_of(const std::string& text) {
  auto r = json::from_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error().message;
}

// The input leaves out `protocol` and `enabled`, and the output gains both, since their defaults
// are written. The empty ports, addresses and description stay out, because their fields ask for
// Omit::Empty.
TEST(ManagedRuleTest, MinimalRuleReadsWithDefaultsAndWritesBack) {
  const std::string text =
      obj({kRuleIdField, R"("name":"r","direction":"out","action":"block")", kOwn});
  auto r = json::from_text<ManagedRule>(text);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->spec.program);
  EXPECT_EQ(r->spec.protocol, Protocol::any());
  EXPECT_TRUE(r->spec.enabled);
  EXPECT_EQ(json::to_text(*r),
            obj({kRuleIdField,
                 R"("name":"r","direction":"out","action":"block","protocol":"any","enabled":true)",
                 kOwn}));
}

// Keys may come in any order: here the id stands in the middle and the body is split around the
// rule's own fields. The unknown `note` is skipped with its nested value and is not kept, null
// counts as unset for optional fields, and the number 6 is written back as "tcp".
TEST(ManagedRuleTest, NullsExtrasAndNumbers) {
  const std::string text =
      obj({R"("note":[{"x":1}])", kOwn, R"("program":null,"expires_at":null,"protocol":6)",
           kRuleIdField,
           R"("action":"allow","name":"r","direction":"in","until_boot":"2024-01-01T00:00:00Z")"});
  auto r = json::from_text<ManagedRule>(text);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->spec.protocol, Protocol::tcp());
  const std::string out = json::to_text(*r);
  EXPECT_EQ(out.find("note"), std::string::npos);
  EXPECT_EQ(out.find("program"), std::string::npos);
  EXPECT_EQ(out.find("expires_at"), std::string::npos);
  EXPECT_NE(out.find(R"("protocol":"tcp")"), std::string::npos);
  // `until_boot` came last in the input but is written directly before `firewall_name`, as the
  // field table orders it.
  EXPECT_NE(out.find(R"("until_boot":"2024-01-01T00:00:00Z","firewall_name")"), std::string::npos);
  EXPECT_EQ(json::from_text<ManagedRule>(json::to_text(*r, json::Layout::Pretty)).value(), *r);
}

// The rule's own fields are checked before the flat body. The first text lacks both `owner` and
// `name`, and `owner` is the one reported; only with the own fields complete does a missing `name`
// show.
TEST(ManagedRuleTest, ErrorsNameOwnFieldsBeforeTheBody) {
  const std::string body = R"("name":"r","direction":"out","action":"block")";
  // The protocol cases differ by form: the number 300 lies outside 0-255 and gets the general
  // message, while an unknown word gets the list of accepted ones. `local_ports` may be absent but
  // not null, unlike an optional field.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {obj({kRuleIdField, R"("direction":"out","action":"block","origin":"manual")"}),
       "missing field `owner`"},
      {obj({kRuleIdField, R"("direction":"out","action":"block")", kOwn}), "missing field `name`"},
      {obj({kRuleIdField, R"("name":"r","action":"block")", kOwn}), "missing field `direction`"},
      {obj({kRuleIdField, body, kOwn, R"("owner":"kesp")"}), "duplicate field `owner`"},
      {obj({kRuleIdField, body, kOwn, R"("name":"again")"}), "duplicate field `name`"},
      {obj({kRuleIdField, R"("name":"r","direction":"out","action":"block","protocol":300)", kOwn}),
       "data did not match any variant of untagged enum Repr"},
      {obj({kRuleIdField, R"("name":"r","direction":"out","action":"block","protocol":"tcpx")",
            kOwn}),
       "invalid protocol 'tcpx' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {obj({kRuleIdField, R"("name":"r","direction":"out","action":"block","local_ports":null)",
            kOwn}),
       "invalid type: null, expected a string"},
      {"[1]", "invalid type: sequence, expected struct ManagedRule"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of<ManagedRule>(c.text);
    // Only the start is compared, because the position follows the message; the next check makes
    // sure that it is there. The texts hold no line break, so the line is 1.
    EXPECT_TRUE(e.starts_with(c.error)) << c.text << " gave " << e;
    EXPECT_NE(e.find(" at line 1 column "), std::string::npos) << e;
  }
}

// A patch that sets nothing has to leave the body equal to what it was. Three ways to say so are
// tried: no keys, an empty array in the positional form, and explicit nulls.
TEST(RulePatchTest, Apply) {
  RuleSpec body{"r", "C:\\a.exe", "svc", Direction::Out, Action::Block, Protocol::tcp(), "80", "",
                "",  true,        "d"};
  for (const char* text :
       {"{}", "[]", R"({"name":null,"program":null,"enabled":null,"protocol":null})"}) {
    auto p = json::from_text<RulePatch>(text);
    ASSERT_TRUE(p) << text;
    RuleSpec copy = body;
    p->apply(copy);
    EXPECT_EQ(copy, body) << text;
  }
  // The empty text means different things by field: it removes the optional program, but is stored
  // as it is in `local_ports`, where empty stands for any port. The number 17 reads as UDP, and
  // the unmentioned description stays "d".
  auto p = json::from_text<RulePatch>(
      R"({"program":"","local_ports":"","service":"other","protocol":17})");
  ASSERT_TRUE(p);
  RuleSpec copy = body;
  p->apply(copy);
  EXPECT_FALSE(copy.program);
  EXPECT_EQ(copy.service, "other");
  EXPECT_EQ(copy.local_ports, "");
  EXPECT_EQ(copy.protocol, Protocol::udp());
  EXPECT_EQ(copy.description, "d");
}

// An array fills the fields in table order, so reordering that table changes what such a text
// means. The five elements reach up to `action`, the last required field, and the rest take their
// defaults.
TEST(RuleSpecTest, PositionalForm) {
  EXPECT_TRUE(json::from_text<RuleSpec>(R"(["n", null, null, "out", "block"])"));
  EXPECT_EQ(error_of<RuleSpec>(R"(["n", null, null, "out"])"),
            "invalid length 4, expected struct RuleSpec with 11 elements at line 1 column 24");
  // The reported length is the index of the first required element that is missing, not the number
  // given: after "n", the optional program and service at 1 and 2 are passed over, and `direction`
  // at 3 fails.
  EXPECT_TRUE(error_of<RuleSpec>(R"(["n"])").starts_with("invalid length 3,"));
}

// Unlike a managed rule, a wildcard rule may leave out direction and action, which then read as
// out and allow. Defaults such as priority 0 are written back.
TEST(WildcardRuleTest, MinimalReadsWithBodyDefaults) {
  const std::string text =
      obj({kRuleIdField, R"("name":"w","pattern":"C:\\Apps\\*.exe")", kWildOwn});
  auto w = json::from_text<WildcardRule>(text);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->spec.direction, Direction::Out);
  EXPECT_EQ(w->spec.action, Action::Allow);
  EXPECT_EQ(w->spec.priority, 0);
  EXPECT_EQ(json::to_text(*w),
            obj({kRuleIdField,
                 R"("name":"w","pattern":"C:\\Apps\\*.exe","direction":"out","action":"allow",)"
                 R"("protocol":"any","priority":0,"enabled":true)",
                 kWildOwn}));
  auto extra = json::from_text<WildcardRule>(
      obj({kRuleIdField, R"("note":"x","name":"w","pattern":"p")", kWildOwn}));
  ASSERT_TRUE(extra);
  EXPECT_EQ(json::to_text(*extra).find("note"), std::string::npos);
}

// Own fields come first here too: `name` holds a number, yet the missing `base` is reported. With
// neither `id` nor `name` present, `id` wins. The flat record also refuses an array, which a plain
// body such as `RuleSpec` accepts.
TEST(WildcardRuleTest, ReadingOrderOfErrors) {
  const std::string no_base =
      R"("broad":false,"revision":2,"created_at":"2024-01-01T00:00:00Z",)"
      R"("updated_at":"2024-01-02T00:00:00Z","created_by":{"kind":"mcp","name":"agent"})";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {obj({kRuleIdField, R"("name":5,"pattern":"p")", no_base}), "missing field `base`"},
      {obj({kRuleIdField, kWildOwn}), "missing field `name`"},
      {obj({kWildOwn}), "missing field `id`"},
      {obj({kRuleIdField, R"("name":"w","pattern":"p","priority":2147483648)", kWildOwn}),
       "invalid value: integer `2147483648`, expected i32"},
      {obj({kRuleIdField, R"("name":"w","pattern":"p","priority":1.5)", kWildOwn}),
       "invalid type: floating point `1.5`, expected i32"},
      {obj({kRuleIdField, R"("name":"w","pattern":"p","base":"again")", kWildOwn}),
       "duplicate field `base`"},
      {obj({kRuleIdField, R"("name":"w","pattern":"p","pattern":"q")", kWildOwn}),
       "duplicate field `pattern`"},
      {"[]", "invalid type: sequence, expected struct WildcardRule"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of<WildcardRule>(c.text);
    EXPECT_TRUE(e.starts_with(c.error)) << c.text << " gave " << e;
  }
  // The lowest 32-bit value is still accepted, while 2147483648 in the table above is one past the
  // highest.
  EXPECT_TRUE(json::from_text<WildcardRule>(
      obj({kRuleIdField, R"("name":"w","pattern":"p","priority":-2147483648)", kWildOwn})));
}

TEST(WildcardPatchTest, Apply) {
  WildcardSpec body{"w",  "p", Direction::In, Action::Block, Protocol::tcp(), "1", "2", "3", 5,
                    true, "d"};
  // Each call patches a fresh copy, so the cases do not affect one another. The check on `p` keeps
  // a failed read from being dereferenced, as EXPECT does not stop the test.
  auto apply = [&](const char* text) {
    auto p = json::from_text<WildcardPatch>(text);
    EXPECT_TRUE(p) << text;
    WildcardSpec copy = body;
    if (p) p->apply(copy);
    return copy;
  };
  EXPECT_EQ(apply("{}"), body);
  EXPECT_EQ(apply(R"({"description":null})"), body);
  auto off = apply(R"({"enabled":false})");
  EXPECT_FALSE(off.enabled);
  // Putting the one changed field back and comparing the whole shows that the patch touched
  // nothing else.
  off.enabled = true;
  EXPECT_EQ(off, body);
  auto cleared = apply(R"({"description":""})");
  EXPECT_EQ(cleared.description, "");
  // A description cleared to the empty text is left out of the output.
  EXPECT_EQ(json::to_text(cleared).find("description"), std::string::npos);
}

TEST(DerivedRuleTest, FormsAndErrors) {
  // Nine values in table order; the null at index 6 is `missing_since`.
  const std::string nine =
      R"(["0b9e3f4a-8c1d-4e2f-9a3b-5c6d7e8f9a0b","1b9e3f4a-8c1d-4e2f-9a3b-5c6d7e8f9a0b","out",)"
      R"("C:\\a.exe","c:\\a.exe","2024-01-01T00:00:00Z",null,"active","kesp: a"])";
  auto d = json::from_text<DerivedRule>(nine);
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_FALSE(d->missing_since);
  const std::string written = json::to_text(*d);
  EXPECT_EQ(written.find("missing_since"), std::string::npos);
  EXPECT_EQ(json::from_text<DerivedRule>(written).value(), *d);

  // Cutting at the last comma drops the final element and leaves eight.
  const std::string eight = nine.substr(0, nine.rfind(',')) + "]";
  EXPECT_TRUE(error_of<DerivedRule>(eight).starts_with(
      "invalid length 8, expected struct DerivedRule with 9 elements"));
  // Cutting before the null leaves six values, yet the message says 7: the optional element at
  // index 6 may be absent, so the required status at index 7 is the first to fail.
  const std::string six = nine.substr(0, nine.find(",null")) + "]";
  EXPECT_TRUE(error_of<DerivedRule>(six).starts_with("invalid length 7,"));
  std::string no_status = written;
  // 18 is the length of the removed text, including its leading comma, so the object stays well
  // formed.
  no_status.replace(no_status.find(R"(,"status":"active")"), 18, "");
  EXPECT_TRUE(error_of<DerivedRule>(no_status).starts_with("missing field `status`"));
  std::string upper = written;
  // Status names are matched by exact case.
  upper.replace(upper.find("active"), 6, "Active");
  EXPECT_TRUE(error_of<DerivedRule>(upper).starts_with("unknown variant `Active`"));
}

}  // namespace
}  // namespace kesp::core::model
