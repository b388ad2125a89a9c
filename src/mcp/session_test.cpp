#include "mcp/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "mcp/testing/fake_service.hpp"

namespace kesp::mcp {
namespace {

namespace json = core::json;
using testing::FakeService;

// The 14 sentences of the instructions, written out here on their own.
const std::vector<std::string> kSentences = {
    "kesp manages Windows Defender Firewall rules.",
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): long sentences are split on purpose
    "Rules created by kesp live in the firewall group 'kesp' and have UUID ids; rules of other "
    "programs are 'foreign' (ids 'foreign:<16 hex>') and read-only.",
    "Wildcard rules such as C:\\Users\\me\\code\\**\\target\\*\\*.exe are resolved automatically "
    "into one derived rule per matching program.",
    "Write tools are disabled by default and fail with E_READ_ONLY: then ask the user to run `kesp "
    "mcp write on` in an elevated shell (or to pick 'Read and write' on the System page of "
    "kesp-ui).",
    "If every tool fails with E_MCP_OFF, the user turned MCP access off: say so and do not work "
    "around it.",
    "Every write tool needs a `reason`, which is stored in the change log.",
    "Reset, re-enabling kesp and service control are deliberately CLI-only.",
    "Filter profiles (high, medium, low, off) change system-wide firewall settings: switch them "
    "only when the user asks.",
    "In profile medium, blocked programs without a rule create notifications that can be decided "
    "with decide_notification; programs on the notification exception list stay blocked without "
    "asking.",
    "A profile switch can carry a time limit (minutes) after which kesp returns to the previous "
    "profile.",
    "Only a human can turn on the learning mode (kesp CLI or kesp-ui); while it is on, signed "
    "programs get allow rules with origin 'learning' instead of notifications (status shows it).",
    "The network monitor records allowed traffic per program and a connection log "
    "(get_traffic_stats, list_connections).",
    "With the rule guard on, new or changed rules of other programs wait for the user's review "
    "(list_rule_reviews); point the user to it, decisions are human-only.",
    "Errors are returned as {code, message, details}.",
};

std::string instructions_json() {
  std::string joined;
  for (const auto& s : kSentences) joined += (joined.empty() ? "" : " ") + s;
  std::string out;
  json::append_quoted(out, joined);
  return out;
}

const std::string kToolsList =
    R"g({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"cleanup_orphaned_rules","description":"D)g"
    R"g(elete orphaned kesp rules (program missing). Needs MCP write access.","inputSchema":{"type":)g"
    R"g("object","properties":{"reason":{"type":"string","description":"Why the change is made (1-50)g"
    R"g(0 characters)."}},"required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/sch)g"
    R"g(ema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"create_rule","de)g"
    R"g(scription":"Create a firewall rule in the kesp group. Needs MCP write access.","inputSchema")g"
    R"g(:{"type":"object","properties":{"spec":{"$ref":"#/$defs/RuleSpecArg"},"expires_in_secs":{"ty)g"
    R"g(pe":["integer","null"],"format":"uint64","minimum":0,"description":"Temporary rule: removed )g"
    R"g(after this many seconds (60-604800)."},"until_restart":{"type":"boolean","description":"Temp)g"
    R"g(orary rule: removed after the next restart of the machine.","default":false},"reason":{"type)g"
    R"g(":"string","description":"Why the change is made (1-500 characters); stored in the change lo)g"
    R"g(g."}},"required":["spec","reason"],"$defs":{"RuleSpecArg":{"type":"object","properties":{"na)g"
    R"g(me":{"type":"string","description":"Display name (1-100 characters); the firewall name becom)g"
    R"g(es `kesp: <name> [<id8>]`."},"program":{"type":["string","null"],"description":"Absolute pro)g"
    R"g(gram path; environment variables like %SystemRoot% are allowed."},"service":{"type":["string)g"
    R"g(","null"],"description":"Windows service short name."},"direction":{"$ref":"#/$defs/Dir"},"a)g"
    R"g(ction":{"$ref":"#/$defs/Act"},"protocol":{"type":["string","null"],"description":"any (defau)g"
    R"g(lt), tcp, udp, icmpv4, icmpv6 or a protocol number 0-255."},"local_ports":{"type":["string",)g"
    R"g("null"],"description":"e.g. `80,443,8000-8100` (tcp/udp only)."},"remote_ports":{"type":["st)g"
    R"g(ring","null"]},"remote_addresses":{"type":["string","null"],"description":"e.g. `10.0.0.0/8,)g"
    R"g(192.168.1.10,LocalSubnet`."},"enabled":{"type":["boolean","null"],"description":"Default tru)g"
    R"g(e."},"description":{"type":["string","null"]}},"required":["name","direction","action"]},"Di)g"
    R"g(r":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},")g"
    R"g($schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false)g"
    R"g(,"destructiveHint":false}},{"name":"create_wildcard","description":"Create a wildcard rule; )g"
    R"g(kesp creates one firewall rule per matching program now and for programs that appear later. )g"
    R"g(Needs MCP write access.","inputSchema":{"type":"object","properties":{"spec":{"$ref":"#/$def)g"
    R"g(s/WildcardSpecArg"},"confirm_broad":{"type":"boolean","description":"Required for very broad)g"
    R"g( patterns (base close to a drive root or a user profile).","default":false},"reason":{"type")g"
    R"g(:"string","description":"Why the change is made (1-500 characters)."}},"required":["spec","r)g"
    R"g(eason"],"$defs":{"WildcardSpecArg":{"type":"object","properties":{"name":{"type":"string","d)g"
    R"g(escription":"Unique name (1-100 characters)."},"pattern":{"type":"string","description":"Abs)g"
    R"g(olute path pattern, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"direction":{"anyOf")g"
    R"g(:[{"$ref":"#/$defs/Dir"},{"type":"null"}],"description":"Default out."},"action":{"anyOf":[{)g"
    R"g("$ref":"#/$defs/Act"},{"type":"null"}],"description":"Default allow."},"protocol":{"type":[")g"
    R"g(string","null"]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["string",")g"
    R"g(null"]},"remote_addresses":{"type":["string","null"]},"priority":{"type":["integer","null"],)g"
    R"g("format":"int32","description":"Higher wins when several wildcards match one program (defaul)g"
    R"g(t 0)."},"enabled":{"type":["boolean","null"]},"description":{"type":["string","null"]}},"req)g"
    R"g(uired":["name","pattern"]},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string)g"
    R"g(","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"anno)g"
    R"g(tations":{"readOnlyHint":false}},{"name":"delete_rule","description":"Delete an kesp rule. R)g"
    R"g(ules derived from a wildcard are removed by changing the wildcard instead. Needs MCP write a)g"
    R"g(ccess.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"UU)g"
    R"g(ID (rule) or id/name (wildcard)."},"reason":{"type":"string","description":"Why the change i)g"
    R"g(s made (1-500 characters)."}},"required":["id","reason"],"$schema":"https://json-schema.org/)g"
    R"g(draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":)g"
    R"g("delete_wildcard","description":"Delete a wildcard rule and all rules derived from it. Needs)g"
    R"g( MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"string","desc)g"
    R"g(ription":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"string","description":"Why )g"
    R"g(the change is made (1-500 characters)."}},"required":["id","reason"],"$schema":"https://json)g"
    R"g(-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":tru)g"
    R"g(e}},{"name":"get_profile","description":"Filter profile: managed profile (null = not managed)g"
    R"g(), whether it is applied, the current firewall policy per network profile and the saved orig)g"
    R"g(inal state.","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":t)g"
    R"g(rue}},{"name":"get_rule","description":"Get one rule by id.","inputSchema":{"type":"object",)g"
    R"g("properties":{"id":{"type":"string","description":"Rule id: UUID for kesp rules, `foreign:<1)g"
    R"g(6 hex>` for rules of other programs."}},"required":["id"],"$schema":"https://json-schema.org)g"
    R"g(/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_orphaned_rules",")g"
    R"g(description":"Rules whose program file no longer exists.","inputSchema":{"type":"object","pr)g"
    R"g(operties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_rule_reviews","description")g"
    R"g(:"Rule guard: new or changed firewall rules of other programs waiting for the user's review )g"
    R"g((id, rule, count, since), rules the guard disabled, trusted groups. Only a human decides (ke)g"
    R"g(sp CLI or kesp-ui).","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnl)g"
    R"g(yHint":true}},{"name":"list_rules","description":"List Windows Firewall rules (kesp-managed )g"
    R"g(and foreign) with filters and paging. Returns {total, items}.","inputSchema":{"type":"object)g"
    R"g(","properties":{"owner":{"anyOf":[{"$ref":"#/$defs/OwnerArg"},{"type":"null"}],"description")g"
    R"g(:"all (default), kesp or foreign."},"text":{"type":["string","null"],"description":"Substrin)g"
    R"g(g of name or description (case-insensitive)."},"program":{"type":["string","null"],"descript)g"
    R"g(ion":"Substring of the program path (case-insensitive)."},"direction":{"anyOf":[{"$ref":"#/$)g"
    R"g(defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}]},"en)g"
    R"g(abled":{"type":["boolean","null"]},"wildcard_id":{"type":["string","null"],"description":"On)g"
    R"g(ly rules derived from this wildcard id."},"origin":{"type":["string","null"],"description":")g"
    R"g(Only rules of this origin: manual, wildcard, notification, learning (allowed\nautomatically )g"
    R"g(because the program is signed), filter_list, hash or profile."},"limit":{"type":["integer",")g"
    R"g(null"],"format":"uint","minimum":0,"description":"Page size (default 100)."},"offset":{"type)g"
    R"g(":["integer","null"],"format":"uint","minimum":0}},"$defs":{"OwnerArg":{"type":"string","enu)g"
    R"g(m":["all","kesp","foreign"]},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"stri)g"
    R"g(ng","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"an)g"
    R"g(notations":{"readOnlyHint":true}},{"name":"list_wildcards","description":"List wildcard prog)g"
    R"g(ram-path rules with the number of derived rules.","inputSchema":{"type":"object","properties)g"
    R"g(":{}},"annotations":{"readOnlyHint":true}},{"name":"preview_wildcard","description":"Show wh)g"
    R"g(ich existing programs a wildcard pattern matches, without changing anything. Also reports wh)g"
    R"g(ether the pattern counts as broad.","inputSchema":{"type":"object","properties":{"pattern":{)g"
    R"g("type":"string","description":"Absolute path pattern: `*` within a segment, `**` across segm)g"
    R"g(ents, `?` one character.\nMust end in `.exe` or `*`. Example: `C:\\Users\\me\\code\\**\\targ)g"
    R"g(et\\*\\*.exe`."},"limit":{"type":["integer","null"],"format":"uint","minimum":0,"description)g"
    R"g(":"Maximum number of listed matches (default 200)."}},"required":["pattern"],"$schema":"http)g"
    R"g(s://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"rel)g"
    R"g(ease_profile","description":"Restore the original firewall state and stop managing the profi)g"
    R"g(le. Needs MCP write access.","inputSchema":{"type":"object","properties":{"reason":{"type":")g"
    R"g(string","description":"Why the change is made (1-500 characters)."}},"required":["reason"],")g"
    R"g($schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false)g"
    R"g(,"destructiveHint":true}},{"name":"set_profile","description":"Switch the filter profile (hi)g"
    R"g(gh, medium, low, off), optionally for a number of minutes after which kesp returns to the pr)g"
    R"g(evious profile. The first switch saves the original firewall state. Changes system-wide sett)g"
    R"g(ings: only on the user's request. Needs MCP write access.","inputSchema":{"type":"object","p)g"
    R"g(roperties":{"profile":{"$ref":"#/$defs/ProfileArg"},"minutes":{"type":["integer","null"],"fo)g"
    R"g(rmat":"uint32","minimum":0,"description":"Return to the current profile after this many minu)g"
    R"g(tes (1-1440); omit for a permanent\nswitch. Needs a managed profile to return to."},"reason")g"
    R"g(:{"type":"string","description":"Why the change is made (1-500 characters)."}},"required":[")g"
    R"g(profile","reason"],"$defs":{"ProfileArg":{"oneOf":[{"type":"string","const":"high","descript)g"
    R"g(ion":"Block all traffic, even programs with an allow rule."},{"type":"string","const":"mediu)g"
    R"g(m","description":"Outbound only with an allow rule; blocked programs create notifications."})g"
    R"g(,{"type":"string","const":"low","description":"All outbound except block rules."},{"type":"s)g"
    R"g(tring","const":"off","description":"Firewall off."}]}},"$schema":"https://json-schema.org/dr)g"
    R"g(aft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"s)g"
    R"g(tatus","description":"Service status: enabled flag, MCP write access, rule counts, watcher a)g"
    R"g(nd block-event availability, open alerts.","inputSchema":{"type":"object","properties":{}},")g"
    R"g(annotations":{"readOnlyHint":true}},{"name":"update_rule","description":"Change fields of an)g"
    R"g( kesp rule (foreign rules are read-only). Needs MCP write access.","inputSchema":{"type":"ob)g"
    R"g(ject","properties":{"id":{"type":"string","description":"UUID of an kesp rule (foreign rules)g"
    R"g( cannot be changed)."},"patch":{"$ref":"#/$defs/RulePatchArg"},"expected_revision":{"type":[)g"
    R"g("integer","null"],"format":"uint64","minimum":0,"description":"Revision from get_rule; the u)g"
    R"g(pdate fails with E_CONFLICT if it changed meanwhile."},"reason":{"type":"string","descriptio)g"
    R"g(n":"Why the change is made (1-500 characters)."}},"required":["id","patch","reason"],"$defs")g"
    R"g(:{"RulePatchArg":{"type":"object","properties":{"name":{"type":["string","null"]},"program":)g"
    R"g({"type":["string","null"]},"service":{"type":["string","null"]},"direction":{"anyOf":[{"$ref)g"
    R"g(":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"})g"
    R"g(]},"protocol":{"type":["string","null"]},"local_ports":{"type":["string","null"]},"remote_po)g"
    R"g(rts":{"type":["string","null"]},"remote_addresses":{"type":["string","null"]},"enabled":{"ty)g"
    R"g(pe":["boolean","null"]},"description":{"type":["string","null"]}}},"Dir":{"type":"string","e)g"
    R"g(num":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json)g"
    R"g(-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":tru)g"
    R"g(e}},{"name":"update_wildcard","description":"Change a wildcard rule; its derived rules are u)g"
    R"g(pdated. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":")g"
    R"g(string","description":"Wildcard id or name."},"patch":{"$ref":"#/$defs/WildcardPatchArg"},"e)g"
    R"g(xpected_revision":{"type":["integer","null"],"format":"uint64","minimum":0},"confirm_broad":)g"
    R"g({"type":"boolean","default":false},"reason":{"type":"string","description":"Why the change i)g"
    R"g(s made (1-500 characters)."}},"required":["id","patch","reason"],"$defs":{"WildcardPatchArg")g"
    R"g(:{"type":"object","properties":{"name":{"type":["string","null"]},"pattern":{"type":["string)g"
    R"g(","null"]},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":)g"
    R"g([{"$ref":"#/$defs/Act"},{"type":"null"}]},"protocol":{"type":["string","null"]},"local_ports)g"
    R"g(":{"type":["string","null"]},"remote_ports":{"type":["string","null"]},"remote_addresses":{")g"
    R"g(type":["string","null"]},"priority":{"type":["integer","null"],"format":"int32"},"enabled":{)g"
    R"g("type":["boolean","null"]},"description":{"type":["string","null"]}}},"Dir":{"type":"string")g"
    R"g(,"enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://j)g"
    R"g(son-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":)g"
    R"g(true}}]}})g";

