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
    R"g({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"add_filter_list","description":"Add an o)g"
    R"g(wn filter list source (https only). An enabled IP list blocks its addresses for all programs)g"
    R"g(. Needs MCP write access.","inputSchema":{"type":"object","properties":{"name":{"type":"stri)g"
    R"g(ng"},"url":{"type":"string","description":"https:// address of the list."},"kind":{"$ref":"#)g"
    R"g(/$defs/ListKindArg"},"interval_hours":{"type":["integer","null"],"format":"uint32","minimum")g"
    R"g(:0,"description":"Update interval in hours (1-720, default 24)."},"keep_days":{"type":["inte)g"
    R"g(ger","null"],"format":"uint32","minimum":0,"description":"Hash lists: keep hashes this many )g"
    R"g(days after they were last listed."},"enabled":{"type":["boolean","null"],"description":"Add )g"
    R"g(the list enabled (default true)."},"reason":{"type":"string","description":"Why the list is )g"
    R"g(added (1-500 characters)."}},"required":["name","url","kind","reason"],"$defs":{"ListKindArg)g"
    R"g(":{"oneOf":[{"type":"string","const":"ip","description":"IP addresses, CIDR blocks, ranges.")g"
    R"g(},{"type":"string","const":"hash","description":"SHA-256 hashes of malicious files."}]}},"$s)g"
    R"g(chema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,")g"
    R"g(destructiveHint":true}},{"name":"cleanup_orphaned_rules","description":"Delete orphaned kesp)g"
    R"g( rules (program missing). Needs MCP write access.","inputSchema":{"type":"object","propertie)g"
    R"g(s":{"reason":{"type":"string","description":"Why the change is made (1-500 characters)."}},")g"
    R"g(required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations")g"
    R"g(:{"readOnlyHint":false,"destructiveHint":true}},{"name":"configure_filter_list","description)g"
    R"g(":"Change the update interval (hours, at least 1) or the retention of a hash list. Needs MCP)g"
    R"g( write access.","inputSchema":{"type":"object","properties":{"id":{"type":"string"},"interva)g"
    R"g(l_hours":{"type":["integer","null"],"format":"uint32","minimum":0},"keep_days":{"type":["int)g"
    R"g(eger","null"],"format":"uint32","minimum":0},"reason":{"type":"string","description":"Why th)g"
    R"g(e change is made (1-500 characters)."}},"required":["id","reason"],"$schema":"https://json-s)g"
    R"g(chema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":false)g"
    R"g(}},{"name":"create_rule","description":"Create a firewall rule in the kesp group. Needs MCP )g"
    R"g(write access.","inputSchema":{"type":"object","properties":{"spec":{"$ref":"#/$defs/RuleSpec)g"
    R"g(Arg"},"expires_in_secs":{"type":["integer","null"],"format":"uint64","minimum":0,"descriptio)g"
    R"g(n":"Temporary rule: removed after this many seconds (60-604800)."},"until_restart":{"type":")g"
    R"g(boolean","description":"Temporary rule: removed after the next restart of the machine.","def)g"
    R"g(ault":false},"reason":{"type":"string","description":"Why the change is made (1-500 characte)g"
    R"g(rs); stored in the change log."}},"required":["spec","reason"],"$defs":{"RuleSpecArg":{"type)g"
    R"g(":"object","properties":{"name":{"type":"string","description":"Display name (1-100 characte)g"
    R"g(rs); the firewall name becomes `kesp: <name> [<id8>]`."},"program":{"type":["string","null"])g"
    R"g(,"description":"Absolute program path; environment variables like %SystemRoot% are allowed.")g"
    R"g(},"service":{"type":["string","null"],"description":"Windows service short name."},"directio)g"
    R"g(n":{"$ref":"#/$defs/Dir"},"action":{"$ref":"#/$defs/Act"},"protocol":{"type":["string","null)g"
    R"g("],"description":"any (default), tcp, udp, icmpv4, icmpv6 or a protocol number 0-255."},"loc)g"
    R"g(al_ports":{"type":["string","null"],"description":"e.g. `80,443,8000-8100` (tcp/udp only)."})g"
    R"g(,"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null"],"des)g"
    R"g(cription":"e.g. `10.0.0.0/8,192.168.1.10,LocalSubnet`."},"enabled":{"type":["boolean","null")g"
    R"g(],"description":"Default true."},"description":{"type":["string","null"]}},"required":["name)g"
    R"g(","direction","action"]},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string",)g"
    R"g("enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annota)g"
    R"g(tions":{"readOnlyHint":false,"destructiveHint":false}},{"name":"create_wildcard","descriptio)g"
    R"g(n":"Create a wildcard rule; kesp creates one firewall rule per matching program now and for )g"
    R"g(programs that appear later. Needs MCP write access.","inputSchema":{"type":"object","propert)g"
    R"g(ies":{"spec":{"$ref":"#/$defs/WildcardSpecArg"},"confirm_broad":{"type":"boolean","descripti)g"
    R"g(on":"Required for very broad patterns (base close to a drive root or a user profile).","defa)g"
    R"g(ult":false},"reason":{"type":"string","description":"Why the change is made (1-500 character)g"
    R"g(s)."}},"required":["spec","reason"],"$defs":{"WildcardSpecArg":{"type":"object","properties")g"
    R"g(:{"name":{"type":"string","description":"Unique name (1-100 characters)."},"pattern":{"type")g"
    R"g(:"string","description":"Absolute path pattern, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.)g"
    R"g(exe`."},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}],"description":"Default)g"
    R"g( out."},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}],"description":"Default al)g"
    R"g(low."},"protocol":{"type":["string","null"]},"local_ports":{"type":["string","null"]},"remot)g"
    R"g(e_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null"]},"priority")g"
    R"g(:{"type":["integer","null"],"format":"int32","description":"Higher wins when several wildcar)g"
    R"g(ds match one program (default 0)."},"enabled":{"type":["boolean","null"]},"description":{"ty)g"
    R"g(pe":["string","null"]}},"required":["name","pattern"]},"Dir":{"type":"string","enum":["in",")g"
    R"g(out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json-schema.org/)g"
    R"g(draft/2020-12/schema"},"annotations":{"readOnlyHint":false}},{"name":"delete_rule","descript)g"
    R"g(ion":"Delete an kesp rule. Rules derived from a wildcard are removed by changing the wildcar)g"
    R"g(d instead. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type)g"
    R"g(":"string","description":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"string","de)g"
    R"g(scription":"Why the change is made (1-500 characters)."}},"required":["id","reason"],"$schem)g"
    R"g(a":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"dest)g"
    R"g(ructiveHint":true}},{"name":"delete_wildcard","description":"Delete a wildcard rule and all )g"
    R"g(rules derived from it. Needs MCP write access.","inputSchema":{"type":"object","properties":)g"
    R"g({"id":{"type":"string","description":"UUID (rule) or id/name (wildcard)."},"reason":{"type":)g"
    R"g("string","description":"Why the change is made (1-500 characters)."}},"required":["id","reas)g"
    R"g(on"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint")g"
    R"g(:false,"destructiveHint":true}},{"name":"get_profile","description":"Filter profile: managed)g"
    R"g( profile (null = not managed), whether it is applied, the current firewall policy per networ)g"
    R"g(k profile and the saved original state.","inputSchema":{"type":"object","properties":{}},"an)g"
    R"g(notations":{"readOnlyHint":true}},{"name":"get_rule","description":"Get one rule by id.","in)g"
    R"g(putSchema":{"type":"object","properties":{"id":{"type":"string","description":"Rule id: UUID)g"
    R"g( for kesp rules, `foreign:<16 hex>` for rules of other programs."}},"required":["id"],"$sche)g"
    R"g(ma":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"n)g"
    R"g(ame":"list_filter_lists","description":"Filter lists (Spamhaus DROP, FireHOL Level 1, abuse.)g"
    R"g(ch Feodo Tracker, MalwareBazaar, own sources): enabled, state, entries, rules, last update, )g"
    R"g(next update, last error; plus the exception list and the protected ranges.","inputSchema":{")g"
    R"g(type":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_orphaned_)g"
    R"g(rules","description":"Rules whose program file no longer exists.","inputSchema":{"type":"obj)g"
    R"g(ect","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_rule_reviews","desc)g"
    R"g(ription":"Rule guard: new or changed firewall rules of other programs waiting for the user's)g"
    R"g( review (id, rule, count, since), rules the guard disabled, trusted groups. Only a human dec)g"
    R"g(ides (kesp CLI or kesp-ui).","inputSchema":{"type":"object","properties":{}},"annotations":{)g"
    R"g("readOnlyHint":true}},{"name":"list_rules","description":"List Windows Firewall rules (kesp-)g"
    R"g(managed and foreign) with filters and paging. Returns {total, items}.","inputSchema":{"type")g"
    R"g(:"object","properties":{"owner":{"anyOf":[{"$ref":"#/$defs/OwnerArg"},{"type":"null"}],"desc)g"
    R"g(ription":"all (default), kesp or foreign."},"text":{"type":["string","null"],"description":")g"
    R"g(Substring of name or description (case-insensitive)."},"program":{"type":["string","null"],")g"
    R"g(description":"Substring of the program path (case-insensitive)."},"direction":{"anyOf":[{"$r)g"
    R"g(ef":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null)g"
    R"g("}]},"enabled":{"type":["boolean","null"]},"wildcard_id":{"type":["string","null"],"descript)g"
    R"g(ion":"Only rules derived from this wildcard id."},"origin":{"type":["string","null"],"descri)g"
    R"g(ption":"Only rules of this origin: manual, wildcard, notification, learning (allowed\nautoma)g"
    R"g(tically because the program is signed), filter_list, hash or profile."},"limit":{"type":["in)g"
    R"g(teger","null"],"format":"uint","minimum":0,"description":"Page size (default 100)."},"offset)g"
    R"g(":{"type":["integer","null"],"format":"uint","minimum":0}},"$defs":{"OwnerArg":{"type":"stri)g"
    R"g(ng","enum":["all","kesp","foreign"]},"Dir":{"type":"string","enum":["in","out"]},"Act":{"typ)g"
    R"g(e":"string","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/sche)g"
    R"g(ma"},"annotations":{"readOnlyHint":true}},{"name":"list_wildcards","description":"List wildc)g"
    R"g(ard program-path rules with the number of derived rules.","inputSchema":{"type":"object","pr)g"
    R"g(operties":{}},"annotations":{"readOnlyHint":true}},{"name":"preview_wildcard","description":)g"
    R"g("Show which existing programs a wildcard pattern matches, without changing anything. Also re)g"
    R"g(ports whether the pattern counts as broad.","inputSchema":{"type":"object","properties":{"pa)g"
    R"g(ttern":{"type":"string","description":"Absolute path pattern: `*` within a segment, `**` acr)g"
    R"g(oss segments, `?` one character.\nMust end in `.exe` or `*`. Example: `C:\\Users\\me\\code\\)g"
    R"g(**\\target\\*\\*.exe`."},"limit":{"type":["integer","null"],"format":"uint","minimum":0,"des)g"
    R"g(cription":"Maximum number of listed matches (default 200)."}},"required":["pattern"],"$schem)g"
    R"g(a":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"na)g"
    R"g(me":"release_profile","description":"Restore the original firewall state and stop managing t)g"
    R"g(he profile. Needs MCP write access.","inputSchema":{"type":"object","properties":{"reason":{)g"
    R"g("type":"string","description":"Why the change is made (1-500 characters)."}},"required":["re)g"
    R"g(ason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHin)g"
    R"g(t":false,"destructiveHint":true}},{"name":"remove_filter_list","description":"Remove an own )g"
    R"g(filter list source and its rules (built-in lists can only be disabled). Needs MCP write acce)g"
    R"g(ss.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"UUID )g"
    R"g((rule) or id/name (wildcard)."},"reason":{"type":"string","description":"Why the change is m)g"
    R"g(ade (1-500 characters)."}},"required":["id","reason"],"$schema":"https://json-schema.org/dra)g"
    R"g(ft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"se)g"
    R"g(t_filter_list_enabled","description":"Enable or disable a filter list. Enabling downloads th)g"
    R"g(e list and writes block rules for all programs; only on the user's request. Needs MCP write )g"
    R"g(access.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"L)g"
    R"g(ist id from list_filter_lists, e.g. spamhaus-drop-v4."},"enabled":{"type":"boolean"},"reason)g"
    R"g(":{"type":"string","description":"Why the change is made (1-500 characters)."}},"required":[)g"
    R"g("id","enabled","reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotati)g"
    R"g(ons":{"readOnlyHint":false,"destructiveHint":true}},{"name":"set_list_exceptions","descripti)g"
    R"g(on":"Replace the exception list: addresses, CIDR blocks or ranges that filter lists never bl)g"
    R"g(ock. Needs MCP write access.","inputSchema":{"type":"object","properties":{"exceptions":{"ty)g"
    R"g(pe":"array","items":{"type":"string"},"description":"The complete new exception list: addres)g"
    R"g(ses, CIDR blocks or ranges a-b."},"reason":{"type":"string","description":"Why the change is)g"
    R"g( made (1-500 characters)."}},"required":["exceptions","reason"],"$schema":"https://json-sche)g"
    R"g(ma.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{)g"
    R"g("name":"set_profile","description":"Switch the filter profile (high, medium, low, off), opti)g"
    R"g(onally for a number of minutes after which kesp returns to the previous profile. The first s)g"
    R"g(witch saves the original firewall state. Changes system-wide settings: only on the user's re)g"
    R"g(quest. Needs MCP write access.","inputSchema":{"type":"object","properties":{"profile":{"$re)g"
    R"g(f":"#/$defs/ProfileArg"},"minutes":{"type":["integer","null"],"format":"uint32","minimum":0,)g"
    R"g("description":"Return to the current profile after this many minutes (1-1440); omit for a pe)g"
    R"g(rmanent\nswitch. Needs a managed profile to return to."},"reason":{"type":"string","descript)g"
    R"g(ion":"Why the change is made (1-500 characters)."}},"required":["profile","reason"],"$defs":)g"
    R"g({"ProfileArg":{"oneOf":[{"type":"string","const":"high","description":"Block all traffic, ev)g"
    R"g(en programs with an allow rule."},{"type":"string","const":"medium","description":"Outbound )g"
    R"g(only with an allow rule; blocked programs create notifications."},{"type":"string","const":")g"
    R"g(low","description":"All outbound except block rules."},{"type":"string","const":"off","descr)g"
    R"g(iption":"Firewall off."}]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annot)g"
    R"g(ations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"status","description":"Servi)g"
    R"g(ce status: enabled flag, MCP write access, rule counts, watcher and block-event availability)g"
    R"g(, open alerts.","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint)g"
    R"g(":true}},{"name":"update_filter_lists","description":"Download one or all enabled filter lis)g"
    R"g(ts now (the service also updates them automatically, default every 24 hours). Needs MCP writ)g"
    R"g(e access.","inputSchema":{"type":"object","properties":{"id":{"type":["string","null"],"desc)g"
    R"g(ription":"One list; all enabled lists if absent."},"reason":{"type":"string","description":")g"
    R"g(Why the update is requested (1-500 characters)."}},"required":["reason"],"$schema":"https://)g"
    R"g(json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint")g"
    R"g(:false}},{"name":"update_rule","description":"Change fields of an kesp rule (foreign rules a)g"
    R"g(re read-only). Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{")g"
    R"g(type":"string","description":"UUID of an kesp rule (foreign rules cannot be changed)."},"pat)g"
    R"g(ch":{"$ref":"#/$defs/RulePatchArg"},"expected_revision":{"type":["integer","null"],"format":)g"
    R"g("uint64","minimum":0,"description":"Revision from get_rule; the update fails with E_CONFLICT)g"
    R"g( if it changed meanwhile."},"reason":{"type":"string","description":"Why the change is made )g"
    R"g((1-500 characters)."}},"required":["id","patch","reason"],"$defs":{"RulePatchArg":{"type":"o)g"
    R"g(bject","properties":{"name":{"type":["string","null"]},"program":{"type":["string","null"]},)g"
    R"g("service":{"type":["string","null"]},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"n)g"
    R"g(ull"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}]},"protocol":{"type":["str)g"
    R"g(ing","null"]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["string","nul)g"
    R"g(l"]},"remote_addresses":{"type":["string","null"]},"enabled":{"type":["boolean","null"]},"de)g"
    R"g(scription":{"type":["string","null"]}}},"Dir":{"type":"string","enum":["in","out"]},"Act":{")g"
    R"g(type":"string","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/s)g"
    R"g(chema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"update_wildcar)g"
    R"g(d","description":"Change a wildcard rule; its derived rules are updated. Needs MCP write acc)g"
    R"g(ess.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"Wild)g"
    R"g(card id or name."},"patch":{"$ref":"#/$defs/WildcardPatchArg"},"expected_revision":{"type":[)g"
    R"g("integer","null"],"format":"uint64","minimum":0},"confirm_broad":{"type":"boolean","default")g"
    R"g(:false},"reason":{"type":"string","description":"Why the change is made (1-500 characters).")g"
    R"g(}},"required":["id","patch","reason"],"$defs":{"WildcardPatchArg":{"type":"object","properti)g"
    R"g(es":{"name":{"type":["string","null"]},"pattern":{"type":["string","null"]},"direction":{"an)g"
    R"g(yOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"t)g"
    R"g(ype":"null"}]},"protocol":{"type":["string","null"]},"local_ports":{"type":["string","null"])g"
    R"g(},"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null"]},"p)g"
    R"g(riority":{"type":["integer","null"],"format":"int32"},"enabled":{"type":["boolean","null"]},)g"
    R"g("description":{"type":["string","null"]}}},"Dir":{"type":"string","enum":["in","out"]},"Act")g"
    R"g(:{"type":"string","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-1)g"
    R"g(2/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}}]}})g";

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

