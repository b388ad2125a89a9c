/*
 * Pins the JSON side of the API: how params are read, which error text each fault gives, and which
 * keys results write in which order. The first tests push raw JSON text through the params reader
 * and compare either success or the exact message. Later ones read rule bodies, apply patches,
 * normalise port lists, sort rules and write records back as text. The last test sends the same
 * results once as values and once as kept text and requires identical bytes. Key order and wording
 * are part of what is checked, so changing a field list or a message shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/envelope.hpp"
#include "core/api/hello.hpp"
#include "core/api/notification.hpp"
#include "core/api/params.hpp"
#include "core/api/rule_bodies.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"

namespace kesp::core::api {
namespace {

// Reports bad JSON as a failure and goes on with a default value, because the fatal ASSERT macros
// cannot be used in a function that returns a value.
json::Value parse(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Empty text stands for a request without any params and is passed as a null pointer; it is not
// the same input as "{}" or the JSON null. The parsed value is a local that outlives the call
// reading from it.
template <class T>
Result<T> read(const std::string& params) {
  if (params.empty()) return read_params<T>(nullptr);
  const json::Value v = parse(params);
  return read_params<T>(&v);
}

// Folds success and failure into one string so that a table row needs a single expected text.
// Every failure must carry the InvalidArgument code, whatever its message.
template <class T>
std::string read_outcome(const std::string& params) {
  auto r = read<T>(params);
  if (r) return "<ok>";
  EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
  return r.error().message;
}

// Returns the keys in the order the object yields them, so comparing with a list checks order as
// well as presence.
std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.items()) out.push_back(k);
  return out;
}

struct ParamsCase {
  const char* params;
  std::string expected;  // "<ok>" when the params read
};

TEST(RuleParams, ReadingErrorsNameTheFirstFault) {
  // A wrong kind of number and a number out of range differ in wording: 1.5 is an "invalid type",
  // while -1 and 4294967296 are an "invalid value". The latter is 2^32, one more than a u32 holds.
  // In the array form a missing element is reported by length, not by field name.
  const std::vector<ParamsCase> hello = {
      {"{}", "invalid params: missing field `protocol_version`"},
      {R"({"protocol_version":1,"client_kind":"cli"})",
       "invalid params: missing field `client_name`"},
      {R"({"protocol_version":-1,"client_kind":"cli","client_name":"x"})",
       "invalid params: invalid value: integer `-1`, expected u32"},
      {R"({"protocol_version":1.5,"client_kind":"cli","client_name":"x"})",
       "invalid params: invalid type: floating point `1.5`, expected u32"},
      {R"({"protocol_version":4294967296,"client_kind":"cli","client_name":"x"})",
       "invalid params: invalid value: integer `4294967296`, expected u32"},
      {R"({"protocol_version":1,"client_kind":"robot","client_name":"x"})",
       "invalid params: unknown variant `robot`, expected one of `cli`, `mcp`, `gui`, `test`, "
       "`service`"},
      {R"([1,"cli"])",
       "invalid params: invalid length 2, expected struct HelloParams with 3 elements"},
      {R"([1,"mcp","agent"])", "<ok>"},
  };
  for (const auto& c : hello)
    EXPECT_EQ(read_outcome<HelloParams>(c.params), c.expected) << c.params;

  // Keys are matched by exact case, so "Id" is an unknown key and the id counts as missing.
  // Unknown keys are skipped whatever they hold, and a null reason reads as no reason. The array
  // may be shorter by the optional reason but not longer than the two fields.
  const std::vector<ParamsCase> del = {
      {"{}", "invalid params: missing field `id`"},
      {R"(["abc"])", "<ok>"},
      {R"(["abc","why","more"])",
       "invalid params: invalid length 3, expected fewer elements in array"},
      {R"({"id":"a","reason":5})", "invalid params: invalid type: integer `5`, expected a string"},
      {R"({"id":"a","reason":null,"extra":{"x":[1]}})", "<ok>"},
      {R"({"Id":"a"})", "invalid params: missing field `id`"},
      {R"("abc")", "invalid params: invalid type: string \"abc\", expected struct DeleteParams"},
  };
  for (const auto& c : del) EXPECT_EQ(read_outcome<DeleteParams>(c.params), c.expected) << c.params;

  // The expected count is worded in the singular for a record with one field.
  EXPECT_EQ(read_outcome<IdParams>("[]"),
            "invalid params: invalid length 0, expected struct IdParams with 1 element");
  // The length in the message is the number of elements sent, and the 4 counts all the fields,
  // although two would have been enough.
  EXPECT_EQ(read_outcome<RuleUpdateParams>(R"(["id"])"),
            "invalid params: invalid length 1, expected struct RuleUpdateParams with 4 elements");
  // A field with a default may be left out but not sent as null; only optional fields take null as
  // absent.
  EXPECT_EQ(
      read_outcome<RuleCreateParams>(R"({"spec":{"name":"n","direction":"in","action":"allow"},
                                             "until_restart":null})"),
      "invalid params: invalid type: null, expected a boolean");
  // The same rule for an enum, whose expected type is worded as "string or map".
  EXPECT_EQ(read_outcome<RulesListParams>(R"({"owner":null})"),
            "invalid params: invalid type: null, expected string or map");
  // A nested body can be an array too. The nulls are accepted for the optional second and third
  // fields; the array then ends before the required fifth one, the action, so the length is the
  // fault.
  EXPECT_EQ(read_outcome<RuleCreateParams>(R"({"spec":["n",null,null,"out"]})"),
            "invalid params: invalid length 4, expected struct RuleSpec with 11 elements");
  // Port text is a plain string with a default and no optional, so null is refused here as well.
  EXPECT_EQ(read_outcome<RuleCreateParams>(R"({"spec":{"name":"n","direction":"in",
                                             "action":"allow","local_ports":null}})"),
            "invalid params: invalid type: null, expected a string");
  // 2147483648 is 2^31, one more than the largest i32.
  EXPECT_EQ(read_outcome<WildcardCreateParams>(R"({"spec":{"name":"n","pattern":"p",
                                                 "priority":2147483648}})"),
            "invalid params: invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(
      read_outcome<WildcardCreateParams>(R"({"spec":{"name":"n","pattern":"p","priority":1.5}})"),
      "invalid params: invalid type: floating point `1.5`, expected i32");
  // The message names the field without its path: a pattern missing inside the spec reads just
  // like the one missing at the top level in the preview case below.
  EXPECT_EQ(read_outcome<WildcardCreateParams>(R"({"spec":{"name":"n"}})"),
            "invalid params: missing field `pattern`");
  EXPECT_EQ(read_outcome<WildcardPreviewParams>("{}"), "invalid params: missing field `pattern`");
  // Only the start is compared, since the rest is the wording of the UUID parser.
  EXPECT_TRUE(read_outcome<RulesListParams>(R"({"wildcard_id":"nope"})")
                  .starts_with("invalid params: UUID parsing failed: "));
}

// Limits and offsets are sizes; revisions and lifetimes stay unsigned 64-bit.
TEST(RuleParams, NumberFieldsNameTheirType) {
  // The first row is 2^64 - 1, the largest size on a 64-bit build, and it reads without being cut
  // to a limit. A number written as 5.0 is refused despite its whole value, because the form
  // decides the type. Null leaves both fields unset.
  const std::vector<std::pair<std::string, std::string>> list = {
      {R"({"limit":18446744073709551615,"offset":0})", "<ok>"},
      {R"({"limit":-1})", "invalid params: invalid value: integer `-1`, expected usize"},
      {R"({"offset":-3})", "invalid params: invalid value: integer `-3`, expected usize"},
      {R"({"limit":5.0})", "invalid params: invalid type: floating point `5.0`, expected usize"},
      {R"({"offset":[1]})", "invalid params: invalid type: sequence, expected usize"},
      {R"({"limit":"7"})", "invalid params: invalid type: string \"7\", expected usize"},
      {R"({"limit":null,"offset":null})", "<ok>"},
  };
  for (const auto& [params, expected] : list)
    EXPECT_EQ(read_outcome<RulesListParams>(params), expected) << params;
  EXPECT_EQ(read_outcome<WildcardPreviewParams>(R"({"pattern":"p","limit":-5})"),
            "invalid params: invalid value: integer `-5`, expected usize");
  // The empty patch is valid, so the revision is the only fault in these params.
  EXPECT_EQ(read_outcome<RuleUpdateParams>(R"({"id":"x","patch":{},"expected_revision":-1})"),
            "invalid params: invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_outcome<RuleCreateParams>(
                R"({"spec":{"name":"n","direction":"in","action":"allow"},"expires_in_secs":1.5})"),
            "invalid params: invalid type: floating point `1.5`, expected u64");
  // Positions follow the field list: the owner, seven filters left null, then limit as the ninth
  // element and offset as the tenth.
  auto read_limit = read<RulesListParams>(R"(["all",null,null,null,null,null,null,null,7,2])");
  ASSERT_TRUE(read_limit);
  EXPECT_EQ(read_limit->limit, 7U);
  EXPECT_EQ(read_limit->offset, 2U);
}

// A string shown in an error keeps its escapes: no raw control character reaches a message.
TEST(RuleParams, QuotedStringsAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("a\"b\\c\n")",
       R"(invalid params: invalid type: string "a\"b\\c\n", expected struct IdParams)"},
      {R"("tab\there\r")",
       R"(invalid params: invalid type: string "tab\there\r", expected struct IdParams)"},
      {R"("\u001b[31m")",
       R"(invalid params: invalid type: string "\u{1b}[31m", expected struct IdParams)"},
      {R"({"id":"\u0000"})", "<ok>"},
      {R"({"id":7})", "invalid params: invalid type: integer `7`, expected a string"},
  };
  for (const auto& [params, expected] : cases)
    EXPECT_EQ(read_outcome<IdParams>(params), expected) << params;
}

TEST(RuleParams, AbsentAndNullFieldsTakeTheirDefaults) {
  // The first entry means no params at all. The empty array works here because this record has no
  // required field.
  for (const char* p : {"", "{}", "[]", R"({"text":null,"limit":null})"}) {
    auto r = read<RulesListParams>(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->owner, model::OwnerFilter::All);
    EXPECT_FALSE(r->text || r->program || r->direction || r->action || r->enabled || r->origin ||
                 r->wildcard_id || r->limit || r->offset)
        << p;
  }

  const auto lower = uuid::Uuid::parse("6f9619ff-8b86-d011-b42d-00cf4fc964ff");
  ASSERT_TRUE(lower);
  // Four spellings of one id: upper case, in braces, as a URN and without dashes. All must compare
  // equal to the plain form, so a filter does not depend on how the caller writes it.
  for (const char* id :
       {"6F9619FF-8B86-D011-B42D-00CF4FC964FF", "{6f9619ff-8b86-d011-b42d-00cf4fc964ff}",
        "urn:uuid:6f9619ff-8b86-d011-b42d-00cf4fc964ff", "6f9619ff8b86d011b42d00cf4fc964ff"}) {
    auto r = read<RulesListParams>(std::string(R"({"wildcard_id":")") + id + "\"}");
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->wildcard_id, *lower) << id;
  }

  auto del = read<DeleteParams>(R"(["abc"])");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->id, "abc");
  EXPECT_FALSE(del->reason);

  auto upd = read<WildcardUpdateParams>(R"({"id":"w","patch":{}})");
  ASSERT_TRUE(upd);
  EXPECT_FALSE(upd->expected_revision);
  EXPECT_FALSE(upd->confirm_broad);
  // A patch read from an empty object equals a default one, so nothing in it counts as set.
  EXPECT_EQ(upd->patch, WildcardPatch{});

  // Null for the lifetime is the same as leaving it out.
  auto create = read<RuleCreateParams>(
      R"({"spec":{"name":"n","direction":"in","action":"block"},"expires_in_secs":null})");
  ASSERT_TRUE(create);
  EXPECT_FALSE(create->expires_in_secs);
  EXPECT_FALSE(create->until_restart);
}

TEST(RuleBodies, ReadDefaultsAndWriteBackWithOmissions) {
  // "Enabled" differs in case from the real key and is skipped like "comment", so the rule stays
  // enabled, as checked below.
  auto spec = json::from_value<RuleSpec>(parse(R"({"name":"x","direction":"out","action":"block",
                                                   "comment":[1,2],"Enabled":false})"));
  ASSERT_TRUE(spec);
  EXPECT_FALSE(spec->program || spec->service);
  EXPECT_EQ(spec->protocol, model::Protocol::any());
  EXPECT_TRUE(spec->enabled);
  // Protocol and enabled are written even at their defaults, while the unset program and service
  // and the empty texts are left out.
  EXPECT_EQ(json::to_text(*spec),
            R"({"name":"x","direction":"out","action":"block","protocol":"any","enabled":true})");

  // Five elements reach exactly as far as the action, the last required field; the rest take their
  // defaults.
  auto positional = json::from_value<RuleSpec>(parse(R"(["n",null,null,"out","block"])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->action, model::Action::Block);

  // Direction and action may be left out of a wildcard and become out and allow, whereas a rule
  // body has to state its action.
  auto wc = json::from_value<WildcardSpec>(parse(R"({"name":"n","pattern":"p","priority":-5})"));
  ASSERT_TRUE(wc);
  EXPECT_EQ(wc->direction, model::Direction::Out);
  EXPECT_EQ(wc->action, model::Action::Allow);
  EXPECT_EQ(wc->priority, -5);
  EXPECT_EQ(json::to_text(*wc),
            R"({"name":"n","pattern":"p","direction":"out","action":"allow","protocol":"any",)"
            R"("priority":-5,"enabled":true})");

  // A patch with nothing in it changes nothing; "" removes the program.
  RuleSpec body = *spec;
  // Gives the body a program, so the second patch has something to remove and the first has
  // something to leave alone.
  body.program = "C:\\a.exe";
  // Null in a patch means "leave as it is", not "reset to the default".
  auto noop = json::from_value<RulePatch>(parse(R"({"enabled":null})"));
  ASSERT_TRUE(noop);
  RuleSpec kept = body;
  noop->apply(kept);
  EXPECT_EQ(kept, body);
  auto clear = json::from_value<RulePatch>(parse(R"({"program":"","description":""})"));
  ASSERT_TRUE(clear);
  clear->apply(body);
  // The member must be unset, not hold an empty string: an optional with "" in it would count as
  // true here.
  EXPECT_FALSE(body.program);
}

// Runs single port lists through the normaliser, then a whole body. A success is compared with the
// stored text, a failure with the message, the code and the field in the details.
TEST(RuleBodies, PortLists) {
  struct Case {
    model::Protocol protocol;
    const char* key;
    const char* text;
    const char* expected;  // stored text, or the error message
    bool ok;
  };
  const auto tcp = model::Protocol::tcp();
  const auto udp = model::Protocol::udp();
  const auto any = model::Protocol::any();
  // A range is split at its first dash. "-1" therefore has an empty left side and is reported as
  // port '', and "1-2-3" has the right side '2-3'. The number with twenty nines does not fit 64
  // bits and still gets the normal port message. A star or empty text passes under any protocol
  // because it is stored as empty; the trimming also covers Unicode spaces such as U+00A0 and
  // U+2003.
  const std::vector<Case> cases = {
      {tcp, "local_ports", " 80, 443 ", "80,443", true},
      {tcp, "local_ports", "+443", "+443", true},
      {tcp, "local_ports", "80-80", "80-80", true},
      {tcp, "local_ports", "0080,1-65535", "0080,1-65535", true},
      {any, "local_ports", "*", "", true},
      {any, "remote_ports", "", "", true},
      {any, "remote_ports", "\u00a0*\u2003", "", true},
      {any, "remote_ports", "80", "remote_ports require protocol tcp or udp", false},
      {model::Protocol::icmpv4(), "local_ports", "80", "local_ports require protocol tcp or udp",
       false},
      {udp, "local_ports", "0", "invalid port '0' (1-65535)", false},
      {udp, "local_ports", "65536", "invalid port '65536' (1-65535)", false},
      {udp, "local_ports", "8o", "invalid port '8o' (1-65535)", false},
      {udp, "local_ports", "80,", "invalid port '' (1-65535)", false},
      {udp, "local_ports", "-1", "invalid port '' (1-65535)", false},
      {udp, "local_ports", "++1", "invalid port '++1' (1-65535)", false},
      {udp, "local_ports", "80-x", "invalid port 'x' (1-65535)", false},
      {udp, "local_ports", "1-2-3", "invalid port '2-3' (1-65535)", false},
      {udp, "local_ports", "90-80", "invalid port range '90-80'", false},
      {udp, "local_ports", "99999999999999999999", "invalid port '99999999999999999999' (1-65535)",
       false},
  };
  for (const auto& c : cases) {
    auto r = normalize_ports(c.key, c.text, c.protocol);
    if (c.ok) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, c.expected) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.expected) << c.text;
      EXPECT_EQ(r.error().code, ErrorCode::InvalidArgument);
      // The key handed in is the field named in the details, so a caller has to pass the JSON name
      // of the field.
      EXPECT_EQ(r.error().details, parse(std::string(R"({"field":")") + c.key + "\"}"));
    }
  }

  // Local is checked first; a failure leaves the body as it was.
  RuleSpec spec;
  spec.protocol = tcp;
  spec.local_ports = " 1 ";
  spec.remote_ports = "0";
  // The local list is valid and would be stored as "1". Finding " 1 " afterwards shows that
  // nothing is written back until both lists have passed.
  auto st = normalize_ports(spec);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().details["field"], "remote_ports");
  EXPECT_EQ(spec.local_ports, " 1 ");
}

TEST(RuleResults, RuleViewKeysAndOmissions) {
  RuleView v;
  v.id = "foreign:0123456789abcdef";
  v.owner = model::Owner::Foreign;
  v.firewall_name = "Alpha";
  v.name = "Alpha";
  v.grouping = "g";
  const json::Value bare = json::to_value(v);
  // Unset optionals such as origin, program and revision are missing, while empty port, address
  // and description texts are still written. A rule body drops the same empty texts, so the two
  // forms must not be mixed up.
  EXPECT_EQ(keys_of(bare),
            (std::vector<std::string>{"id", "owner", "firewall_name", "name", "direction", "action",
                                      "protocol", "local_ports", "remote_ports", "remote_addresses",
                                      "enabled", "description", "grouping"}));
  EXPECT_EQ(bare["local_ports"], "");
  EXPECT_EQ(bare["description"], "");

  v.origin = model::Origin::Wildcard;
  v.wildcard_id = uuid::Uuid::new_v4();
  v.program = "C:\\p.exe";
  v.service = "svc";
  // Has no name to be written by here, so it goes out as the bare number 2.
  v.protocol = model::Protocol::from_ip_number(2);
  // False and the revision 0 below are values that were set, so both must be written; a test for
  // truth in place of presence would lose them.
  v.program_exists = false;
  v.revision = 0;
  // The second argument is nanoseconds: 120'000'000 gives the .120 in the text checked below.
  v.expires_at = time::Timestamp::from_unix(1'740'824'100, 120'000'000);
  v.until_restart = true;
  v.review = RuleReview{"review:abc", model::ReviewState::Disabled};
  const json::Value full = json::to_value(v);
  // The optional keys take fixed places among the others, for example origin and wildcard_id
  // between owner and firewall_name; they are not added at the end.
  EXPECT_EQ(keys_of(full), (std::vector<std::string>{"id",
                                                     "owner",
                                                     "origin",
                                                     "wildcard_id",
                                                     "firewall_name",
                                                     "name",
                                                     "program",
                                                     "service",
                                                     "direction",
                                                     "action",
                                                     "protocol",
                                                     "local_ports",
                                                     "remote_ports",
                                                     "remote_addresses",
                                                     "enabled",
                                                     "description",
                                                     "grouping",
                                                     "program_exists",
                                                     "revision",
                                                     "expires_at",
                                                     "until_restart",
                                                     "review"}));
  EXPECT_EQ(full["protocol"], 2);
  EXPECT_EQ(full["program_exists"], false);
  EXPECT_EQ(full["revision"], 0);
  EXPECT_EQ(full["expires_at"], "2025-03-01T10:15:00.120Z");
  EXPECT_EQ(full["review"], parse(R"({"id":"review:abc","state":"disabled"})"));

  // This flag is a plain bool, left out when false, unlike program_exists, which is written as
  // false.
  v.until_restart = false;
  EXPECT_FALSE(json::to_value(v).contains("until_restart"));
}

TEST(RuleResults, RulesListOrder) {
  // The id repeats the name so that the sorted result can be read from the ids alone.
  auto rule = [](model::Owner owner, const char* name) {
    RuleView v;
    v.owner = owner;
    v.firewall_name = name;
    v.id = name;
    return v;
  };
  std::vector<RuleView> rules = {
      rule(model::Owner::Foreign, "Alpha"), rule(model::Owner::Kesp, "kesp: b"),
      rule(model::Owner::Kesp, "kesp: A"),  rule(model::Owner::KespTest, "kesp: a2"),
      rule(model::Owner::Kesp, "KESP: A"),  rule(model::Owner::Foreign, "alp"),
      rule(model::Owner::Kesp, "kesp: Ä"),
  };
  // This is the "KESP: A" entry, whose name equals "kesp: A" once lower-cased. The separate id
  // shows which of the two came first.
  rules[4].id = "second A";
  // Foreign rules go last, though "alp" would sort before "kesp". The two other owners share one
  // group: the KespTest rule "a2" lands between the Kesp rules "A" and "b".
  sort_rules(rules);
  std::vector<std::string> ids;
  ids.reserve(rules.size());
  for (const auto& r : rules) ids.push_back(r.id);
  // Equal lower-cased names keep their listed order; "ä" sorts after ASCII by its bytes.
  EXPECT_EQ(ids, (std::vector<std::string>{"kesp: A", "second A", "kesp: a2", "kesp: b", "kesp: Ä",
                                           "alp", "Alpha"}));

  // The total is a number of its own and not the size of the page, so 7 with no items is a valid
  // answer.
  RulesListResult page{7, {}};
  EXPECT_EQ(json::to_text(page), R"({"total":7,"items":[]})");
}

TEST(RuleResults, SmallRecordsAndWildcardView) {
  EXPECT_EQ(json::to_text(DeleteResult{true, std::nullopt}), R"({"deleted":true})");
  // The count is written only when it is set; without it the key is left out, not sent as 0 or
  // null.
  EXPECT_EQ(json::to_text(DeleteResult{true, 3}), R"({"deleted":true,"derived_removed":3})");
  EXPECT_EQ(json::to_text(DeleteResult{false, std::nullopt}), R"({"deleted":false})");
  EXPECT_EQ(json::to_text(CleanupResult{0}), R"({"removed":0})");
  // An empty list is still written as [], so a reader can rely on the key.
  EXPECT_EQ(json::to_text(ItemsResult<WildcardView>{}), R"({"items":[]})");
  EXPECT_EQ(json::to_text(PreviewResult{"C:/a/", true, 3, true, false, {"c:/a/x.exe"}}),
            R"({"base":"C:/a/","broad":true,"total":3,"truncated":true,"scan_complete":false,)"
            R"("matches":["c:/a/x.exe"]})");

  WildcardView w;
  w.spec.name = "n";
  w.spec.pattern = "C:\\Tools\\*\\*.exe";
  w.base = "C:\\Tools\\";
  w.created_by = model::ClientRef{model::ClientKind::Gui, "kesp-ui", std::nullopt};
  auto v = to_result_value(w);
  ASSERT_TRUE(v);
  // The members of the spec stand next to those of the view, with no nested "spec" object. Empty
  // port texts are left out, unlike in a rule view, until one is set below.
  EXPECT_EQ(keys_of(*v),
            (std::vector<std::string>{"id", "name", "pattern", "direction", "action", "protocol",
                                      "priority", "enabled", "base", "broad", "revision",
                                      "created_at", "updated_at", "created_by", "derived_count"}));
  // The third member of the client reference is unset and leaves no key.
  EXPECT_EQ((*v)["created_by"], parse(R"({"kind":"gui","name":"kesp-ui"})"));
  w.spec.remote_ports = "80";
  EXPECT_EQ(json::to_value(w)["remote_ports"], "80");
}

TEST(Notification, KeysAndProtocolForms) {
  Notification n;
  n.program = "C:\\p.exe";
  n.program_name = "p";
  n.protocol = model::Protocol::udp();
  const json::Value bare = json::to_value(n);
  // Process id and ports are missing until they are set, while the services are written as an
  // empty array.
  EXPECT_EQ(keys_of(bare), (std::vector<std::string>{"id", "program", "program_name", "services",
                                                     "direction", "protocol", "remote_address",
                                                     "first_time", "last_time", "attempts"}));
  EXPECT_EQ(bare["services"], json::Value::array());
  EXPECT_EQ(bare["protocol"], "udp");

  n.protocol = model::Protocol::from_ip_number(2);
  // Zero is a set value for the process id and the port, so both keys must appear; the remote port
  // stays unset and must not.
  n.pid = 0;
  n.local_port = 0;
  const json::Value full = json::to_value(n);
  EXPECT_EQ(full["protocol"], 2);
  EXPECT_EQ(full["pid"], 0);
  EXPECT_EQ(full["local_port"], 0);
  EXPECT_FALSE(full.contains("remote_port"));
}

// A result kept as its text goes out byte for byte as the value read from that text did, over
// texts that need escaping, text that is not UTF-8, absent and present optional fields.
TEST(ResultValues, KeptAsTextTheyGoOutAsTheValueReadFromIt) {
  RulesListResult list;
  // The largest unsigned 64-bit number shows whether the total passes through the text without
  // losing digits.
  list.total = 18446744073709551615ULL;
  // The names cover quotes, backslashes, control characters, UTF-8 sequences of two, three and
  // four bytes, bytes that are not UTF-8, and the empty string.
  for (const std::string& name :
       {std::string("plain"), std::string("quote \" and \\ back"), std::string("tab\tnl\n\x01"),
        std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\xa5"), std::string("bad \xff\xfe byte"),
        std::string()}) {
    RuleView v;
    v.id = "id-" + name;
    v.name = name;
    v.description = name + name;
    // Spreads the optional fields by the byte length of the name: "plain" (5) and the one with bad
    // bytes (11) go without them, the other four have them. The empty name also gives a revision
    // of 0 that is set.
    if (name.size() % 2 == 0) {
      v.program = "C:\\P\\" + name;
      v.revision = name.size();
      v.until_restart = true;
    }
    list.items.push_back(v);
  }
  // Wraps the value in a full response with a fixed id, so the comparison covers the whole text
  // that is sent and not just the result.
  const auto sent = [](const Result<json::Value>& value) {
    EXPECT_TRUE(value.has_value());
    RpcResponse r;
    r.id = json::Value(7);
    r.result = value ? *value : json::Value();
    return response_json(r);
  };
  const std::string read_back = sent(to_result_value(list));
  // The third item is the one with a tab, a newline and a control byte, and its even length gives
  // it the optional fields too.
  const std::string read_back_one = sent(to_result_value(list.items[2]));
  // While this object lives, results are kept as text, as the raw-text check below confirms. Both
  // reference texts have to be made before it, or each comparison would set kept text against kept
  // text and prove nothing.
  const TextResults scope;
  const auto kept = to_result_value(list);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(json::as_raw_text(*kept).has_value());
  EXPECT_EQ(sent(kept), read_back);
  EXPECT_EQ(sent(to_result_value(list.items[2])), read_back_one);
}

}  // namespace
}  // namespace kesp::core::api