class Transcript : public ::testing::Test {
 protected:
  std::shared_ptr<FakeService> svc = std::make_shared<FakeService>();
  McpServer server{"p1", svc->connector()};
  std::vector<std::string> out;
  Session session{server, [this](const std::string& l) { out.push_back(l); }, false};

  // The answers to these lines, in order.
  std::vector<std::string> send(std::initializer_list<std::string_view> lines) {
    out.clear();
    for (auto l : lines) session.on_line(l);
    return out;
  }
  std::string one(std::string_view line) {
    auto r = send({line});
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " answers>";
  }
};

std::string initialize_request(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
         std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"agent-x","version":"1.0"}}})";
}

std::string initialize_answer(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{"tools":{}},"serverInfo":{"name":"kesp","version":"0.2.0"},)"
         R"("instructions":)" +
         instructions_json() + "}}";
}

TEST_F(Transcript, InitializeNegotiatesEachKnownVersionAndFallsBackOtherwise) {
  const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},
      {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
      {"2026-07-28", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
      {"2025-01-01", "2025-11-25"}, {"", "2025-11-25"}};
  for (const auto& [asked, answered] : table)
    EXPECT_EQ(one(initialize_request(asked)), initialize_answer(answered)) << asked;
  EXPECT_TRUE(session.initialized());
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params: )"
            R"(`protocolVersion` must be a string"}})");
}