// Every key in order, nulls for what the agent left out, `enabled` true unless it says
// otherwise, no key of a list's auth key ever, and the reason last.
TEST_F(Transcript, FilterListToolsSendTheirKeysInOrder) {
  struct Case {
    std::string tool;
    std::string arguments;  // none: the call carries no `arguments`
    std::string method;
    std::string params;
  };
  const std::vector<Case> cases = {
      {"list_filter_lists", R"({"id":"x","reason":"r"})", "lists.list", "{}"},
      {"list_filter_lists", "", "lists.list", "{}"},
      {"set_filter_list_enabled", R"({"reason":"r","enabled":true,"id":"spamhaus-drop-v4"})",
       "lists.set_enabled", R"({"id":"spamhaus-drop-v4","enabled":true,"reason":"r"})"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":false,"reason":"r"})", "lists.set_enabled",
       R"({"id":"a","enabled":false,"reason":"r"})"},
      {"update_filter_lists", R"({"reason":" r "})", "lists.update", R"({"id":null,"reason":"r"})"},
      {"update_filter_lists", R"({"id":"firehol-level1","reason":"r"})", "lists.update",
       R"({"id":"firehol-level1","reason":"r"})"},
      {"add_filter_list", R"({"reason":"r","kind":"ip","url":"https://e.org/l","name":"mine"})",
       "lists.add",
       R"({"name":"mine","url":"https://e.org/l","kind":"ip","interval_hours":null,)"
       R"("keep_days":null,"enabled":true,"reason":"r"})"},
      {"add_filter_list",
       R"({"name":" m ","url":"u","kind":{"hash":null},"interval_hours":0,"keep_days":5000,)"
       R"("enabled":false,"auth_key":"k","reason":"r"})",
       "lists.add",
       R"({"name":" m ","url":"u","kind":"hash","interval_hours":0,"keep_days":5000,)"
       R"("enabled":false,"reason":"r"})"},
      {"add_filter_list",
       R"({"name":"m","url":"u","kind":"ip","interval_hours":null,"enabled":null,"reason":"r"})",
       "lists.add",
       R"({"name":"m","url":"u","kind":"ip","interval_hours":null,"keep_days":null,)"
       R"("enabled":true,"reason":"r"})"},
      {"remove_filter_list", R"({"id":"own-1","reason":"r"})", "lists.remove",
       R"({"id":"own-1","reason":"r"})"},
      {"configure_filter_list",
       R"({"id":"own-1","reason":"r","auth_key":"k",)"
       R"("clear_auth_key":true})",
       "lists.configure", R"({"id":"own-1","interval_hours":null,"keep_days":null,"reason":"r"})"},
      {"configure_filter_list",
       R"({"id":"own-1","keep_days":30,"interval_hours":4294967295,)"
       R"("reason":"r"})",
       "lists.configure",
       R"({"id":"own-1","interval_hours":4294967295,"keep_days":30,"reason":"r"})"},
      {"set_list_exceptions", R"({"exceptions":[],"reason":"r"})", "lists.set_exceptions",
       R"({"exceptions":[],"reason":"r"})"},
      {"set_list_exceptions", R"({"exceptions":["10.0.0.1"," 10.0.0.0/8","a-b"],"reason":"r"})",
       "lists.set_exceptions", R"({"exceptions":["10.0.0.1"," 10.0.0.0/8","a-b"],"reason":"r"})"},
  };
  int id = 1;
  for (const auto& c : cases) {
    const std::size_t before = svc->calls().size();
    const std::string args = c.arguments.empty() ? "" : R"(,"arguments":)" + c.arguments;
    const std::string answer =
        one(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
            R"(,"method":"tools/call","params":{"name":")" + c.tool + "\"" + args + "}}");
    EXPECT_NE(answer.find(R"("isError":false)"), std::string::npos) << c.tool << answer;
    auto calls = svc->calls();
    ASSERT_EQ(calls.size(), before + 1) << c.tool << " " << c.arguments;
    EXPECT_EQ(calls.back().method, c.method);
    EXPECT_EQ(json::dump(calls.back().params), c.params) << c.tool << " " << c.arguments;
  }

  // Refused in reading (nothing sent), or by the reason rule (nothing sent either).
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"add_filter_list", "{}"},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"IP","reason":"r"})"},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","keep_days":-1,"reason":"r"})"},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","enabled":"yes","reason":"r"})"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":null,"reason":"r"})"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":1,"reason":"r"})"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":true})"},
      {"configure_filter_list", R"({"id":"a","interval_hours":5.0,"reason":"r"})"},
      {"update_filter_lists", "{}"},
      {"remove_filter_list", R"({"reason":"r"})"},
      {"set_list_exceptions", R"({"exceptions":null,"reason":"r"})"},
      {"set_list_exceptions", R"({"exceptions":[1],"reason":"r"})"},
  };
  const std::size_t sent = svc->calls().size();
  for (const auto& [tool, arguments] : refused) {
    std::string line = R"({"jsonrpc":"2.0","id":90,"method":"tools/call","params":{"name":")";
    line += tool;
    line += R"(","arguments":)";
    line += arguments;
    line += "}}";
    const std::string answer = one(line);
    EXPECT_NE(answer.find(R"(,"isError":true)"), std::string::npos) << tool << answer;
    EXPECT_NE(answer.find("failed to deserialize parameters: "), std::string::npos)
        << tool << answer;
  }
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":)"
                R"("add_filter_list","arguments":{}}})"),
            R"({"jsonrpc":"2.0","id":91,"result":{"content":[{"type":"text","text":"failed to )"
            R"(deserialize parameters: missing field `name`"}],"isError":true}})");
  const std::string blank =
      one(R"({"jsonrpc":"2.0","id":92,"method":"tools/call","params":{"name":)"
          R"("set_list_exceptions","arguments":{"exceptions":[],"reason":"   "}}})");
  EXPECT_NE(blank.find(R"(\"code\":\"E_INVALID_ARGUMENT\")"), std::string::npos) << blank;
  EXPECT_EQ(svc->calls().size(), sent);
  for (const auto& s : svc->seen()) EXPECT_EQ(s.line.find("auth_key"), std::string::npos) << s.line;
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
