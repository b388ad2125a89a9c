/*
 * Pins the exact behaviour of the tool parameter records: which JSON arguments they accept, the
 * wording of each refusal, and the JSON they are written back as. Arguments go from text through
 * `parse` to `read_record`, which gives either a filled record or an error whose message the
 * tables compare in full. Accepted records are then inspected field by field or passed to
 * `to_value` and `json::dump`, so that field order and left-out fields show in the text. Records
 * with time fields pass through `resolve_times` between reading and writing. The tests share no
 * mutable state and can run in any order.
 */
#include "mcp/tools/params.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::mcp::tools {
namespace {

namespace json = core::json;

// Unwraps the result without checking it, so the text given here must be well-formed JSON. The
// refusals tested below therefore come from reading a record out of a valid JSON value, not from
// JSON syntax.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Reduces a read to one comparable string: the error's message, or the marker `<read>` when the
// record was accepted. This lets accepted and refused arguments sit in the same table. The type
// parameter cannot be deduced from the arguments, so callers name the record explicitly.
template <class T>
std::string failure(std::string_view args) {
  // The record itself is dropped after the test for success; tests that need its fields call
  // `read_record` directly.
  auto r = read_record<T>(parse(args));
  return r ? std::string("<read>") : r.error().message;
}

// One table row: the arguments, the reader to run on them and the full text expected back. Both
// views point into string literals here, which live as long as the program, so nothing needs to
// own the text. A row built from a temporary string would dangle.
struct FailCase {
  std::string_view args;
  // Each instance of `failure` reads a different record type but has the same signature, so rows
  // for several records can share one table.
  std::function<std::string(std::string_view)> read;
  // Compared as a whole, not as a fragment, so a change of punctuation or quoting in a message
  // fails the row. `<read>` here means that the arguments must be accepted.
  std::string_view message;
};

// Covers the rule, wildcard, delete, preview and reason records. Where arguments hold several
// faults, the row fixes which is reported: `{"reason":5,"spec":"x"}` complains about `reason`, the
// first key in the input, though `spec` is wrong too.
TEST(ToolParams, ReadingFailuresNameTheFirstFault) {
  // Naming an instance of the template without calling it yields a function pointer; these short
  // names keep the rows below readable.
  const auto create = failure<CreateRuleParams>;
  const auto update = failure<UpdateRuleParams>;
  const auto del = failure<DeleteParams>;
  const auto list = failure<ListRulesParams>;
  const auto preview = failure<PreviewParams>;
  const auto wild = failure<CreateWildcardParams>;
  const auto reason = failure<ReasonParams>;
  // A record may also come as an array in field order. The length in the message is then the
  // position where a required element was missing, not the array's size: `["n"]` has one element,
  // the next two are optional, and `direction` at index 3 is absent, hence `invalid length 3`.
  // With `["n",null,null,"in"]` it is `action` at index 4. Twelve elements exceed the eleven
  // fields and get the other wording. Numbers keep their JSON kind: `60.0` and `6e1` are floating
  // point and refused, as is 18446744073709551616, one more than a u64 can hold.
  const std::vector<FailCase> cases = {
      {"{}", create, "missing field `spec`"},
      {R"({"spec":{"name":"n","direction":"in","action":"allow"}})", create,
       "missing field `reason`"},
      {R"({"reason":5,"spec":"x"})", create, "invalid type: integer `5`, expected a string"},
      {R"({"spec":"x","reason":"r"})", create,
       "invalid type: string \"x\", expected struct RuleSpecArg"},
      {R"({"spec":null,"reason":"r"})", create, "invalid type: null, expected struct RuleSpecArg"},
      {R"({"spec":5,"reason":"r"})", create,
       "invalid type: integer `5`, expected struct RuleSpecArg"},
      {R"({"spec":{"name":"n","direction":"in"},"reason":"r"})", create, "missing field `action`"},
      {R"({"spec":{"direction":"in","action":"allow"},"reason":"r"})", create,
       "missing field `name`"},
      {R"({"spec":{"name":"n","direction":null,"action":"allow"},"reason":"r"})", create,
       "invalid type: null, expected string or map"},
      {R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":256},"reason":"r"})",
       create, "invalid value: integer `256`, expected a string or a protocol number 0-255"},
      {R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":-1},"reason":"r"})",
       create, "invalid value: integer `-1`, expected a string or a protocol number 0-255"},
      {R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":6.0},"reason":"r"})",
       create, "invalid type: floating point `6.0`, expected a string or a protocol number 0-255"},
      {R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":true},"reason":"r"})",
       create, "invalid type: boolean `true`, expected a string or a protocol number 0-255"},
      {R"({"id":"x","patch":{"protocol":{"tcp":null}},"reason":"r"})", update,
       "invalid type: map, expected a string or a protocol number 0-255"},
      {R"({"spec":{"name":"n","direction":"IN","action":"allow"},"reason":"r"})", create,
       "unknown variant `IN`, expected `in` or `out`"},
      {R"({"spec":{"name":"n","direction":"in ","action":"allow"},"reason":"r"})", create,
       "unknown variant `in `, expected `in` or `out`"},
      {R"({"spec":{"name":"n","direction":{"out":0},"action":"allow"},"reason":"r"})", create,
       "invalid type: integer `0`, expected unit"},
      {R"({"spec":{"name":"n","direction":{"out":{}},"action":"allow"},"reason":"r"})", create,
       "invalid type: map, expected unit"},
      {R"({"spec":{"name":"n","direction":{},"action":"allow"},"reason":"r"})", create,
       "invalid value: map, expected map with a single key"},
      {R"({"spec":{"name":"n","direction":{"in":null,"out":null},"action":"allow"},"reason":"r"})",
       create, "invalid value: map, expected map with a single key"},
      {R"({"spec":{"name":"n","direction":{"up":5},"action":"allow"},"reason":"r"})", create,
       "unknown variant `up`, expected `in` or `out`"},
      {R"({"spec":{"name":"n","direction":["in"],"action":"allow"},"reason":"r"})", create,
       "invalid type: sequence, expected string or map"},
      {R"({"spec":{"name":"n","direction":true,"action":"allow"},"reason":"r"})", create,
       "invalid type: boolean `true`, expected string or map"},
      {R"({"spec":[],"reason":"r"})", create,
       "invalid length 0, expected struct RuleSpecArg with 11 elements"},
      {R"({"spec":["n"],"reason":"r"})", create,
       "invalid length 3, expected struct RuleSpecArg with 11 elements"},
      {R"({"spec":["n",null,null,"in"],"reason":"r"})", create,
       "invalid length 4, expected struct RuleSpecArg with 11 elements"},
      {R"({"spec":["n",null,null,"in","allow",null,null,null,null,null,null,"x"],"reason":"r"})",
       create, "invalid length 12, expected fewer elements in array"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":"r","until_restart":null})", create,
       "invalid type: null, expected a boolean"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":"r","expires_in_secs":-1})", create,
       "invalid value: integer `-1`, expected u64"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":"r","expires_in_secs":60.0})", create,
       "invalid type: floating point `60.0`, expected u64"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":"r","expires_in_secs":6e1})", create,
       "invalid type: floating point `60.0`, expected u64"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":"r","expires_in_secs":18446744073709551616})",
       create, "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"Reason":"r","spec":["n",null,null,"in","allow"]})", create, "missing field `reason`"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":"tab\there \"q\" \\ \n"})", create,
       "<read>"},
      {R"({"spec":["n",null,null,"in","allow"],"reason":["tab\there \"q\" \\ \n"]})", create,
       "invalid type: sequence, expected a string"},
      {R"({"id":"x","patch":null,"reason":"r"})", update,
       "invalid type: null, expected struct RulePatchArg"},
      {R"({"patch":{},"reason":"r"})", update, "missing field `id`"},
      {R"({"id":"x","reason":"r"})", update, "missing field `patch`"},
      {R"({"id":"x","patch":[]})", update, "missing field `reason`"},
      {R"({"id":5,"reason":"r"})", del, "invalid type: integer `5`, expected a string"},
      {R"({"reason":"r"})", del, "missing field `id`"},
      {R"({"id":"x","reason":null})", del, "invalid type: null, expected a string"},
      {"{}", reason, "missing field `reason`"},
      {R"({"owner":"KESP"})", list,
       "unknown variant `KESP`, expected one of `all`, `kesp`, `foreign`"},
      {R"({"limit":-5})", list, "invalid value: integer `-5`, expected usize"},
      {R"({"limit":10.0})", list, "invalid type: floating point `10.0`, expected usize"},
      {R"({"limit":"5"})", list, "invalid type: string \"5\", expected usize"},
      {R"({"enabled":"yes"})", list, "invalid type: string \"yes\", expected a boolean"},
      {R"([1,2,3,4,5,6,7,8,9,10,11])", list, "invalid type: integer `1`, expected string or map"},
      {"{}", preview, "missing field `pattern`"},
      {R"({"pattern":null})", preview, "invalid type: null, expected a string"},
      {R"({"spec":{},"reason":"r"})", wild, "missing field `name`"},
      {R"({"spec":{"name":"w"},"reason":"r"})", wild, "missing field `pattern`"},
      {R"({"spec":{"name":"w","pattern":"p","priority":2147483648},"reason":"r"})", wild,
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"spec":{"name":"w","pattern":"p","priority":-2147483649},"reason":"r"})", wild,
       "invalid value: integer `-2147483649`, expected i32"},
      {R"({"spec":{"name":"w","pattern":"p","priority":1.0},"reason":"r"})", wild,
       "invalid type: floating point `1.0`, expected i32"},
      {R"({"spec":{"name":"w","pattern":"p","direction":"up"},"reason":"r"})", wild,
       "unknown variant `up`, expected `in` or `out`"},
      {R"({"spec":{"name":"w","pattern":"p"},"reason":"r","confirm_broad":null})", wild,
       "invalid type: null, expected a boolean"},
      {R"({"spec":{"name":"w","pattern":"p","protocol":[6]},"reason":"r"})", wild,
       "invalid type: sequence, expected a string or a protocol number 0-255"},
      {R"({"spec":"a\tb","reason":"r"})", wild,
       "invalid type: string \"a\\tb\", expected struct WildcardSpecArg"},
  };
  // `EXPECT_EQ` lets the loop go on after a mismatch, so one run shows all the failing rows; the
  // streamed arguments tell which row it was, as the table has no row names.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.message) << c.args;
}