TEST_F(Transcript, ToolsListIsSortedAndStable) {
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), kToolsList);
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})"),
            kToolsList);
}

TEST_F(Transcript, ToolCallsSucceedAndFailAsToolResults) {
  send({initialize_request("2025-06-18")});
  EXPECT_EQ(
      one(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_rules",)"
          R"("arguments":{"offset":2,"limit":5,"bogus":[1]}}})"),
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"ok\":true,)"
      R"(\"method\":\"rules.list\"}"}],"structuredContent":{"ok":true,"method":"rules.list"},)"
      R"("isError":false}})");
  EXPECT_EQ(
      one(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"delete_rule",)"
          R"("arguments":{"id":"a","reason":"   "}}})"),
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"{\"code\":)"
      R"(\"E_INVALID_ARGUMENT\",\"message\":\"reason must be 1-500 characters and explain )"
      R"(why the change is made\",\"details\":{\"field\":\"reason\"}}"}],"structuredContent":)"
      R"({"code":"E_INVALID_ARGUMENT","message":"reason must be 1-500 characters and explain )"
      R"(why the change is made","details":{"field":"reason"}},"isError":true}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_rule"}})"),
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"failed to )"
            R"(deserialize parameters: missing field `id`"}],"isError":true}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"Status"}})"),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tool not found"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"status",)"
                R"("arguments":{"anything":1}}})"),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\"ok\":true,)"
            R"(\"method\":\"status\"}"}],"structuredContent":{"ok":true,"method":"status"},)"
            R"("isError":false}})");
  auto seen = svc->seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(json::dump(seen[0].params),
            R"({"protocol_version":1,"client_kind":"mcp","client_name":"agent-x"})");
  EXPECT_EQ(json::dump(seen[1].params), R"({"limit":5,"offset":2})");
  EXPECT_EQ(json::dump(seen[2].params), "{}");
}

TEST_F(Transcript, WriteToolsSendEveryKeyAndTheReasonLast) {
  send(
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each message is split over two lines
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"create_rule","arguments":)"
       R"({"reason":" because ","spec":{"action":"allow","name":"n","direction":"out","enabled":null}}}})",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"update_wildcard","arguments":)"
       R"({"id":"w","patch":{},"reason":"r"}}})",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"create_wildcard","arguments":)"
       R"({"spec":{"name":"w","pattern":"C:\\x\\*"},"reason":"r"}}})",
       R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"cleanup_orphaned_rules",)"
       R"("arguments":{"reason":"r","id":"ignored"}}})",
       R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"update_rule","arguments":)"
       R"({"id":"u","patch":{"program":null,"enabled":false},"expected_revision":3,"reason":"r"}}})"});
  auto calls = svc->calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, "rules.create");
  EXPECT_EQ(json::dump(calls[0].params),
            R"({"spec":{"name":"n","direction":"out","action":"allow"},"expires_in_secs":null,)"
            R"("until_restart":false,"reason":"because"})");
  EXPECT_EQ(json::dump(calls[1].params),
            R"({"id":"w","patch":{},"expected_revision":null,"confirm_broad":false,"reason":"r"})");
  EXPECT_EQ(json::dump(calls[2].params),
            R"({"spec":{"name":"w","pattern":"C:\\x\\*"},"confirm_broad":false,"reason":"r"})");
  EXPECT_EQ(calls[3].method, "rules.cleanup_orphans");
  EXPECT_EQ(json::dump(calls[3].params), R"({"reason":"r"})");
  EXPECT_EQ(json::dump(calls[4].params),
            R"({"id":"u","patch":{"enabled":false},"expected_revision":3,"reason":"r"})");
}