// Covers the records that add, switch, configure and update lists and replace their exceptions.
// The same key may follow different rules in different records: `"enabled":null` is accepted when
// adding a list, where the field is optional, but refused by the record that switches a list on or
// off, where it is required.
TEST(ToolParams, FilterListRecordsRefuseWhatTheServiceCouldNotRead) {
  const auto add = failure<ListAddParams>;
  const auto enabled = failure<ListEnabledParams>;
  const auto configure = failure<ListConfigureParams>;
  const auto update = failure<ListUpdateParams>;
  const auto exceptions = failure<ListExceptionsParams>;
  // The four fields the add record requires, without braces, so that a row can append just the
  // optional field it is about. If one were missing here, the rows would report that field instead
  // of their own fault.
  const std::string_view base = R"("name":"n","url":"https://x","kind":"ip","reason":"r")";
  // Appends after a comma, so `extra` must hold at least one member or the result is not valid
  // JSON. For example `"keep_days":5.0` gives the four base fields followed by that one.
  auto with = [&](std::string_view extra) {
    return "{" + std::string(base) + "," + std::string(extra) + "}";
  };
  // Differs from `FailCase` in owning its arguments: `with` returns a temporary string, and a view
  // of it would dangle once the table had been built.
  struct Case {
    std::string args;
    std::function<std::string(std::string_view)> read;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"{}", add, "missing field `name`"},
      {R"({"name":"n","reason":"r"})", add, "missing field `url`"},
      {R"({"name":"n","url":"u","reason":"r"})", add, "missing field `kind`"},
      {R"({"name":"n","url":"u","kind":"ip"})", add, "missing field `reason`"},
      {R"({"name":"n","url":"u","kind":"IP","reason":"r"})", add,
       "unknown variant `IP`, expected `ip` or `hash`"},
      {R"({"name":"n","url":"u","kind":null,"reason":"r"})", add,
       "invalid type: null, expected string or map"},
      {with(R"("interval_hours":-1)"), add, "invalid value: integer `-1`, expected u32"},
      {with(R"("interval_hours":1.5)"), add, "invalid type: floating point `1.5`, expected u32"},
      {with(R"("keep_days":5.0)"), add, "invalid type: floating point `5.0`, expected u32"},
      {with(R"("keep_days":4294967296)"), add, "invalid value: integer `4294967296`, expected u32"},
      {with(R"("enabled":"true")"), add, "invalid type: string \"true\", expected a boolean"},
      {with(R"("interval_hours":4294967295,"keep_days":0,"enabled":null,"auth_key":"k")"), add,
       "<read>"},
      {R"({"id":"a","reason":"r"})", enabled, "missing field `enabled`"},
      {R"({"id":"a","enabled":null,"reason":"r"})", enabled,
       "invalid type: null, expected a boolean"},
      {R"({"id":"a","enabled":"true","reason":"r"})", enabled,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"a","enabled":1,"reason":"r"})", enabled,
       "invalid type: integer `1`, expected a boolean"},
      {R"({"reason":"r"})", configure, "missing field `id`"},
      {R"({"id":"a","interval_hours":"24","reason":"r"})", configure,
       "invalid type: string \"24\", expected u32"},
      {R"({"reason":"r","id":null})", update, "<read>"},
      {R"({"id":"a"})", update, "missing field `reason`"},
      {R"({"reason":"r"})", exceptions, "missing field `exceptions`"},
      {R"({"exceptions":null,"reason":"r"})", exceptions,
       "invalid type: null, expected a sequence"},
      {R"({"exceptions":"10.0.0.1","reason":"r"})", exceptions,
       "invalid type: string \"10.0.0.1\", expected a sequence"},
      {R"({"exceptions":["10.0.0.1",1],"reason":"r"})", exceptions,
       "invalid type: integer `1`, expected a string"},
      {R"({"exceptions":[],"reason":"r"})", exceptions, "<read>"},
  };
  // The reader gets a view of the string owned by the row, which outlives the call.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.message) << c.args;
}