TEST_F(Transcript, ProfileToolsSendTheirKeysUnchanged) {
  send(
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each message is split over two lines
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_profile",)"
       R"("arguments":{"profile":"high"}}})",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"set_profile","arguments":)"
       R"({"reason":" r ","profile":"low"}}})",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"set_profile","arguments":)"
       R"({"profile":"high","minutes":2000,"reason":"r"}}})",
       R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"release_profile",)"
       R"("arguments":{"reason":"r"}}})"});
  auto calls = svc->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "profile.get");
  EXPECT_EQ(json::dump(calls[0].params), "{}");
  EXPECT_EQ(calls[1].method, "profile.set");
  EXPECT_EQ(json::dump(calls[1].params), R"({"profile":"low","minutes":null,"reason":"r"})");
  EXPECT_EQ(json::dump(calls[2].params), R"({"profile":"high","minutes":2000,"reason":"r"})");
  EXPECT_EQ(calls[3].method, "profile.release");
  EXPECT_EQ(json::dump(calls[3].params), R"({"reason":"r"})");

  for (std::string_view bad : {R"({"profile":"high","minutes":-1,"reason":"r"})",
                               R"({"profile":"high","minutes":2.5,"reason":"r"})",
                               R"({"profile":"high","minutes":4294967296,"reason":"r"})",
                               R"({"profile":"High","reason":"r"})",
                               R"({"minutes":5,"reason":"r"})", R"({"profile":"low"})"}) {
    const std::string answer =
        one(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"set_profile",)"
            R"("arguments":)" +
            std::string(bad) + "}}");
    EXPECT_NE(answer.find("failed to deserialize parameters: "), std::string::npos) << answer;
  }
  EXPECT_EQ(svc->calls().size(), 4u);
}

TEST_F(Transcript, BadRequestsGetJsonRpcErrors) {
  EXPECT_EQ(one("not json"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"
            R"(expected ident at line 1 column 2"}})");
  EXPECT_EQ(one("[1]"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
                        R"("Invalid Request: a message must be a JSON object"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"1.0","id":9,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request: )"
            R"(`jsonrpc` must be \"2.0\""}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: )"
            R"(`id` must be a string or an integer"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":"s","method":"frobnicate"})"),
            R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"frobnicate"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{}})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"resources/read"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":"status"})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: )"
            R"(`params` must be an object"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"status",)"
                R"("arguments":[1]}})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: )"
            R"(`arguments` must be an object"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: )"
            R"(`name` must be a string"}})");
  // Notifications and the host's replies get no answer.
  EXPECT_TRUE(send({R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                    R"({"jsonrpc":"2.0","id":77,"result":{}})", "", "  "})
                  .empty());
  EXPECT_TRUE(svc->seen().empty());
}

TEST_F(Transcript, OtherMethodsAndRevisions) {
  send({initialize_request("2025-06-18")});
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"resources/templates/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"completion":{"values":[]}}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is )"
            R"(missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, )"
            R"(io.modelcontextprotocol/clientCapabilities"}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":)"
                R"({"io.modelcontextprotocol/protocolVersion":"2030-01-01"}}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol )"
            R"(version","data":{"requested":"2030-01-01","supported":["2024-11-05","2025-03-26",)"
            R"("2025-06-18","2025-11-25","2026-07-28"]}}})");
  const std::string meta26 = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                             R"("io.modelcontextprotocol/clientCapabilities":{}})";
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)" + meta26 + "}}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})");
  EXPECT_EQ(
      one(R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + meta26 + "}}"),
      R"({"jsonrpc":"2.0","id":1,"result":{"supportedVersions":["2024-11-05","2025-03-26",)"
      R"("2025-06-18","2025-11-25","2026-07-28"],"capabilities":{"tools":{}},"instructions":)" +
          instructions_json() +
          R"(,"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"kesp","version":)"
          R"("0.2.0"}},"resultType":"complete"}})");
  const std::string list26 =
      one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + meta26 + "}}");
  EXPECT_TRUE(list26.ends_with(R"(],"cacheScope":"public","resultType":"complete"}})")) << list26;
}