// Contrasts a record whose two fields are both optional with one whose two fields are both
// required, then checks how the optional one is written back.
TEST(ToolParams, CheckAndHashRecords) {
  const auto check = failure<ListCheckParams>;
  const auto hash = failure<HashReasonParams>;
  // For the check record, null counts as absent and the unknown key `other` is ignored, but a
  // value of the wrong type is still refused. For the hash record, a null `sha256` is a type error
  // and not a missing field, so the two messages tell a caller whether the key was sent at all.
  const std::vector<FailCase> cases = {
      {"{}", check, "<read>"},
      {R"({"address":null,"sha256":null,"other":1})", check, "<read>"},
      {R"({"address":5})", check, "invalid type: integer `5`, expected a string"},
      {R"({"address":"a","sha256":false})", check,
       "invalid type: boolean `false`, expected a string"},
      {"{}", hash, "missing field `sha256`"},
      {R"({"sha256":"a"})", hash, "missing field `reason`"},
      {R"({"reason":"r","sha256":null})", hash, "invalid type: null, expected a string"},
      {R"({"sha256":"","reason":""})", hash, "<read>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.message) << c.args;

  // The check's writer leaves out what has no value; the address comes first.
  for (const auto& [args, params] : std::vector<std::pair<std::string, std::string>>{
           {"{}", "{}"},
           {R"({"address":null,"sha256":"S"})", R"({"sha256":"S"})"},
           {R"({"sha256":"S","address":" 1.2.3.4 "})", R"({"address":" 1.2.3.4 ","sha256":"S"})"},
       }) {
    auto r = read_record<ListCheckParams>(parse(args));
    // Has to stop the test, as the next line dereferences the result.
    ASSERT_TRUE(r) << args;
    // Comparing the dumped text rather than JSON values makes the order count: the last row gives
    // `sha256` first and must still come out with `address` first.
    EXPECT_EQ(json::dump(to_value(*r)), params) << args;
  }
}

// Covers the records behind the blocked, statistics and connection queries, and the one that sets
// a flag. Only type and numeric range are judged at this stage; `"hours":4294967295` is accepted
// because it fits a u32.
TEST(ToolParams, MonitorRecordsRefuseWhatDoesNotFitTheirFields) {
  const auto blocked = failure<BlockedParams>;
  const auto bstats = failure<BlockedStatsParams>;
  const auto tstats = failure<TrafficStatsParams>;
  const auto conns = failure<ConnectionsParams>;
  const auto flag = failure<SetFlagParams>;
  // Array input shows the field order and count. `[1,2]` puts 2 in the second field of the blocked
  // record, `program`, hence the complaint about a string; a fourth element is one too many. `[]`
  // is accepted for blocked statistics because both fields are optional, while `[true]` fails for
  // the flag record, whose second field is required. A field with a default is not the same as an
  // optional one: `internet_only` may be left out, yet null is refused as not being a boolean.
  const std::vector<FailCase> cases = {
      {"{}", blocked, "<read>"},
      {R"({"limit":null,"program":null,"since":null,"hours":"x"})", blocked, "<read>"},
      {R"({"limit":-1})", blocked, "invalid value: integer `-1`, expected usize"},
      {R"({"limit":1.5})", blocked, "invalid type: floating point `1.5`, expected usize"},
      {R"({"program":5})", blocked, "invalid type: integer `5`, expected a string"},
      {R"({"since":true})", blocked, "invalid type: boolean `true`, expected a string"},
      {"5", blocked, "invalid type: integer `5`, expected struct BlockedParams"},
      {R"([1,"p","s",4])", blocked, "invalid length 4, expected fewer elements in array"},
      {R"([1,2])", blocked, "invalid type: integer `2`, expected a string"},
      {R"({"hours":4294967295,"top":18446744073709551615})", bstats, "<read>"},
      {R"({"hours":4294967296})", bstats, "invalid value: integer `4294967296`, expected u32"},
      {R"({"hours":-1})", bstats, "invalid value: integer `-1`, expected u32"},
      {R"({"hours":24.0})", bstats, "invalid type: floating point `24.0`, expected u32"},
      {R"({"hours":"24"})", bstats, "invalid type: string \"24\", expected u32"},
      {R"({"top":-3})", bstats, "invalid value: integer `-3`, expected usize"},
      {"[1,2,3]", bstats, "invalid length 3, expected fewer elements in array"},
      {"[]", bstats, "<read>"},
      {R"({"hours":4294967296})", tstats, "invalid value: integer `4294967296`, expected u32"},
      {R"({"top":2.5})", tstats, "invalid type: floating point `2.5`, expected usize"},
      {R"("x")", tstats, "invalid type: string \"x\", expected struct TrafficStatsParams"},
      {"{}", conns, "<read>"},
      {R"({"internet_only":null})", conns, "invalid type: null, expected a boolean"},
      {R"({"internet_only":"true"})", conns, "invalid type: string \"true\", expected a boolean"},
      {R"({"limit":-1})", conns, "invalid value: integer `-1`, expected usize"},
      {R"({"text":["443"]})", conns, "invalid type: sequence, expected a string"},
      {R"({"since":null,"program":null,"text":null,"limit":null})", conns, "<read>"},
      {"{}", flag, "missing field `enabled`"},
      {R"({"reason":"r"})", flag, "missing field `enabled`"},
      {R"({"enabled":true})", flag, "missing field `reason`"},
      {R"({"enabled":null,"reason":"r"})", flag, "invalid type: null, expected a boolean"},
      {R"({"enabled":"true","reason":"r"})", flag,
       "invalid type: string \"true\", expected a boolean"},
      {R"({"enabled":1,"reason":"r"})", flag, "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled":false,"reason":null})", flag, "invalid type: null, expected a string"},
      {"[true]", flag, "invalid length 1, expected struct SetFlagParams with 2 elements"},
      {R"([true,""])", flag, "<read>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.message) << c.args;
}

// Covers the audit query, the alert query and acknowledgement, the decision on a notification and
// the notification exceptions. Enumerated fields are checked against their names here, while plain
// text fields accept whatever string they are given.
TEST(ToolParams, AlertAuditAndNotificationRecordsRefuseWhatDoesNotFitTheirFields) {
  const auto audit = failure<AuditParams>;
  const auto alerts = failure<AlertsParams>;
  const auto ack = failure<AckParams>;
  const auto decide = failure<DecideParams>;
  const auto notify = failure<NotifyExceptionsParams>;
  // The audit record accepts `not a time` because `since` is just text until `resolve_times` looks
  // at it, and `robot` because `client_kind` is no enumeration. Its `"reason":5` passes since the
  // record has no such field, whereas a known field with a number for text is refused. A string
  // quoted in a message is escaped again: the JSON `C:\\Games\\**` stands for a text with single
  // backslashes, and the message shows them doubled, which takes four in the C++ literal. A null
  // `duration` is refused although the field may be left out.
  const std::vector<FailCase> cases = {
      {"{}", audit, "<read>"},
      {R"({"since":null,"until":null,"limit":null,"action":null,"client_kind":null})", audit,
       "<read>"},
      {R"({"since":"not a time","client_kind":"robot","reason":5})", audit, "<read>"},
      {R"({"since":5})", audit, "invalid type: integer `5`, expected a string"},
      {R"({"until":false})", audit, "invalid type: boolean `false`, expected a string"},
      {R"({"limit":-1})", audit, "invalid value: integer `-1`, expected usize"},
      {R"({"limit":200.0})", audit, "invalid type: floating point `200.0`, expected usize"},
      {R"({"limit":"200"})", audit, "invalid type: string \"200\", expected usize"},
      {R"({"action":["rule.create"]})", audit, "invalid type: sequence, expected a string"},
      {R"({"client_kind":{"mcp":null}})", audit, "invalid type: map, expected a string"},
      {"{}", alerts, "<read>"},
      {R"({"state":null})", alerts, "<read>"},
      {R"({"state":{"all":null}})", alerts, "<read>"},
      {R"({"state":"acknowledged"})", alerts,
       "unknown variant `acknowledged`, expected `open` or `all`"},
      {R"({"state":"Open"})", alerts, "unknown variant `Open`, expected `open` or `all`"},
      {R"({"state":1})", alerts, "invalid type: integer `1`, expected string or map"},
      {"{}", ack, "missing field `reason`"},
      {R"({"all":true})", ack, "missing field `reason`"},
      {R"({"id":null,"reason":""})", ack, "<read>"},
      {R"({"all":null,"reason":"r"})", ack, "invalid type: null, expected a boolean"},
      {R"({"all":"true","reason":"r"})", ack, "invalid type: string \"true\", expected a boolean"},
      {R"({"id":5,"reason":"r"})", ack, "invalid type: integer `5`, expected a string"},
      {R"({"id":"x","all":true,"reason":null})", ack, "invalid type: null, expected a string"},
      {"{}", decide, "missing field `id`"},
      {R"({"reason":"r","decision":"allow"})", decide, "missing field `id`"},
      {R"({"id":"n","reason":"r"})", decide, "missing field `decision`"},
      {R"({"id":"n","decision":"allow"})", decide, "missing field `reason`"},
      {R"({"id":"n","decision":null,"reason":"r"})", decide,
       "invalid type: null, expected string or map"},
      {R"({"id":"n","decision":"deny","reason":"r"})", decide,
       "unknown variant `deny`, expected one of `allow`, `block`, `ignore`"},
      {R"({"id":"n","decision":"allow","duration":null,"reason":"r"})", decide,
       "invalid type: null, expected string or map"},
      {R"({"id":"n","decision":"allow","duration":"5M","reason":"r"})", decide,
       "unknown variant `5M`, expected one of `permanent`, `5m`, `1h`, `until_restart`"},
      {R"({"id":"n","decision":"allow","duration":300,"reason":"r"})", decide,
       "invalid type: integer `300`, expected string or map"},
      {R"({"id":"n","decision":"allow","service":5,"reason":"r"})", decide,
       "invalid type: integer `5`, expected a string"},
      {R"({"id":null,"decision":"allow","reason":"r"})", decide,
       "invalid type: null, expected a string"},
      {R"({"id":"n","decision":"ignore","service":null,"minutes":5,"reason":""})", decide,
       "<read>"},
      {R"({"reason":"r"})", notify, "missing field `exceptions`"},
      {R"({"exceptions":[]})", notify, "missing field `reason`"},
      {R"({"exceptions":null,"reason":"r"})", notify, "invalid type: null, expected a sequence"},
      {R"({"exceptions":"C:\\Games\\**","reason":"r"})", notify,
       "invalid type: string \"C:\\\\Games\\\\**\", expected a sequence"},
      {R"({"exceptions":["a",null],"reason":"r"})", notify,
       "invalid type: null, expected a string"},
      {"[]", notify, "invalid length 0, expected struct NotifyExceptionsParams with 2 elements"},
      {R"({"exceptions":[],"reason":"r"})", notify, "<read>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.args), c.message) << c.args;
}

// What a reader gives the bodies: the defaults of what was left out, the texts as received.
TEST(ToolParams, DecideAndAckRecordsKeepWhatWasGiven) {
  // Gives only the required fields, so what the other two hold afterwards comes from the record's
  // defaults.
  auto bare = read_record<DecideParams>(parse(R"({"id":" N ","decision":"block","reason":"r"})"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->id, " N ");
  EXPECT_EQ(bare->decision, DecisionArg::Block);
  // Leaving out the duration means a permanent decision, so a change of this default would alter
  // what a short request does.
  EXPECT_EQ(bare->duration, DurationArg::Permanent);
  // An omitted service stays distinguishable from one given as text.
  EXPECT_FALSE(bare->service.has_value());
  // The JSON names differ from the enumerators: `5m` is `FiveMinutes` and `1h` is `OneHour`. The
  // table ties each name to its value, which a test for mere acceptance would not notice if two
  // were swapped.
  const std::vector<std::pair<std::string_view, DurationArg>> durations = {
      {"permanent", DurationArg::Permanent},
      {"5m", DurationArg::FiveMinutes},
      {"1h", DurationArg::OneHour},
      {"until_restart", DurationArg::UntilRestart},
  };
  for (const auto& [text, want] : durations) {
    // The quotes around the duration are part of the raw literals on either side, so `text` is
    // spliced in bare: `5m` yields `"duration":"5m"`. The joined string is a temporary that lives
    // until this whole declaration is done, which covers both the parse and the read.
    auto d = read_record<DecideParams>(parse(R"({"id":"n","decision":"allow","duration":")" +
                                             std::string(text) + R"(","reason":"r"})"));
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(d->duration, want) << text;
  }
  // An acknowledgement that names neither an `id` nor `all` is still a readable record; the reader
  // does not require one of the two.
  auto ack = read_record<AckParams>(parse(R"({"reason":"r"})"));
  ASSERT_TRUE(ack);
  EXPECT_FALSE(ack->id.has_value());
  EXPECT_FALSE(ack->all);
}

// Record order, not argument order; absent optional fields left out, `internet_only` always sent.
TEST(ToolParams, ReadToolWritersSendWhatWasGivenUnchanged) {
  // The first argument serves only to name the record type; its contents are never used.
  // `decltype(record)` is a const reference, so the qualifiers are stripped before it is given to
  // `read_record`. A refused read comes back in angle brackets, which cannot be mistaken for the
  // JSON object a row expects.
  auto write = [](const auto& record, std::string_view args) {
    auto r = read_record<std::remove_cvref_t<decltype(record)>>(parse(args));
    return r ? json::dump(to_value(*r)) : "<" + r.error().message + ">";
  };
  // Each first element is already the result of the round trip, computed while the table is built.
  // Zero is a value and is written: `"limit":0` stays, while `"limit":null` disappears. Reordering
  // shows in `{"top":5,"hours":0}`, which becomes `{"hours":0,"top":5}`. Unknown keys such as `x`
  // are not carried over, and the map form `{"open":null}` is written as the plain string `open`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {write(BlockedParams{}, "{}"), "{}"},
      {write(BlockedParams{}, R"({"since":"yesterday","limit":0,"program":"web"})"),
       R"({"limit":0,"program":"web","since":"yesterday"})"},
      {write(BlockedParams{}, R"({"limit":null,"program":" C:\\Apps "})"),
       R"({"program":" C:\\Apps "})"},
      {write(BlockedStatsParams{}, "{}"), "{}"},
      {write(BlockedStatsParams{}, R"({"top":5,"hours":0})"), R"({"hours":0,"top":5})"},
      {write(BlockedStatsParams{}, R"({"hours":999})"), R"({"hours":999})"},
      {write(TrafficStatsParams{}, R"({"top":7})"), R"({"top":7})"},
      {write(TrafficStatsParams{}, R"({"top":0,"hours":4294967295})"),
       R"({"hours":4294967295,"top":0})"},
      {write(ConnectionsParams{}, "{}"), R"({"internet_only":false})"},
      {write(ConnectionsParams{}, R"({"limit":20,"internet_only":true})"),
       R"({"internet_only":true,"limit":20})"},
      {write(ConnectionsParams{}, R"({"limit":null,"text":"443","program":"p","since":"s"})"),
       R"({"since":"s","program":"p","text":"443","internet_only":false})"},
      {write(AuditParams{}, "{}"), "{}"},
      {write(AuditParams{}, R"({"client_kind":"mcp","since":"2026-11-01T00:00:00Z"})"),
       R"({"since":"2026-11-01T00:00:00Z","client_kind":"mcp"})"},
      {write(AuditParams{},
             R"({"action":"write.denied","limit":0,"until":"u","since":null,"x":1})"),
       R"({"until":"u","limit":0,"action":"write.denied"})"},
      {write(AuditParams{}, R"({"limit":18446744073709551615,"client_kind":"robot"})"),
       R"({"limit":18446744073709551615,"client_kind":"robot"})"},
      {write(AlertsParams{}, "{}"), "{}"},
      {write(AlertsParams{}, R"({"state":null})"), "{}"},
      {write(AlertsParams{}, R"({"state":"all"})"), R"({"state":"all"})"},
      {write(AlertsParams{}, R"({"state":{"open":null}})"), R"({"state":"open"})"},
  };
  // The arguments are gone by now, so a failure prints just the two texts.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// The command line's forms become the one the service reads; what is none of them is refused by
// its argument, and nothing is changed.
TEST(ToolParams, TimeArgumentsBecomeRfc3339) {
  // A fixed moment, 10:30:00.250 UTC, stands in for the clock so that periods back from now give
  // exact results. The quarter second, passed in nanoseconds, shows whether the fraction survives
  // the subtraction.
  const auto now = core::time::Timestamp::from_civil(2026, 12, 28, 10, 30, 0, 250'000'000);
  // Turns the three possible ends into distinct strings: a refused read in angle brackets, a
  // refused time as field, bar and message, and otherwise the written record. `resolve_times`
  // changes the record in place and returns something only on refusal, so the dump after it shows
  // the converted times.
  auto audit = [&](std::string_view args) {
    auto r = read_record<AuditParams>(parse(args));
    if (!r) return "<" + r.error().message + ">";
    if (auto e = resolve_times(*r, now)) return e->field + "|" + e->message;
    return json::dump(to_value(*r));
  };
  // Same steps for a record with `since` alone. The expected texts also contain `internet_only`,
  // since the writer sends it even when it was not given.
  auto connections = [&](std::string_view args) {
    auto r = read_record<ConnectionsParams>(parse(args));
    if (!r) return "<" + r.error().message + ">";
    if (auto e = resolve_times(*r, now)) return e->field + "|" + e->message;
    return json::dump(to_value(*r));
  };
  // Same steps again for the blocked query. The record type is what selects the `resolve_times` to
  // run, which is why each lambda names its own.
  auto blocked = [&](std::string_view args) {
    auto r = read_record<BlockedParams>(parse(args));
    if (!r) return "<" + r.error().message + ">";
    if (auto e = resolve_times(*r, now)) return e->field + "|" + e->message;
    return json::dump(to_value(*r));
  };
  // The shared tail of the refusals for text in none of the accepted forms; the rows put the field
  // name and the quoted argument before it. A well-formed period that reaches too far back has its
  // own message and does not use this.
  const std::string forms =
      " is not a time; give an RFC 3339 time such as 2026-11-01T00:00:00Z, a date YYYY-MM-DD (a "
      "UTC day) or a period back from now such as 90s, 5m, 2h or 7d";
  // A bare date depends on its field: as `since` it is the first instant of the day, as `until`
  // the last nanosecond, so the same date in both covers the whole day. An offset is converted to
  // UTC: 12:00 at +02:00 becomes 10:00Z. Periods count back from `now`: `90s` gives 10:28:30.250
  // and `2h` gives 08:30:00.250. Spaces around a period and a leading plus are accepted, a zero
  // period is not. When both fields are bad, `since` is the one reported.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {audit("{}"), "{}"},
      {audit(R"({"since":"2026-12-28","until":"2026-12-28"})"),
       R"({"since":"2026-12-28T00:00:00Z","until":"2026-12-28T23:59:59.999999999Z"})"},
      {audit(R"({"since":"2026-11-01T12:00:00+02:00","until":"90s"})"),
       R"({"since":"2026-11-01T10:00:00Z","until":"2026-12-28T10:28:30.250Z"})"},
      {audit(R"({"since":"2026-13-01T00:00:00Z"})"), "since|since: '2026-13-01T00:00:00Z'" + forms},
      {audit(R"({"since":"2026-12-01","until":"tomorrow"})"), "until|until: 'tomorrow'" + forms},
      {audit(R"({"since":"yesterday","until":"tomorrow"})"), "since|since: 'yesterday'" + forms},
      {connections(R"({"since":"2h"})"),
       R"({"since":"2026-12-28T08:30:00.250Z","internet_only":false})"},
      {connections(R"({"since":" +7d "})"),
       R"({"since":"2026-12-21T10:30:00.250Z","internet_only":false})"},
      {connections(R"({"since":"99999999999d"})"),
       "since|since: '99999999999d' reaches back before the year 0000"},
      {connections(R"({"since":""})"), "since|since: ''" + forms},
      {blocked(R"({"since":"2026-12-28"})"), R"({"since":"2026-12-28T00:00:00Z"})"},
      {blocked(R"({"since":"2026-12-28T09:00:00.5Z","limit":3})"),
       R"({"limit":3,"since":"2026-12-28T09:00:00.500Z"})"},
      {blocked(R"({"since":"0h"})"), "since|since: '0h'" + forms},
      {blocked(R"({"since":5})"), "<invalid type: integer `5`, expected a string>"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

  // A refused `until` leaves `since` as it came.
  auto both = read_record<AuditParams>(parse(R"({"since":"2026-12-01","until":"x"})"));
  ASSERT_TRUE(both);
  // A true result means that an error was returned, not that the times were resolved.
  EXPECT_TRUE(resolve_times(*both, now));
  // On its own this date is valid and would have become `2026-12-01T00:00:00Z`. Finding the
  // original text shows that nothing is stored until both fields have been converted, so a caller
  // never holds a half-changed record.
  EXPECT_EQ(both->since, "2026-12-01");
  EXPECT_EQ(both->until, "x");
}

// An enumeration may arrive as a string or as a map with one key and a null value. The tests
// elsewhere check mostly the refusals; this one checks that both forms lead to the same
// enumerator.
TEST(ToolParams, EnumerationsReadBothFormsAndListTheirNames) {
  EXPECT_EQ(failure<ListRulesParams>(R"({"direction":{"out":null}})"), "<read>");
  // Uses the map form for one field and the string form for the other in the same record.
  auto d = read_record<ListRulesParams>(parse(R"({"direction":{"out":null},"owner":"kesp"})"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->direction, Dir::Out);
  EXPECT_EQ(d->owner, OwnerArg::Kesp);
  // A nested record's own failure surfaces without the field that held it.
  EXPECT_EQ(failure<UpdateRuleParams>(R"({"id":"x","patch":{"action":"deny"},"reason":"r"})"),
            "unknown variant `deny`, expected `allow` or `block`");
  // Calls the message builder directly with the table of names, and expects the same text that
  // reading a bad duration gives. With more than two names the wording is `expected one of` and a
  // list; with two, as for the action above, it is `expected` and the pair joined by `or`.
  EXPECT_EQ(json::unknown_variant_text("5M", core::json::EnumTraits<DurationArg>::names),
            "unknown variant `5M`, expected one of `permanent`, `5m`, `1h`, `until_restart`");
}

// The accepting side of the limits whose far side is refused in the first table: the largest u64
// and the smallest i32 must arrive without loss.
TEST(ToolParams, BoundaryNumbersAndNullsRead) {
  auto c = read_record<CreateRuleParams>(parse(
      R"({"spec":["n",null,null,"in","allow"],"reason":"r","expires_in_secs":18446744073709551615})"));
  ASSERT_TRUE(c);
  // The value is 2^64 - 1, too large for a signed 64-bit integer, so passing it through one or
  // through a double on the way would change it.
  EXPECT_EQ(c->expires_in_secs, 18446744073709551615ull);
  // Left out of the input, so this is the default; null would have been refused for this field.
  EXPECT_FALSE(c->until_restart);
  auto w = read_record<CreateWildcardParams>(parse(
      R"({"spec":{"name":"w","pattern":"","priority":-2147483648,"direction":null},"reason":""})"));
  ASSERT_TRUE(w);
  // The value is -2^31; the first table refuses the number one below it.
  EXPECT_EQ(w->spec.priority, -2147483648);
  EXPECT_FALSE(w->spec.direction.has_value());
  // Null clears an optional field. That matters for `limit`, which is 100 in a default-constructed
  // record: an explicit null leaves it without a value instead of keeping 100. The unknown key `x`
  // shows that a nested value is skipped whole.
  auto l = read_record<ListRulesParams>(parse(R"({"limit":null,"direction":null,"x":[1,{}]})"));
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->limit.has_value());
  EXPECT_FALSE(l->direction.has_value());
}

// Writing depends on whether a field has a value, not on whether that value is zero or false, and
// the order comes from the record and not from the input.
TEST(ToolParams, WritersFollowDeclarationOrderAndLeaveOutUnsetFields) {
  // Gives the fields in reverse of the order expected back, with `false` and `0` among them and
  // one unknown key that must not come out again.
  auto l = read_record<ListRulesParams>(
      parse(R"({"offset":10,"limit":0,"owner":"all","enabled":false,"extra":1})"));
  ASSERT_TRUE(l);
  EXPECT_EQ(json::dump(to_value(*l)), R"({"owner":"all","enabled":false,"limit":0,"offset":10})");
  // The page its description names, not the service's larger one.
  EXPECT_EQ(json::dump(to_value(ListRulesParams{})), R"({"limit":100})");

  // Mixes the cases that change on the way: a null that drops out, a map form that becomes the
  // string `in`, and shuffled keys. The protocol is the text `6` and must stay quoted.
  auto spec = read_record<RuleSpecArg>(parse(
      R"({"enabled":null,"action":"block","direction":{"in":null},"name":"n","protocol":"6"})"));
  ASSERT_TRUE(spec);
  EXPECT_EQ(json::dump(to_value(*spec)),
            R"({"name":"n","direction":"in","action":"block","protocol":"6"})");
  // A number goes on as a number, a text as the text: the service judges both.
  for (const auto& [given, sent] :
       std::vector<std::pair<std::string, std::string>>{{"47", "47"},
                                                        {"0", "0"},
                                                        {"255", "255"},
                                                        {R"("47")", R"("47")"},
                                                        {R"("GRE")", R"("GRE")"}}) {
    // `given` goes into the JSON as it stands, so the quotes in the pair decide the kind: `47` is
    // a number and `"47"` a string, and each must come out in the kind it came in. Turning one
    // into the other would change what the service is asked to judge.
    auto numbered = read_record<RuleSpecArg>(
        parse(R"({"name":"n","direction":"in","action":"allow","protocol":)" + given + "}"));
    ASSERT_TRUE(numbered) << given;
    EXPECT_EQ(json::dump(to_value(*numbered)),
              R"({"name":"n","direction":"in","action":"allow","protocol":)" + sent + "}");
    // The patch record needs no other field, so the protocol can stand alone. It is checked here
    // as well because it is a separate record with its own reading and writing.
    auto wildcard = read_record<WildcardPatchArg>(parse(R"({"protocol":)" + given + "}"));
    ASSERT_TRUE(wildcard) << given;
    EXPECT_EQ(json::dump(to_value(*wildcard)), R"({"protocol":)" + sent + "}");
  }
  // A null in a patch has the same effect as not naming the field: `program` is dropped when the
  // patch is written, so only `enabled` is sent on.
  auto patch = read_record<RulePatchArg>(parse(R"({"program":null,"enabled":true})"));
  ASSERT_TRUE(patch);
  EXPECT_EQ(json::dump(to_value(*patch)), R"({"enabled":true})");

  // The path has single backslashes once parsed, and writing must double them again, so the text
  // matches the input. The negative priority must keep its sign.
  auto w =
      read_record<WildcardSpecArg>(parse(R"({"pattern":"C:\\x\\*.exe","name":"w","priority":-5})"));
  ASSERT_TRUE(w);
  EXPECT_EQ(json::dump(to_value(*w)), R"({"name":"w","pattern":"C:\\x\\*.exe","priority":-5})");
  // Checks the order once more with the required field given last: `pattern` comes out ahead of
  // `limit`.
  auto p = read_record<PreviewParams>(parse(R"({"limit":5,"pattern":"p"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(json::dump(to_value(*p)), R"({"pattern":"p","limit":5})");
}

}  // namespace
}  // namespace kesp::mcp::tools