// A host that cancels a call whose service exchange has begun gets no answer, and the exchange
// still completes: the next call reads its own reply, not the cancelled one's.
TEST(SessionConcurrency, CancelledCallFinishesItsExchange) {
  auto svc = std::make_shared<FakeService>();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> entered{false};
  svc->set_handler([&](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "rules.get") {
      entered = true;
      std::unique_lock l(m);
      cv.wait(l, [&] { return release; });
      return FakeService::ok(req, json::parse(R"({"rule":"slow"})").value());
    }
    return FakeService::default_reply(req);
  });
  McpServer server("p1", svc->connector());
  std::mutex out_m;
  std::vector<std::string> out;
  {
    Session session(server, [&](const std::string& l) {
      std::lock_guard g(out_m);
      out.push_back(l);
    });
    session.on_line(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_rule",)"
                    R"("arguments":{"id":"x"}}})");
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session.on_line(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"status"}})");
    session.on_line(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
    session.on_line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    {
      std::lock_guard l(m);
      release = true;
    }
    cv.notify_all();
    session.finish();
  }
  ASSERT_EQ(out.size(), 2u);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out[0],
            R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"{\"ok\":true,)"
            R"(\"method\":\"status\"}"}],"structuredContent":{"ok":true,"method":"status"},)"
            R"("isError":false}})");
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":9,"result":{}})");
  auto calls = svc->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].connection, calls[1].connection);
}

// Tool calls that block until the test lets each go, identified by the number in their
// arguments; everything else is answered at once.
class Gate {
 public:
  Reply handle(std::string_view method, const json::Value& params) {
    if (method != "tools/call") return json::Value::object();
    const int n = params["arguments"]["n"].get<int>();
    std::unique_lock l(m_);
    started_.push_back(n);
    ++running_;
    most_ = std::max(most_, running_);
    cv_.notify_all();
    cv_.wait(l, [&] { return released_.count(n) > 0; });
    --running_;
    json::Value r = json::Value::object();
    r["n"] = n;
    return r;
  }
  void release(int n) {
    std::lock_guard l(m_);
    released_.insert(n);
    cv_.notify_all();
  }
  std::vector<int> started_after(std::size_t count) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return started_.size() >= count; });
    return started_;
  }
  int most() {
    std::lock_guard l(m_);
    return most_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int> started_;
  std::set<int> released_;
  int running_ = 0;
  int most_ = 0;
};

std::string numbered_call(int n) {
  return core::text::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"x","arguments":)"
      R"({{"n":{}}}}}}})",
      n, n);
}

// Lines written from several threads, and a wait for the count to reach a number.
class Lines {
 public:
  Session::LineWriter writer() {
    return [this](const std::string& l) {
      std::lock_guard g(m_);
      lines_.push_back(l);
      cv_.notify_all();
    };
  }
  std::vector<std::string> after(std::size_t count) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

std::string numbered_answer(int n) {
  return core::text::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"n":{}}}}})", n, n);
}

// Eight calls run at once and the rest wait in the order they came; requests other than tool
// calls do not wait behind them; each answer goes out as its call ends.
TEST(SessionConcurrency, AtMostEightToolCallsRunAndTheRestWaitTheirTurn) {
  Gate gate;
  Lines out;
  Session session([&](std::string_view m, const json::Value& p) { return gate.handle(m, p); },
                  out.writer());
  for (int n = 1; n <= 10; ++n) session.on_line(numbered_call(n));
  std::vector<int> started = gate.started_after(8);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  session.on_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(out.after(1), (std::vector<std::string>{R"({"jsonrpc":"2.0","id":"p","result":{}})"}));

  gate.release(5);
  EXPECT_EQ(gate.started_after(9).back(), 9);  // the longest waiting takes the place
  EXPECT_EQ(out.after(2).back(), numbered_answer(5));
  gate.release(9);
  EXPECT_EQ(out.after(3).back(), numbered_answer(9));
  for (int n : {10, 1, 2, 3, 4, 6, 7, 8}) gate.release(n);
  session.finish();
  EXPECT_EQ(gate.most(), 8);
  std::vector<std::string> all = out.after(11);
  EXPECT_EQ(all.size(), 11u);
  std::sort(all.begin() + 3, all.end());
  std::vector<std::string> rest;
  for (int n : {1, 10, 2, 3, 4, 6, 7, 8}) rest.push_back(numbered_answer(n));
  EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()), rest);
}

// With the service busy on one call and seven more waiting for it, a ninth and a tenth wait
// their turn: cancelling the ninth drops it before it reaches the service, unanswered; the tenth
// runs once a place is free.
TEST(SessionConcurrency, CancelledWaitingCallNeverReachesTheService) {
  auto svc = std::make_shared<FakeService>();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  bool entered = false;
  svc->set_handler([&](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "rules.get" && req["params"]["id"] == "slow") {
      std::unique_lock l(m);
      entered = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    }
    return FakeService::default_reply(req);
  });
  McpServer server("p1", svc->connector());
  Lines out;
  auto get_rule = [](int id, std::string_view rule) {
    return core::text::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_rule",)"
        R"("arguments":{{"id":"{}"}}}}}})",
        id, rule);
  };
  auto cancel = [](int id) {
    return core::text::format(
        R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{}}}}})",
        id);
  };
  {
    Session session(server, out.writer());
    session.on_line(get_rule(1, "slow"));
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return entered; });
    }
    for (int id = 2; id <= 8; ++id)
      session.on_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                      R"(,"method":"tools/call","params":{"name":"status"}})");
    session.on_line(get_rule(9, "nine"));
    session.on_line(get_rule(10, "ten"));
    session.on_line(cancel(9));
    {
      std::lock_guard l(m);
      release = true;
    }
    cv.notify_all();
    session.finish();
  }
  std::vector<int> answered;
  for (const auto& line : out.after(9))
    answered.push_back(json::parse(line).value()["id"].get<int>());
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
  std::vector<std::string> rules;
  int statuses = 0;
  for (const auto& c : svc->calls()) {
    if (c.method == "status") ++statuses;
    if (c.method == "rules.get") rules.push_back(c.params["id"].get<std::string>());
  }
  EXPECT_EQ(statuses, 7);
  EXPECT_EQ(rules, (std::vector<std::string>{"slow", "ten"}));
}

}  // namespace
}  // namespace kesp::mcp
