#include "mcp/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "core/time/timestamp.hpp"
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
    R"g({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"ack_alerts","description":"Acknowledge o)g"
    R"g(ne alert (id) or all open alerts (all=true). Acknowledging a conflict lets kesp restore the )g"
    R"g(rule again. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"typ)g"
    R"g(e":["string","null"],"description":"Alert id (UUID); omit together with all=true to acknowle)g"
    R"g(dge every open alert."},"all":{"type":"boolean","default":false},"reason":{"type":"string",")g"
    R"g(description":"Why the alerts are acknowledged (1-500 characters)."}},"required":["reason"],")g"
    R"g($schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false)g"
    R"g(,"destructiveHint":false}},{"name":"add_filter_list","description":"Add an own filter list s)g"
    R"g(ource (https only). An enabled IP list blocks its addresses for all programs. Needs MCP writ)g"
    R"g(e access.","inputSchema":{"type":"object","properties":{"name":{"type":"string"},"url":{"typ)g"
    R"g(e":"string","description":"https:// address of the list."},"kind":{"$ref":"#/$defs/ListKindA)g"
    R"g(rg"},"interval_hours":{"type":["integer","null"],"format":"uint32","minimum":0,"description")g"
    R"g(:"Update interval in hours (1-720, default 24)."},"keep_days":{"type":["integer","null"],"fo)g"
    R"g(rmat":"uint32","minimum":0,"description":"Hash lists: keep hashes this many days after they )g"
    R"g(were last listed."},"enabled":{"type":["boolean","null"],"description":"Add the list enabled)g"
    R"g( (default true)."},"reason":{"type":"string","description":"Why the list is added (1-500 cha)g"
    R"g(racters)."}},"required":["name","url","kind","reason"],"$defs":{"ListKindArg":{"oneOf":[{"ty)g"
    R"g(pe":"string","const":"ip","description":"IP addresses, CIDR blocks, ranges."},{"type":"strin)g"
    R"g(g","const":"hash","description":"SHA-256 hashes of malicious files."}]}},"$schema":"https://)g"
    R"g(json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint")g"
    R"g(:true}},{"name":"check_filter_lists","description":"Which enabled filter lists contain an IP)g"
    R"g( address or a SHA-256, and whether the address is protected or excepted (i.e. not blocked).")g"
    R"g(,"inputSchema":{"type":"object","properties":{"address":{"type":["string","null"],"descripti)g"
    R"g(on":"IP address to look up."},"sha256":{"type":["string","null"],"description":"SHA-256 to l)g"
    R"g(ook up."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnl)g"
    R"g(yHint":true}},{"name":"cleanup_orphaned_rules","description":"Delete orphaned kesp rules (pr)g"
    R"g(ogram missing). Needs MCP write access.","inputSchema":{"type":"object","properties":{"reaso)g"
    R"g(n":{"type":"string","description":"Why the change is made (1-500 characters)."}},"required":)g"
    R"g(["reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnl)g"
    R"g(yHint":false,"destructiveHint":true}},{"name":"clear_monitor_history","description":"Delete )g"
    R"g(everything the network monitor recorded (traffic statistics, connection log, first sightings)g"
    R"g(). Needs MCP write access.","inputSchema":{"type":"object","properties":{"reason":{"type":"s)g"
    R"g(tring","description":"Why the change is made (1-500 characters)."}},"required":["reason"],"$)g"
    R"g(schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,)g"
    R"g("destructiveHint":true}},{"name":"configure_filter_list","description":"Change the update in)g"
    R"g(terval (hours, at least 1) or the retention of a hash list. Needs MCP write access.","inputS)g"
    R"g(chema":{"type":"object","properties":{"id":{"type":"string"},"interval_hours":{"type":["inte)g"
    R"g(ger","null"],"format":"uint32","minimum":0},"keep_days":{"type":["integer","null"],"format":)g"
    R"g("uint32","minimum":0},"reason":{"type":"string","description":"Why the change is made (1-500)g"
    R"g( characters)."}},"required":["id","reason"],"$schema":"https://json-schema.org/draft/2020-12)g"
    R"g(/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":false}},{"name":"create_rule)g"
    R"g(","description":"Create a firewall rule in the kesp group. Needs MCP write access.","inputSc)g"
    R"g(hema":{"type":"object","properties":{"spec":{"$ref":"#/$defs/RuleSpecArg"},"expires_in_secs")g"
    R"g(:{"type":["integer","null"],"format":"uint64","minimum":0,"description":"Temporary rule: rem)g"
    R"g(oved after this many seconds (60-604800)."},"until_restart":{"type":"boolean","description":)g"
    R"g("Temporary rule: removed after the next restart of the machine.","default":false},"reason":{)g"
    R"g("type":"string","description":"Why the change is made (1-500 characters); stored in the chan)g"
    R"g(ge log."}},"required":["spec","reason"],"$defs":{"RuleSpecArg":{"type":"object","properties")g"
    R"g(:{"name":{"type":"string","description":"Display name (1-100 characters); the firewall name )g"
    R"g(becomes `kesp: <name> [<id8>]`."},"program":{"type":["string","null"],"description":"Absolut)g"
    R"g(e program path; environment variables like %SystemRoot% are allowed."},"service":{"type":["s)g"
    R"g(tring","null"],"description":"Windows service short name."},"direction":{"$ref":"#/$defs/Dir)g"
    R"g("},"action":{"$ref":"#/$defs/Act"},"protocol":{"anyOf":[{"type":"string"},{"type":"integer",)g"
    R"g("minimum":0,"maximum":255},{"type":"null"}],"description":"any (default), tcp, udp, icmpv4, )g"
    R"g(icmpv6 or a protocol number 0-255."},"local_ports":{"type":["string","null"],"description":")g"
    R"g(e.g. `80,443,8000-8100` (tcp/udp only)."},"remote_ports":{"type":["string","null"]},"remote_)g"
    R"g(addresses":{"type":["string","null"],"description":"e.g. `10.0.0.0/8,192.168.1.10,LocalSubne)g"
    R"g(t`."},"enabled":{"type":["boolean","null"],"description":"Default true."},"description":{"ty)g"
    R"g(pe":["string","null"]}},"required":["name","direction","action"]},"Dir":{"type":"string","en)g"
    R"g(um":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json-)g"
    R"g(schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":fals)g"
    R"g(e}},{"name":"create_wildcard","description":"Create a wildcard rule; kesp creates one firewa)g"
    R"g(ll rule per matching program now and for programs that appear later. Needs MCP write access.)g"
    R"g(","inputSchema":{"type":"object","properties":{"spec":{"$ref":"#/$defs/WildcardSpecArg"},"co)g"
    R"g(nfirm_broad":{"type":"boolean","description":"Required for very broad patterns (base close t)g"
    R"g(o a drive root or a user profile).","default":false},"reason":{"type":"string","description")g"
    R"g(:"Why the change is made (1-500 characters)."}},"required":["spec","reason"],"$defs":{"Wildc)g"
    R"g(ardSpecArg":{"type":"object","properties":{"name":{"type":"string","description":"Unique nam)g"
    R"g(e (1-100 characters)."},"pattern":{"type":"string","description":"Absolute path pattern, e.g)g"
    R"g(. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"direction":{"anyOf":[{"$ref":"#/$defs/Dir")g"
    R"g(},{"type":"null"}],"description":"Default out."},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{)g"
    R"g("type":"null"}],"description":"Default allow."},"protocol":{"anyOf":[{"type":"string"},{"typ)g"
    R"g(e":"integer","minimum":0,"maximum":255},{"type":"null"}]},"local_ports":{"type":["string","n)g"
    R"g(ull"]},"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null")g"
    R"g(]},"priority":{"type":["integer","null"],"format":"int32","description":"Higher wins when se)g"
    R"g(veral wildcards match one program (default 0)."},"enabled":{"type":["boolean","null"]},"desc)g"
    R"g(ription":{"type":["string","null"]}},"required":["name","pattern"]},"Dir":{"type":"string",")g"
    R"g(enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://jso)g"
    R"g(n-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false}},{"name":"decide_no)g"
    R"g(tification","description":"Decide a notification: allow or block the program (permanent, 5m,)g"
    R"g( 1h or until_restart) or ignore it. Needs MCP write access.","inputSchema":{"type":"object",)g"
    R"g("properties":{"id":{"type":"string","description":"Notification id from list_notifications.")g"
    R"g(},"decision":{"$ref":"#/$defs/DecisionArg"},"duration":{"$ref":"#/$defs/DurationArg","descri)g"
    R"g(ption":"Lifetime of the created rule (default permanent).","default":"permanent"},"service":)g"
    R"g({"type":["string","null"],"description":"One of the notification's services; required if the)g"
    R"g( process hosts several."},"reason":{"type":"string","description":"Why the decision is made )g"
    R"g((1-500 characters)."}},"required":["id","decision","reason"],"$defs":{"DecisionArg":{"oneOf")g"
    R"g(:[{"type":"string","enum":["allow","block"]},{"type":"string","const":"ignore","description")g"
    R"g(:"No new notification for this program for 10 minutes."}]},"DurationArg":{"type":"string","e)g"
    R"g(num":["permanent","5m","1h","until_restart"]}},"$schema":"https://json-schema.org/draft/2020)g"
    R"g(-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":false}},{"name":"delete_r)g"
    R"g(ule","description":"Delete an kesp rule. Rules derived from a wildcard are removed by changi)g"
    R"g(ng the wildcard instead. Needs MCP write access.","inputSchema":{"type":"object","properties)g"
    R"g(":{"id":{"type":"string","description":"UUID (rule) or id/name (wildcard)."},"reason":{"type)g"
    R"g(":"string","description":"Why the change is made (1-500 characters)."}},"required":["id","re)g"
    R"g(ason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHin)g"
    R"g(t":false,"destructiveHint":true}},{"name":"delete_wildcard","description":"Delete a wildcard)g"
    R"g( rule and all rules derived from it. Needs MCP write access.","inputSchema":{"type":"object")g"
    R"g(,"properties":{"id":{"type":"string","description":"UUID (rule) or id/name (wildcard)."},"re)g"
    R"g(ason":{"type":"string","description":"Why the change is made (1-500 characters)."}},"require)g"
    R"g(d":["id","reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{)g"
    R"g("readOnlyHint":false,"destructiveHint":true}},{"name":"disallow_hash","description":"Remove )g"
    R"g(a hash exception: the program is blocked again if its hash is still listed. (Adding a hash e)g"
    R"g(xception is reserved to the user: kesp CLI or kesp-ui.) Needs MCP write access.","inputSchem)g"
    R"g(a":{"type":"object","properties":{"sha256":{"type":"string"},"reason":{"type":"string","desc)g"
    R"g(ription":"Why the change is made (1-500 characters)."}},"required":["sha256","reason"],"$sch)g"
    R"g(ema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"de)g"
    R"g(structiveHint":false}},{"name":"get_blocked_stats","description":"Statistics of blocked conn)g"
    R"g(ections over the last hours (default 7 days): total attempts, distinct programs, attempts pe)g"
    R"g(r hour (UTC buckets, oldest first), top programs and top remote addresses.","inputSchema":{")g"
    R"g(type":"object","properties":{"hours":{"type":["integer","null"],"format":"uint32","minimum":)g"
    R"g(0,"description":"Window in hours, 1-168 (default 168 = 7 days)."},"top":{"type":["integer",")g"
    R"g(null"],"format":"uint","minimum":0,"description":"Length of the top lists, 1-50 (default 10))g"
    R"g(."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint")g"
    R"g(:true}},{"name":"get_profile","description":"Filter profile: managed profile (null = not man)g"
    R"g(aged), whether it is applied, the current firewall policy per network profile and the saved )g"
    R"g(original state.","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHin)g"
    R"g(t":true}},{"name":"get_program_info","description":"What a program file says about itself: v)g"
    R"g(ersion resource (description, company, product, versions, original name, copyright), signatu)g"
    R"g(re (embedded, Windows catalog or none) and signer, PE header (architecture, GUI/console, bui)g"
    R"g(ld time), size, dates and SHA-256 (files up to 256 MB). Read locally with the rights of the )g"
    R"g(MCP server's user; needs no service.","inputSchema":{"type":"object","properties":{"path":{")g"
    R"g(type":"string","description":"Absolute path of the program file."}},"required":["path"],"$sc)g"
    R"g(hema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{)g"
    R"g("name":"get_rule","description":"Get one rule by id.","inputSchema":{"type":"object","proper)g"
    R"g(ties":{"id":{"type":"string","description":"Rule id: UUID for kesp rules, `foreign:<16 hex>`)g"
    R"g( for rules of other programs."}},"required":["id"],"$schema":"https://json-schema.org/draft/)g"
    R"g(2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"get_settings","description":")g"
    R"g(Current settings, including whether MCP write access is enabled.","inputSchema":{"type":"obj)g"
    R"g(ect","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"get_traffic_stats","desc)g"
    R"g(ription":"Network monitor: bytes received and sent and connections per program over the last)g"
    R"g( hours (default 24, up to 30 days), busiest first; buckets per hour (up to 48 hours) or day;)g"
    R"g( programs that used the network for the first time in the last 24 hours are marked new.","in)g"
    R"g(putSchema":{"type":"object","properties":{"hours":{"type":["integer","null"],"format":"uint3)g"
    R"g(2","minimum":0,"description":"Period in hours, 1-720 (default 24)."},"top":{"type":["integer)g"
    R"g(","null"],"format":"uint","minimum":0,"description":"Number of programs, 1-200 (default 50).)g"
    R"g("}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":)g"
    R"g(true}},{"name":"list_alerts","description":"Alerts: adopted or restored drift, conflicts, fa)g"
    R"g(ilures.","inputSchema":{"type":"object","properties":{"state":{"anyOf":[{"$ref":"#/$defs/Ale)g"
    R"g(rtState"},{"type":"null"}],"description":"open (default) or all."}},"$defs":{"AlertState":{")g"
    R"g(type":"string","enum":["open","all"]}},"$schema":"https://json-schema.org/draft/2020-12/sche)g"
    R"g(ma"},"annotations":{"readOnlyHint":true}},{"name":"list_audit","description":"Change log: wh)g"
    R"g(o changed what, when and why (kept 90 days).","inputSchema":{"type":"object","properties":{")g"
    R"g(since":{"type":["string","null"],"description":"RFC 3339 time (2026-11-01T00:00:00Z), a date)g"
    R"g( YYYY-MM-DD (from the start of that UTC day)\nor a period back from now (90s, 5m, 2h, 7d)."})g"
    R"g(,"until":{"type":["string","null"],"description":"The same forms as since; a date YYYY-MM-DD)g"
    R"g( reaches to the end of that UTC day."},"limit":{"type":["integer","null"],"format":"uint","m)g"
    R"g(inimum":0,"description":"Default 200, newest first."},"action":{"type":["string","null"],"de)g"
    R"g(scription":"e.g. rule.create, wildcard.update, write.denied."},"client_kind":{"type":["strin)g"
    R"g(g","null"],"description":"cli, mcp, gui, service or test."}},"$schema":"https://json-schema.)g"
    R"g(org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_blocked_connec)g"
    R"g(tions","description":"Recently blocked connections (Security log event 5157), newest first. )g"
    R"g(`available=false` means the audit policy is off.","inputSchema":{"type":"object","properties)g"
    R"g(":{"limit":{"type":["integer","null"],"format":"uint","minimum":0,"description":"Maximum ent)g"
    R"g(ries (default 100, newest first)."},"program":{"type":["string","null"],"description":"Subst)g"
    R"g(ring of the program path."},"since":{"type":["string","null"],"description":"Only attempts a)g"
    R"g(t or after this time: RFC 3339 (2026-11-01T00:00:00Z), a date YYYY-MM-DD\n(from the start of)g"
    R"g( that UTC day) or a period back from now (90s, 5m, 2h, 7d); the history\ncovers at least 7 d)g"
    R"g(ays."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHi)g"
    R"g(nt":true}},{"name":"list_connections","description":"Network monitor: the connection log, ne)g"
    R"g(west first. One entry per day, program, protocol, remote address and port (remote port for o)g"
    R"g(utbound, local port for inbound) with host name (from this machine's own DNS lookups), direc)g"
    R"g(tion, first and last time, bytes and connection count.","inputSchema":{"type":"object","prop)g"
    R"g(erties":{"since":{"type":["string","null"],"description":"Only entries active at or after th)g"
    R"g(is time: RFC 3339 (2026-11-01T00:00:00Z), a date\nYYYY-MM-DD (from the start of that UTC day)g"
    R"g() or a period back from now (90s, 5m, 2h, 7d);\ndefault the last 24 hours, at most 7 days ba)g"
    R"g(ck."},"program":{"type":["string","null"],"description":"Program name or part of its path."})g"
    R"g(,"text":{"type":["string","null"],"description":"Filter over program, address, host name and)g"
    R"g( port."},"internet_only":{"type":"boolean","description":"Hide loopback and the local networ)g"
    R"g(k (private ranges, link-local, multicast, broadcast).","default":false},"limit":{"type":["in)g"
    R"g(teger","null"],"format":"uint","minimum":0,"description":"1-5000 (default 500)."}},"$schema")g"
    R"g(:"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name)g"
    R"g(":"list_filter_lists","description":"Filter lists (Spamhaus DROP, FireHOL Level 1, abuse.ch )g"
    R"g(Feodo Tracker, MalwareBazaar, own sources): enabled, state, entries, rules, last update, nex)g"
    R"g(t update, last error; plus the exception list and the protected ranges.","inputSchema":{"typ)g"
    R"g(e":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_hash_matches)g"
    R"g(","description":"Programs blocked because their SHA-256 is on a malware hash list, the hash )g"
    R"g(exceptions, and how many files were checked.","inputSchema":{"type":"object","properties":{})g"
    R"g(},"annotations":{"readOnlyHint":true}},{"name":"list_notifications","description":"Open noti)g"
    R"g(fications: programs blocked in profile medium that have no rule (program, publisher, service)g"
    R"g(s, destination, attempts), and the notification exceptions (programs and folders that never )g"
    R"g(notify).","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true)g"
    R"g(}},{"name":"list_orphaned_rules","description":"Rules whose program file no longer exists.",)g"
    R"g("inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name")g"
    R"g(:"list_rule_reviews","description":"Rule guard: new or changed firewall rules of other progr)g"
    R"g(ams waiting for the user's review (id, rule, count, since), rules the guard disabled, truste)g"
    R"g(d groups. Only a human decides (kesp CLI or kesp-ui).","inputSchema":{"type":"object","prope)g"
    R"g(rties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_rules","description":"List Win)g"
    R"g(dows Firewall rules (kesp-managed and foreign) with filters and paging. Returns {total, item)g"
    R"g(s}.","inputSchema":{"type":"object","properties":{"owner":{"anyOf":[{"$ref":"#/$defs/OwnerAr)g"
    R"g(g"},{"type":"null"}],"description":"all (default), kesp or foreign."},"text":{"type":["strin)g"
    R"g(g","null"],"description":"Substring of name or description (case-insensitive)."},"program":{)g"
    R"g("type":["string","null"],"description":"Substring of the program path (case-insensitive)."},)g"
    R"g("direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#)g"
    R"g(/$defs/Act"},{"type":"null"}]},"enabled":{"type":["boolean","null"]},"wildcard_id":{"type":[)g"
    R"g("string","null"],"description":"Only rules derived from this wildcard id."},"origin":{"type")g"
    R"g(:["string","null"],"description":"Only rules of this origin: manual, wildcard, notification,)g"
    R"g( learning (allowed\nautomatically because the program is signed), filter_list, hash or profi)g"
    R"g(le."},"limit":{"type":["integer","null"],"format":"uint","minimum":0,"description":"Page siz)g"
    R"g(e (default 100)."},"offset":{"type":["integer","null"],"format":"uint","minimum":0}},"$defs")g"
    R"g(:{"OwnerArg":{"type":"string","enum":["all","kesp","foreign"]},"Dir":{"type":"string","enum")g"
    R"g(:["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json-sch)g"
    R"g(ema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_wildcards")g"
    R"g(,"description":"List wildcard program-path rules with the number of derived rules.","inputSc)g"
    R"g(hema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"previe)g"
    R"g(w_wildcard","description":"Show which existing programs a wildcard pattern matches, without )g"
    R"g(changing anything. Also reports whether the pattern counts as broad.","inputSchema":{"type":)g"
    R"g("object","properties":{"pattern":{"type":"string","description":"Absolute path pattern: `*` )g"
    R"g(within a segment, `**` across segments, `?` one character.\nMust end in `.exe` or `*`. Examp)g"
    R"g(le: `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"limit":{"type":["integer","null"],"forma)g"
    R"g(t":"uint","minimum":0,"description":"Maximum number of listed matches (default 200)."}},"req)g"
    R"g(uired":["pattern"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{)g"
    R"g("readOnlyHint":true}},{"name":"release_profile","description":"Restore the original firewall)g"
    R"g( state and stop managing the profile. Needs MCP write access.","inputSchema":{"type":"object)g"
    R"g(","properties":{"reason":{"type":"string","description":"Why the change is made (1-500 chara)g"
    R"g(cters)."}},"required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},")g"
    R"g(annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"remove_filter_list","de)g"
    R"g(scription":"Remove an own filter list source and its rules (built-in lists can only be disab)g"
    R"g(led). Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"st)g"
    R"g(ring","description":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"string","descrip)g"
    R"g(tion":"Why the change is made (1-500 characters)."}},"required":["id","reason"],"$schema":"h)g"
    R"g(ttps://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructi)g"
    R"g(veHint":true}},{"name":"set_filter_list_enabled","description":"Enable or disable a filter l)g"
    R"g(ist. Enabling downloads the list and writes block rules for all programs; only on the user's)g"
    R"g( request. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type")g"
    R"g(:"string","description":"List id from list_filter_lists, e.g. spamhaus-drop-v4."},"enabled":)g"
    R"g({"type":"boolean"},"reason":{"type":"string","description":"Why the change is made (1-500 ch)g"
    R"g(aracters)."}},"required":["id","enabled","reason"],"$schema":"https://json-schema.org/draft/)g"
    R"g(2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"set_l)g"
    R"g(ist_exceptions","description":"Replace the exception list: addresses, CIDR blocks or ranges )g"
    R"g(that filter lists never block. Needs MCP write access.","inputSchema":{"type":"object","prop)g"
    R"g(erties":{"exceptions":{"type":"array","items":{"type":"string"},"description":"The complete )g"
    R"g(new exception list: addresses, CIDR blocks or ranges a-b."},"reason":{"type":"string","descr)g"
    R"g(iption":"Why the change is made (1-500 characters)."}},"required":["exceptions","reason"],"$)g"
    R"g(schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,)g"
    R"g("destructiveHint":true}},{"name":"set_monitor","description":"Turn the network monitor on or)g"
    R"g( off. Off stops recording; the history stays until it expires. Needs MCP write access.","inp)g"
    R"g(utSchema":{"type":"object","properties":{"enabled":{"type":"boolean"},"reason":{"type":"stri)g"
    R"g(ng","description":"Why the change is made (1-500 characters)."}},"required":["enabled","reas)g"
    R"g(on"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint")g"
    R"g(:false,"destructiveHint":false}},{"name":"set_notification_exceptions","description":"Replac)g"
    R"g(e the notification exceptions: programs and folders (wildcard syntax) that never open a noti)g"
    R"g(fication and are never learned. They stay blocked; nothing is allowed. Needs MCP write acces)g"
    R"g(s.","inputSchema":{"type":"object","properties":{"exceptions":{"type":"array","items":{"type)g"
    R"g(":"string"},"description":"The complete new list: program paths or wildcard patterns such as)g"
    R"g( C:\\Games\\** (at most\n100). Read the current list with list_notifications first."},"reaso)g"
    R"g(n":{"type":"string","description":"Why the change is made (1-500 characters)."}},"required":)g"
    R"g(["exceptions","reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotatio)g"
    R"g(ns":{"readOnlyHint":false,"destructiveHint":false}},{"name":"set_notifications","description)g"
    R"g(":"Turn notifications about blocked programs on or off. Needs MCP write access.","inputSchem)g"
    R"g(a":{"type":"object","properties":{"enabled":{"type":"boolean"},"reason":{"type":"string","de)g"
    R"g(scription":"Why the change is made (1-500 characters)."}},"required":["enabled","reason"],"$)g"
    R"g(schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,)g"
    R"g("destructiveHint":false}},{"name":"set_profile","description":"Switch the filter profile (hi)g"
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
    R"g(annotations":{"readOnlyHint":true}},{"name":"update_filter_lists","description":"Download on)g"
    R"g(e or all enabled filter lists now (the service also updates them automatically, default ever)g"
    R"g(y 24 hours). Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"ty)g"
    R"g(pe":["string","null"],"description":"One list; all enabled lists if absent."},"reason":{"typ)g"
    R"g(e":"string","description":"Why the update is requested (1-500 characters)."}},"required":["r)g"
    R"g(eason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHi)g"
    R"g(nt":false,"destructiveHint":false}},{"name":"update_rule","description":"Change fields of an)g"
    R"g( kesp rule (foreign rules are read-only). Needs MCP write access.","inputSchema":{"type":"ob)g"
    R"g(ject","properties":{"id":{"type":"string","description":"UUID of an kesp rule (foreign rules)g"
    R"g( cannot be changed)."},"patch":{"$ref":"#/$defs/RulePatchArg"},"expected_revision":{"type":[)g"
    R"g("integer","null"],"format":"uint64","minimum":0,"description":"Revision from get_rule; the u)g"
    R"g(pdate fails with E_CONFLICT if it changed meanwhile."},"reason":{"type":"string","descriptio)g"
    R"g(n":"Why the change is made (1-500 characters)."}},"required":["id","patch","reason"],"$defs")g"
    R"g(:{"RulePatchArg":{"type":"object","properties":{"name":{"type":["string","null"]},"program":)g"
    R"g({"type":["string","null"]},"service":{"type":["string","null"]},"direction":{"anyOf":[{"$ref)g"
    R"g(":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"})g"
    R"g(]},"protocol":{"anyOf":[{"type":"string"},{"type":"integer","minimum":0,"maximum":255},{"typ)g"
    R"g(e":"null"}]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["string","null)g"
    R"g("]},"remote_addresses":{"type":["string","null"]},"enabled":{"type":["boolean","null"]},"des)g"
    R"g(cription":{"type":["string","null"]}}},"Dir":{"type":"string","enum":["in","out"]},"Act":{"t)g"
    R"g(ype":"string","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/sc)g"
    R"g(hema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"update_wildcard)g"
    R"g(","description":"Change a wildcard rule; its derived rules are updated. Needs MCP write acce)g"
    R"g(ss.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"Wildc)g"
    R"g(ard id or name."},"patch":{"$ref":"#/$defs/WildcardPatchArg"},"expected_revision":{"type":[")g"
    R"g(integer","null"],"format":"uint64","minimum":0},"confirm_broad":{"type":"boolean","default":)g"
    R"g(false},"reason":{"type":"string","description":"Why the change is made (1-500 characters)."})g"
    R"g(},"required":["id","patch","reason"],"$defs":{"WildcardPatchArg":{"type":"object","propertie)g"
    R"g(s":{"name":{"type":["string","null"]},"pattern":{"type":["string","null"]},"direction":{"any)g"
    R"g(Of":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"ty)g"
    R"g(pe":"null"}]},"protocol":{"anyOf":[{"type":"string"},{"type":"integer","minimum":0,"maximum")g"
    R"g(:255},{"type":"null"}]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["st)g"
    R"g(ring","null"]},"remote_addresses":{"type":["string","null"]},"priority":{"type":["integer",")g"
    R"g(null"],"format":"int32"},"enabled":{"type":["boolean","null"]},"description":{"type":["strin)g"
    R"g(g","null"]}}},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["al)g"
    R"g(low","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"re)g"
    R"g(adOnlyHint":false,"destructiveHint":true}}]}})g";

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

  // A tools/call line; empty arguments: the call carries none.
  static std::string call_line(std::string_view tool, std::string_view arguments, int id = 90) {
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + "\"";
    if (!arguments.empty()) line.append(R"(,"arguments":)").append(arguments);
    return line + "}}";
  }

  struct Sent {
    std::string tool;
    std::string arguments;  // none: the call carries no `arguments`
    std::string method;
    std::string params;
  };

  // Each call reaches the service once, with these params, and the default answer comes back.
  void expect_sent(const std::vector<Sent>& cases) {
    int id = 1;
    for (const auto& c : cases) {
      const std::size_t before = svc->calls().size();
      const std::string answer = one(call_line(c.tool, c.arguments, id++));
      EXPECT_NE(answer.find(R"("structuredContent":{"ok":true,"method":")" + c.method + "\"}"),
                std::string::npos)
          << c.tool << answer;
      auto calls = svc->calls();
      ASSERT_EQ(calls.size(), before + 1) << c.tool << " " << c.arguments;
      EXPECT_EQ(calls.back().method, c.method);
      EXPECT_EQ(json::dump(calls.back().params), c.params) << c.tool << " " << c.arguments;
    }
  }

  // The agent sees the reader's text alone.
  void expect_refused_in_reading(std::string_view tool, std::string_view arguments,
                                 std::string_view message) {
    EXPECT_EQ(one(call_line(tool, arguments)),
              R"({"jsonrpc":"2.0","id":90,"result":{"content":[{"type":"text","text":"failed to )"
              R"(deserialize parameters: )" +
                  std::string(message) + R"("}],"isError":true}})")
        << tool << " " << arguments;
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

// The program tool reads in this process: it judges the path itself and never calls the service.
TEST_F(Transcript, ProgramInfoChecksThePathAndReadsLocally) {
  send({initialize_request("2025-06-18")});
  const auto result_of = [this](std::string_view arguments) {
    auto reply = json::parse(one(call_line("get_program_info", arguments)));
    EXPECT_TRUE(reply) << arguments;
    return reply ? (*reply)["result"] : json::Value();
  };
  const std::pair<const char*, const char*> refused[] = {
      {R"({"path":"t.exe"})", "path must be absolute"},
      {R"({"path":"C:t.exe"})", "path must be absolute"},
      {R"({"path":"\\t.exe"})", "path must be absolute"},
      {R"({"path":" C:\\t.exe"})", "path must be absolute"},
      {R"({"path":""})", "path must be absolute"},
      {R"({"path":"\\\\server\\share\\t.exe"})", "path must be a local file path"},
      {R"({"path":"//server/share/t.exe"})", "path must be a local file path"},
      {R"({"path":"\\\\?\\UNC\\server\\share\\t.exe"})", "path must be a local file path"},
      {R"({"path":"\\\\.\\pipe\\kesp"})", "path must be a local file path"},
      {R"({"path":"\\\\?\\GLOBALROOT\\Device\\Null"})", "path must be a local file path"},
  };
  for (const auto& [arguments, message] : refused) {
    const json::Value r = result_of(arguments);
    EXPECT_EQ(r["isError"], true) << arguments;
    EXPECT_EQ(json::dump(r["structuredContent"]), R"({"code":"E_INVALID_ARGUMENT","message":")" +
                                                      std::string(message) +
                                                      R"(","details":{"field":"path"}})")
        << arguments;
  }
  EXPECT_EQ(json::dump(result_of("{}")),
            R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing )"
            R"(field `path`"}],"isError":true})");
  EXPECT_EQ(json::dump(result_of(R"({"path":5})")["content"][0]["text"]),
            R"("failed to deserialize parameters: invalid type: integer `5`, expected a string")");

  for (const char* path :
       {"C:\\kesp-none\\t.exe", "c:/kesp-none/t.exe", "\\\\?\\C:\\kesp-none\\t.exe"}) {
    const json::Value r = result_of(json::dump(json::Value{{"path", path}}));
    EXPECT_EQ(r["isError"], false) << path;
    EXPECT_EQ(json::dump(r["structuredContent"]),
              json::dump(json::Value{
                  {"path", path}, {"exists", false}, {"signature", {{"status", "none"}}}}));
    EXPECT_EQ(r["content"][0]["text"], json::dump(r["structuredContent"]));
  }
#if !defined(_WIN32)
  // Here "/…" is a local path too.
  EXPECT_EQ(result_of(R"({"path":"/kesp-none/t.exe"})")["structuredContent"]["exists"], false);
  const json::Value self = result_of(R"({"path":"/proc/self/exe"})")["structuredContent"];
  EXPECT_EQ(self["exists"], true);
  EXPECT_EQ(self["sha256"].get<std::string>().size(), 64u);
#endif
  EXPECT_TRUE(svc->calls().empty());  // not even a hello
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
       R"({"id":"w","patch":{"enabled":true},"reason":"r"}}})",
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
            R"({"id":"w","patch":{"enabled":true},"expected_revision":null,"confirm_broad":false,)"
            R"("reason":"r"})");
  EXPECT_EQ(json::dump(calls[2].params),
            R"({"spec":{"name":"w","pattern":"C:\\x\\*"},"confirm_broad":false,"reason":"r"})");
  EXPECT_EQ(calls[3].method, "rules.cleanup_orphans");
  EXPECT_EQ(json::dump(calls[3].params), R"({"reason":"r"})");
  EXPECT_EQ(json::dump(calls[4].params),
            R"({"id":"u","patch":{"enabled":false},"expected_revision":3,"reason":"r"})");
}

// The service's refusal names its wire field; a tool's caller confirms by the tool's argument.
TEST_F(Transcript, ABroadPatternRefusalNamesTheToolsArgument) {
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    const std::string method = req["method"].get<std::string>();
    if (method != "wildcards.create" && method != "wildcards.update")
      return FakeService::default_reply(req);
    return FakeService::error(req, "E_BROAD_PATTERN_UNCONFIRMED",
                              "pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); confirm "
                              "with confirm_broad=true",
                              json::Value{{"base", "C:\\"}});
  });
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"create_wildcard", R"({"spec":{"name":"w","pattern":"C:\\**\\*.exe"},"reason":"r"})"},
           {"update_wildcard", R"({"id":"w","patch":{"pattern":"C:\\**\\*.exe"},"reason":"r"})"}}) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& content = (*reply)["result"]["structuredContent"];
    EXPECT_EQ((*reply)["result"]["isError"], true) << tool;
    EXPECT_EQ(content["code"], "E_BROAD_PATTERN_UNCONFIRMED") << tool;
    EXPECT_EQ(content["message"],
              "pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); confirm with the argument "
              "confirm_broad: true")
        << tool;
    EXPECT_EQ(json::dump(content["details"]), R"({"base":"C:\\"})") << tool;
    // The text item says the same as the structured content.
    EXPECT_EQ((*reply)["result"]["content"][0]["text"], json::dump(content)) << tool;
  }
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
  const std::vector<Sent> cases = {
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
       R"("clear_auth_key":true,"keep_days":7})",
       "lists.configure", R"({"id":"own-1","interval_hours":null,"keep_days":7,"reason":"r"})"},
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
  expect_sent(cases);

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
    const std::string answer = one(call_line(tool, arguments));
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

// The check sends only what the agent gave; the hash listing nothing; the withdrawal the hash as
// received and the reason last. No tool adds a hash exception.
TEST_F(Transcript, CheckAndHashToolsSendTheirKeys) {
  const std::string upper(64, 'A');
  const std::vector<Sent> cases = {
      {"check_filter_lists", "", "lists.check", "{}"},
      {"check_filter_lists", "{}", "lists.check", "{}"},
      {"check_filter_lists", R"({"address":null,"sha256":null,"reason":"r"})", "lists.check", "{}"},
      {"check_filter_lists", R"({"sha256":")" + upper + R"("})", "lists.check",
       R"({"sha256":")" + upper + R"("})"},
      {"check_filter_lists", R"({"sha256":"x","address":" 10.1.2.3 "})", "lists.check",
       R"({"address":" 10.1.2.3 ","sha256":"x"})"},
      {"list_hash_matches", R"({"sha256":"x"})", "hashes.list", "{}"},
      {"list_hash_matches", "", "hashes.list", "{}"},
      {"disallow_hash", R"({"reason":" r ","sha256":" )" + upper + R"("})", "hashes.disallow",
       R"({"sha256":" )" + upper + R"(","reason":"r"})"},
      {"disallow_hash", R"({"sha256":"","reason":"r","extra":true})", "hashes.disallow",
       R"({"sha256":"","reason":"r"})"},
  };
  expect_sent(cases);

  const std::size_t sent = svc->calls().size();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"check_filter_lists", R"({"address":5})"},
      {"check_filter_lists", R"({"sha256":["a"]})"},
      {"disallow_hash", R"({"reason":"r"})"},
      {"disallow_hash", R"({"sha256":"a"})"},
      {"disallow_hash", R"({"sha256":null,"reason":"r"})"},
  };
  for (const auto& [tool, arguments] : refused) {
    const std::string answer = one(call_line(tool, arguments));
    EXPECT_NE(answer.find(R"(,"isError":true)"), std::string::npos) << tool << answer;
    EXPECT_NE(answer.find("failed to deserialize parameters: "), std::string::npos)
        << tool << answer;
  }
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":)"
                R"("disallow_hash","arguments":{"reason":"r"}}})"),
            R"({"jsonrpc":"2.0","id":91,"result":{"content":[{"type":"text","text":"failed to )"
            R"(deserialize parameters: missing field `sha256`"}],"isError":true}})");
  const std::string blank =
      one(R"({"jsonrpc":"2.0","id":92,"method":"tools/call","params":{"name":)"
          R"("disallow_hash","arguments":{"sha256":"a","reason":"  "}}})");
  EXPECT_NE(blank.find(R"(\"code\":\"E_INVALID_ARGUMENT\")"), std::string::npos) << blank;
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":93,"method":"tools/call","params":{"name":)"
                R"("allow_hash","arguments":{"sha256":"a","reason":"r"}}})"),
            R"({"jsonrpc":"2.0","id":93,"error":{"code":-32602,"message":"tool not found"}})");
  EXPECT_EQ(svc->calls().size(), sent);
}

// The monitor and blocked-history tools forward what the agent gave, in record order (times in
// the one form the service reads); ranges and defaults are the service's. The switch and the
// clear go through the reason rule.
TEST_F(Transcript, MonitorToolsSendTheirKeysUnchanged) {
  const std::vector<Sent> cases = {
      {"list_blocked_connections", "", "blocked.list", "{}"},
      {"list_blocked_connections",
       R"({"since":"2026-11-01T00:00:00Z","program":"web","limit":0,"reason":"r"})", "blocked.list",
       R"({"limit":0,"program":"web","since":"2026-11-01T00:00:00Z"})"},
      {"list_blocked_connections", R"({"since":"2026-11-01","limit":null})", "blocked.list",
       R"({"since":"2026-11-01T00:00:00Z"})"},
      {"get_blocked_stats", "{}", "blocked.stats", "{}"},
      {"get_blocked_stats", R"({"hours":0})", "blocked.stats", R"({"hours":0})"},
      {"get_blocked_stats", R"({"top":0,"hours":999})", "blocked.stats",
       R"({"hours":999,"top":0})"},
      {"get_traffic_stats", "", "traffic.stats", "{}"},
      {"get_traffic_stats", R"({"top":7})", "traffic.stats", R"({"top":7})"},
      {"get_traffic_stats", R"({"hours":1000,"top":null})", "traffic.stats", R"({"hours":1000})"},
      {"list_connections", "", "connections.list", R"({"internet_only":false})"},
      {"list_connections", "{}", "connections.list", R"({"internet_only":false})"},
      {"list_connections", R"({"limit":20,"internet_only":true})", "connections.list",
       R"({"internet_only":true,"limit":20})"},
      {"list_connections",
       R"({"text":"443","since":"2026-11-01T10:00:00.5Z","program":null,"limit":99999})",
       "connections.list",
       R"({"since":"2026-11-01T10:00:00.500Z","text":"443","internet_only":false,"limit":99999})"},
      {"set_monitor", R"({"reason":" off for the backup ","enabled":false})",
       "settings.set_monitor", R"({"enabled":false,"reason":"off for the backup"})"},
      {"set_monitor", R"({"enabled":true,"reason":"r","extra":[1]})", "settings.set_monitor",
       R"({"enabled":true,"reason":"r"})"},
      {"clear_monitor_history", R"({"enabled":true,"reason":" \tfresh start "})", "monitor.clear",
       R"({"reason":"fresh start"})"},
  };
  expect_sent(cases);

  // Refused in reading: the agent sees the reader's text alone and nothing is sent.
  const std::size_t sent = svc->calls().size();
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"set_monitor", R"({"enabled":true})", "missing field `reason`"},
      {"set_monitor", R"({"reason":"r"})", "missing field `enabled`"},
      {"set_monitor", "", "missing field `enabled`"},
      {"set_monitor", R"({"enabled":null,"reason":"r"})", "invalid type: null, expected a boolean"},
      {"set_monitor", R"({"enabled":"on","reason":"r"})",
       R"(invalid type: string \"on\", expected a boolean)"},
      {"clear_monitor_history", "{}", "missing field `reason`"},
      {"clear_monitor_history", R"({"reason":5})", "invalid type: integer `5`, expected a string"},
      {"list_connections", R"({"internet_only":null})", "invalid type: null, expected a boolean"},
      {"list_connections", R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {"get_traffic_stats", R"({"hours":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {"get_traffic_stats", R"({"top":-1})", "invalid value: integer `-1`, expected usize"},
      {"get_traffic_stats", R"({"top":2.5})", "invalid type: floating point `2.5`, expected usize"},
      {"get_blocked_stats", R"({"hours":"24"})", R"(invalid type: string \"24\", expected u32)"},
      {"list_blocked_connections", R"({"program":["a"]})",
       "invalid type: sequence, expected a string"},
  };
  for (const auto& [tool, arguments, message] : refused) {
    expect_refused_in_reading(tool, arguments, message);
  }
  // Refused by the reason rule: nothing is sent either.
  for (std::string_view line :
       {R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":"set_monitor",)"
        R"("arguments":{"enabled":false,"reason":"   "}}})",
        R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":)"
        R"("clear_monitor_history","arguments":{"reason":" \t "}}})"}) {
    const std::string answer = one(line);
    EXPECT_NE(answer.find(R"("structuredContent":{"code":"E_INVALID_ARGUMENT","message":"reason )"
                          R"(must be 1-500 characters and explain why the change is made",)"
                          R"("details":{"field":"reason"}},"isError":true)"),
              std::string::npos)
        << answer;
  }
  EXPECT_EQ(svc->calls().size(), sent);

  // The service's refusal comes back as it was given.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "settings.set_monitor")
      return FakeService::error(req, "E_READ_ONLY", "MCP write access is off",
                                json::parse(R"({"hint":"kesp mcp write on"})").value());
    return FakeService::default_reply(req);
  });
  EXPECT_NE(one(R"({"jsonrpc":"2.0","id":92,"method":"tools/call","params":{"name":)"
                R"("set_monitor","arguments":{"enabled":true,"reason":"r"}}})")
                .find(R"("structuredContent":{"code":"E_READ_ONLY","message":"MCP write access )"
                      R"(is off","details":{"hint":"kesp mcp write on"}},"isError":true)"),
            std::string::npos);
}

// The alert, audit, settings and notification tools forward what the agent gave: listings in
// record order without what was left out, writes with every key and the trimmed reason last.
TEST_F(Transcript, AlertAuditSettingsAndNotificationToolsSendTheirKeys) {
  std::string many = R"({"reason":"r","exceptions":[)";
  std::string many_sent = R"({"exceptions":[)";
  for (int i = 0; i < 101; ++i) {
    const std::string entry = core::text::format(R"({}"C:\\App{}\\*.exe")", i == 0 ? "" : ",", i);
    many += entry;
    many_sent += entry;
  }
  many += "]}";
  many_sent += R"(],"reason":"r"})";
  const std::vector<Sent> cases = {
      {"list_alerts", "", "alerts.list", "{}"},
      {"list_alerts", "{}", "alerts.list", "{}"},
      {"list_alerts", R"({"state":null})", "alerts.list", "{}"},
      {"list_alerts", R"({"state":"all"})", "alerts.list", R"({"state":"all"})"},
      {"list_alerts", R"({"state":{"open":null},"reason":"r"})", "alerts.list",
       R"({"state":"open"})"},
      {"ack_alerts", R"({"reason":" r "})", "alerts.ack",
       R"({"id":null,"all":false,"reason":"r"})"},
      {"ack_alerts", R"({"all":true,"reason":"  all of them\t"})", "alerts.ack",
       R"({"id":null,"all":true,"reason":"all of them"})"},
      {"ack_alerts", R"({"reason":"r","id":"0f8fad5b-d9cb-469f-a165-70867728950e"})", "alerts.ack",
       R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","all":false,"reason":"r"})"},
      {"ack_alerts",
       R"({"reason":"r","all":true,"id":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"})",
       "alerts.ack",
       R"({"id":"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e","all":true,"reason":"r"})"},
      {"ack_alerts", R"({"id":null,"reason":"r"})", "alerts.ack",
       R"({"id":null,"all":false,"reason":"r"})"},
      {"list_audit", "", "audit.list", "{}"},
      {"list_audit", R"({"bogus":1})", "audit.list", "{}"},
      {"list_audit", R"({"client_kind":"mcp","since":"2026-11-01T00:00:00Z"})", "audit.list",
       R"({"since":"2026-11-01T00:00:00Z","client_kind":"mcp"})"},
      {"list_audit",
       R"({"limit":0,"action":"write.denied","until":"2026-11-01","client_kind":"x"})",
       "audit.list",
       R"({"until":"2026-11-01T23:59:59.999999999Z","limit":0,"action":"write.denied",)"
       R"("client_kind":"x"})"},
      {"get_settings", "", "settings.get", "{}"},
      {"get_settings", R"({"anything":[1],"reason":"r"})", "settings.get", "{}"},
      {"list_notifications", "", "notifications.list", "{}"},
      {"list_notifications", R"({"id":"n1"})", "notifications.list", "{}"},
      {"decide_notification",
       R"({"reason":"r","decision":"block","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "notifications.decide",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"block","duration":"permanent",)"
       R"("service":null,"reason":"r"})"},
      {"decide_notification",
       R"({"service":"Dnscache","duration":"until_restart","decision":"allow",)"
       R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","reason":" r ","minutes":5})",
       "notifications.decide",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","duration":"until_restart",)"
       R"("service":"Dnscache","reason":"r"})"},
      {"decide_notification",
       R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","decision":"ignore","duration":"5m",)"
       R"("service":null,"reason":"r"})",
       "notifications.decide",
       R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","decision":"ignore","duration":"5m",)"
       R"("service":null,"reason":"r"})"},
      {"decide_notification",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":{"allow":null},"duration":{"1h":null},)"
       R"("service":"dnscache","reason":"r"})",
       "notifications.decide",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","duration":"1h","service":"dnscache",)"
       R"("reason":"r"})"},
      {"set_notifications", R"({"enabled":true,"reason":" r "})", "settings.set_notifications",
       R"({"enabled":true,"reason":"r"})"},
      {"set_notifications", R"({"reason":"r","enabled":false,"exceptions":[]})",
       "settings.set_notifications", R"({"enabled":false,"reason":"r"})"},
      {"set_notification_exceptions", R"({"exceptions":[],"reason":"r"})",
       "notifications.set_exceptions", R"({"exceptions":[],"reason":"r"})"},
      {"set_notification_exceptions",
       R"({"reason":" r","exceptions":["C:\\Games\\**"," c:\\x.exe","C:\\[x]\\*"],"enabled":true})",
       "notifications.set_exceptions",
       R"({"exceptions":["C:\\Games\\**"," c:\\x.exe","C:\\[x]\\*"],"reason":"r"})"},
      {"set_notification_exceptions", many, "notifications.set_exceptions", many_sent},
  };
  expect_sent(cases);

  const std::size_t sent = svc->calls().size();
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"list_alerts", R"({"state":"acknowledged"})",
       "unknown variant `acknowledged`, expected `open` or `all`"},
      {"list_audit", R"({"limit":-1})", "invalid value: integer `-1`, expected usize"},
      {"ack_alerts", R"({"all":true})", "missing field `reason`"},
      {"ack_alerts", "", "missing field `reason`"},
      {"ack_alerts", R"({"all":null,"reason":"r"})", "invalid type: null, expected a boolean"},
      {"decide_notification", R"({"decision":"allow","reason":"r"})", "missing field `id`"},
      {"decide_notification", R"({"id":"n","decision":"allow","duration":null,"reason":"r"})",
       "invalid type: null, expected string or map"},
      {"decide_notification", R"({"id":"n","decision":"allow","duration":"5M","reason":"r"})",
       "unknown variant `5M`, expected one of `permanent`, `5m`, `1h`, `until_restart`"},
      {"decide_notification", R"({"id":"n","decision":"allow"})", "missing field `reason`"},
      {"set_notifications", R"({"enabled":true})", "missing field `reason`"},
      {"set_notifications", "", "missing field `enabled`"},
      {"set_notification_exceptions", R"({"exceptions":[1],"reason":"r"})",
       "invalid type: integer `1`, expected a string"},
      {"set_notification_exceptions", R"({"reason":"r"})", "missing field `exceptions`"},
  };
  for (const auto& [tool, arguments, message] : refused)
    expect_refused_in_reading(tool, arguments, message);
  // The reason rule, before the service.
  const std::string long_reason(501, 'x');
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"ack_alerts", R"({"all":true,"reason":"  "})"},
           {"decide_notification",
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"block","reason":"\t"})"},
           {"set_notifications", R"({"enabled":false,"reason":")" + long_reason + "\"}"},
           {"set_notification_exceptions", R"({"exceptions":[],"reason":" "})"},
       }) {
    const std::string answer = one(call_line(tool, arguments));
    EXPECT_NE(answer.find(R"("structuredContent":{"code":"E_INVALID_ARGUMENT","message":"reason )"
                          R"(must be 1-500 characters and explain why the change is made",)"
                          R"("details":{"field":"reason"}},"isError":true)"),
              std::string::npos)
        << tool << answer;
  }
  EXPECT_EQ(svc->calls().size(), sent);

  // The service's refusals of MCP access come back as given.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "notifications.decide")
      return FakeService::error(req, "E_READ_ONLY", "MCP write access is off",
                                json::parse(R"({"hint":"kesp mcp write on"})").value());
    if (req["method"] == "notifications.list")
      return FakeService::error(req, "E_MCP_OFF", "MCP access is turned off");
    return FakeService::default_reply(req);
  });
  EXPECT_NE(
      one(call_line(
              "decide_notification",
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","reason":"r"})"))
          .find(R"("structuredContent":{"code":"E_READ_ONLY","message":"MCP write access )"
                R"(is off","details":{"hint":"kesp mcp write on"}},"isError":true)"),
      std::string::npos);
  EXPECT_NE(one(call_line("list_notifications", ""))
                .find(R"("structuredContent":{"code":"E_MCP_OFF","message":"MCP access is )"
                      R"(turned off","details":null},"isError":true)"),
            std::string::npos);
}

// The ids that the service reads as UUIDs: a text that cannot be one is refused here with what it
// names and the tool that lists the ids, not with the service's parser's words. Ids that may be
// names or other forms (rules, wildcards, lists) are the service's to judge.
TEST_F(Transcript, IdsThatCannotBeUuidsAreRefusedByWhatTheyName) {
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refused = {
      {"ack_alerts", R"({"id":"nope","reason":"r"})", "id",
       "'nope' is not an alert id (the ids are UUIDs, as 'list_alerts' lists them)"},
      {"ack_alerts", R"({"id":"","all":true,"reason":"r"})", "id",
       "'' is not an alert id (the ids are UUIDs, as 'list_alerts' lists them)"},
      {"ack_alerts", R"({"id":"a1\u001b[2J","reason":" "})", "id",
       "'a1\\u{1b}[2J' is not an alert id (the ids are UUIDs, as 'list_alerts' lists them)"},
      {"decide_notification", R"({"id":"n1","decision":"allow","reason":"r"})", "id",
       "'n1' is not a notification id (the ids are UUIDs, as 'list_notifications' lists them)"},
      {"decide_notification",
       R"({"id":" 67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","reason":"r"})", "id",
       "' 67e55044-10b1-426f-9247-bb680e5fe0c8' is not a notification id (the ids are UUIDs, as "
       "'list_notifications' lists them)"},
      {"list_rules", R"({"wildcard_id":"*.exe"})", "wildcard_id",
       "'*.exe' is not a wildcard id (the ids are UUIDs, as 'list_wildcards' lists them)"},
      {"list_rules", R"({"owner":"kesp","wildcard_id":"Browsers"})", "wildcard_id",
       "'Browsers' is not a wildcard id (the ids are UUIDs, as 'list_wildcards' lists them)"},
  };
  for (const auto& [tool, arguments, field, message] : refused) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& result = (*reply)["result"];
    EXPECT_EQ(result["isError"], true) << tool << arguments;
    EXPECT_EQ(
        json::dump(result["structuredContent"]),
        json::dump(json::Value{
            {"code", "E_INVALID_ARGUMENT"}, {"message", message}, {"details", {{"field", field}}}}))
        << tool << arguments;
  }
  EXPECT_TRUE(svc->calls().empty());

  const std::vector<Sent> sent = {
      {"list_rules", R"({"wildcard_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", "rules.list",
       R"({"wildcard_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})"},
      {"get_rule", R"({"id":"nope"})", "rules.get", R"({"id":"nope"})"},
      {"delete_wildcard", R"({"id":"Browsers","reason":"r"})", "wildcards.delete",
       R"({"id":"Browsers","reason":"r"})"},
      {"set_filter_list_enabled", R"({"id":"spamhaus-drop-v4","enabled":true,"reason":"r"})",
       "lists.set_enabled", R"({"id":"spamhaus-drop-v4","enabled":true,"reason":"r"})"},
  };
  expect_sent(sent);
}

// The 8 digits in the bracket of a kesp rule's firewall name, "kesp: web [85c02b81]", stand for
// the one kesp rule whose id begins with them, found as the command line finds it; none or
// several are refused with where the full id is. The service knows rules by full ids only.
TEST_F(Transcript, ShortRuleIdsAreLookedUpAmongKespsRules) {
  const std::string full = "85c02b81-0000-4000-8000-000000000001";
  std::string items;
  svc->set_handler([&items](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] != "rules.list") return FakeService::default_reply(req);
    const auto count = std::count(items.begin(), items.end(), '{');
    return FakeService::ok(
        req, *json::parse(R"({"total":)" + std::to_string(count) + R"(,"items":[)" + items + "]}"));
  });
  const std::string other = R"({"id":"0b1c0000-0000-4000-8000-000000000000"})";
  const std::string found = other + R"(,{"id":")" + full + R"("})";
  const std::string twice = found + R"(,{"id":"85C02B81-0000-4000-8000-000000000002"})";
  const std::string none =
      "no kesp rule has an id beginning with '85c02b81' (the full ids are in 'list_rules')";
  const struct {
    std::string tool;
    std::string arguments;
    std::string items;
    std::string method;  // what the tool then sends, or none for a refusal
    std::string result;  // its params, or the refusal's text
  } cases[] = {
      {"get_rule", R"({"id":"85C02B81"})", found, "rules.get", R"({"id":")" + full + R"("})"},
      {"update_rule", R"({"id":"85c02b81","patch":{"enabled":false},"reason":"r"})", found,
       "rules.update",
       R"({"id":")" + full +
           R"(","patch":{"enabled":false},"expected_revision":null,"reason":"r"})"},
      {"delete_rule", R"({"id":"85c02b81","reason":"r"})", found, "rules.delete",
       R"({"id":")" + full + R"(","reason":"r"})"},
      {"get_rule", R"({"id":"85c02b81"})", other, "", none},
      {"delete_rule", R"({"id":"85c02b81","reason":"r"})", "", "", none},
      {"update_rule", R"({"id":"85c02b81","patch":{"enabled":false},"reason":"r"})", twice, "",
       "2 kesp rules have ids beginning with '85c02b81'; give the full id ('list_rules' with "
       "text '85c02b81' shows them)"},
  };
  int id = 1;
  for (const auto& c : cases) {
    items = c.items;
    const std::size_t before = svc->calls().size();
    auto reply = json::parse(one(call_line(c.tool, c.arguments, id++)));
    ASSERT_TRUE(reply) << c.tool;
    const json::Value& result = (*reply)["result"];
    auto calls = svc->calls();
    ASSERT_GT(calls.size(), before) << c.tool << c.arguments;
    EXPECT_EQ(calls[before].method, "rules.list");
    EXPECT_EQ(json::dump(calls[before].params), R"({"owner":"kesp","limit":5000,"offset":0})");
    if (c.method.empty()) {
      EXPECT_EQ(calls.size(), before + 1) << c.tool << c.arguments;
      EXPECT_EQ(json::dump(result["structuredContent"]),
                json::dump(json::Value{{"code", "E_INVALID_ARGUMENT"},
                                       {"message", c.result},
                                       {"details", {{"field", "id"}}}}))
          << c.tool << c.arguments;
      continue;
    }
    ASSERT_EQ(calls.size(), before + 2) << c.tool << c.arguments;
    EXPECT_EQ(calls.back().method, c.method);
    EXPECT_EQ(json::dump(calls.back().params), c.result) << c.tool << c.arguments;
    EXPECT_EQ(result["isError"], false) << c.tool;
  }

  // Anything but 8 digits goes to the service as given, and so does a wildcard's or a list's id.
  const std::vector<Sent> sent = {
      {"get_rule", R"({"id":"85c02b8"})", "rules.get", R"({"id":"85c02b8"})"},
      {"get_rule", R"({"id":"foreign:0123456789abcdef"})", "rules.get",
       R"({"id":"foreign:0123456789abcdef"})"},
      {"delete_wildcard", R"({"id":"85c02b81","reason":"r"})", "wildcards.delete",
       R"({"id":"85c02b81","reason":"r"})"},
  };
  expect_sent(sent);
}

// The time arguments take what the command line takes for the same filters (a date, a period
// back from now, RFC 3339) and go to the service as RFC 3339; anything else is refused here, by
// the argument's name and the forms it takes.
TEST_F(Transcript, TimeArgumentsTakeTheCommandLinesForms) {
  const std::vector<Sent> cases = {
      {"list_blocked_connections", R"({"since":"2026-12-28"})", "blocked.list",
       R"({"since":"2026-12-28T00:00:00Z"})"},
      {"list_audit", R"({"since":"2026-12-28","until":"2026-12-28"})", "audit.list",
       R"({"since":"2026-12-28T00:00:00Z","until":"2026-12-28T23:59:59.999999999Z"})"},
      {"list_audit", R"({"client_kind":"mcp","since":"2026-11-01T00:00:00Z"})", "audit.list",
       R"({"since":"2026-11-01T00:00:00Z","client_kind":"mcp"})"},
      {"list_connections", R"({"since":"2026-12-01T08:00:00+01:00"})", "connections.list",
       R"({"since":"2026-12-01T07:00:00Z","internet_only":false})"},
  };
  expect_sent(cases);

  // A period is counted back from the clock of this process.
  const auto before = core::time::Timestamp::now();
  const std::size_t sent = svc->calls().size();
  const std::string answer = one(call_line("list_connections", R"({"since":"2h"})"));
  const auto after = core::time::Timestamp::now();
  EXPECT_NE(answer.find(R"("isError":false)"), std::string::npos) << answer;
  ASSERT_EQ(svc->calls().size(), sent + 1);
  const json::Value since = svc->calls().back().params["since"];
  ASSERT_TRUE(since.is_string()) << json::dump(svc->calls().back().params);
  auto at = core::time::Timestamp::parse_rfc3339(since.get<std::string>());
  ASSERT_TRUE(at) << since;
  EXPECT_GE(*at, before.plus_seconds(-7200)) << since;
  EXPECT_LE(*at, after.plus_seconds(-7200)) << since;

  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"list_blocked_connections", R"({"since":"yesterday"})", "since: 'yesterday'"},
      {"list_connections", R"({"since":"2h ago"})", "since: '2h ago'"},
      {"list_audit", R"({"since":"2026-13-01T00:00:00Z"})", "since: '2026-13-01T00:00:00Z'"},
      {"list_audit", R"({"since":"2026-12-01","until":"soon"})", "until: 'soon'"},
  };
  const std::size_t before_refusals = svc->calls().size();
  for (const auto& [tool, arguments, what] : refused) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& content = (*reply)["result"]["structuredContent"];
    EXPECT_EQ((*reply)["result"]["isError"], true) << tool << arguments;
    EXPECT_EQ(content["code"], "E_INVALID_ARGUMENT") << tool << arguments;
    EXPECT_EQ(content["message"],
              what +
                  " is not a time; give an RFC 3339 time such as 2026-11-01T00:00:00Z, a date "
                  "YYYY-MM-DD (a UTC day) or a period back from now such as 90s, 5m, 2h or 7d")
        << tool << arguments;
    EXPECT_EQ(content["details"]["field"], what.substr(0, what.find(':'))) << tool << arguments;
  }
  EXPECT_EQ(svc->calls().size(), before_refusals);
}

// The rule records give an unnamed protocol as a number; the tools take it back as one.
TEST_F(Transcript, ProtocolNumbersRoundTrip) {
  const std::vector<Sent> cases = {
      {"create_rule",
       R"({"spec":{"name":"gre","direction":"out","action":"allow","protocol":47},"reason":"r"})",
       "rules.create",
       R"({"spec":{"name":"gre","direction":"out","action":"allow","protocol":47},)"
       R"("expires_in_secs":null,"until_restart":false,"reason":"r"})"},
      {"update_rule", R"({"id":"u","patch":{"protocol":0},"reason":"r"})", "rules.update",
       R"({"id":"u","patch":{"protocol":0},"expected_revision":null,"reason":"r"})"},
      {"update_rule", R"({"id":"u","patch":{"protocol":"udp"},"reason":"r"})", "rules.update",
       R"({"id":"u","patch":{"protocol":"udp"},"expected_revision":null,"reason":"r"})"},
      {"create_wildcard",
       R"({"spec":{"name":"w","pattern":"C:\\x\\*","protocol":255},"reason":"r"})",
       "wildcards.create",
       R"({"spec":{"name":"w","pattern":"C:\\x\\*","protocol":255},"confirm_broad":false,)"
       R"("reason":"r"})"},
      {"update_wildcard", R"({"id":"w","patch":{"protocol":50},"reason":"r"})", "wildcards.update",
       R"({"id":"w","patch":{"protocol":50},"expected_revision":null,"confirm_broad":false,)"
       R"("reason":"r"})"},
  };
  expect_sent(cases);
  const std::size_t sent = svc->calls().size();
  expect_refused_in_reading(
      "create_rule",
      R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":256},"reason":"r"})",
      "invalid value: integer `256`, expected a string or a protocol number 0-255");
  expect_refused_in_reading("update_wildcard", R"({"id":"w","patch":{"protocol":-1},"reason":"r"})",
                            "invalid value: integer `-1`, expected a string or a protocol number "
                            "0-255");
  EXPECT_EQ(svc->calls().size(), sent);

  // The schemas say so: a text, or an integer 0-255.
  auto list = json::parse(one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  ASSERT_TRUE(list);
  const std::string either =
      R"({"anyOf":[{"type":"string"},{"type":"integer","minimum":0,"maximum":255},)"
      R"({"type":"null"}]})";
  std::size_t schemas = 0;
  for (const json::Value& tool : (*list)["result"]["tools"]) {
    for (const char* record :
         {"RuleSpecArg", "RulePatchArg", "WildcardSpecArg", "WildcardPatchArg"}) {
      const json::Value& defs = tool["inputSchema"].value("$defs", json::Value::object());
      if (!defs.contains(record)) continue;
      json::Value protocol = defs[record]["properties"]["protocol"];
      protocol.erase("description");
      EXPECT_EQ(json::dump(protocol), either) << tool["name"] << " " << record;
      ++schemas;
    }
  }
  EXPECT_EQ(schemas, 4u);
}

// What the command line refuses as "nothing to change" is refused here too, before the service:
// it would count a revision and log a change that changed nothing.
TEST_F(Transcript, ChangesOfNothingAreRefused) {
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"update_rule", R"({"id":"u","patch":{},"reason":"r"})", "the patch sets no field"},
      {"update_rule",
       R"({"id":"u","patch":{"program":null,"enabled":null},"expected_revision":2,)"
       R"("reason":"r"})",
       "the patch sets no field"},
      {"update_wildcard", R"({"id":"w","patch":{},"confirm_broad":true,"reason":"r"})",
       "the patch sets no field"},
      {"configure_filter_list", R"({"id":"x","reason":"r"})",
       "give interval_hours, keep_days or both"},
      {"configure_filter_list",
       R"({"id":"x","interval_hours":null,"keep_days":null,"auth_key":"k","reason":"r"})",
       "give interval_hours, keep_days or both"},
  };
  for (const auto& [tool, arguments, why] : refused) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& content = (*reply)["result"]["structuredContent"];
    EXPECT_EQ((*reply)["result"]["isError"], true) << tool << arguments;
    EXPECT_EQ(content["code"], "E_INVALID_ARGUMENT") << tool << arguments;
    EXPECT_EQ(content["message"], "nothing to change: " + why) << tool << arguments;
  }
  EXPECT_TRUE(svc->calls().empty());
}

// A broken connection: a read is sent once more, a write never, since it may have been applied.
TEST_F(Transcript, BrokenCallsAreRepeatedForReadsOnly) {
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "hello") return FakeService::default_reply(req);
    return std::nullopt;
  });
  const std::vector<std::tuple<std::string, std::string, std::size_t>> cases = {
      {"list_alerts", "", 2},
      {"list_audit", "", 2},
      {"get_settings", "", 2},
      {"list_notifications", "", 2},
      {"ack_alerts", R"({"all":true,"reason":"r"})", 1},
      {"decide_notification",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","reason":"r"})", 1},
      {"set_notifications", R"({"enabled":true,"reason":"r"})", 1},
      {"set_notification_exceptions", R"({"exceptions":[],"reason":"r"})", 1},
  };
  for (const auto& [tool, arguments, sends] : cases) {
    const std::size_t before = svc->calls().size();
    const std::string answer = one(call_line(tool, arguments));
    EXPECT_NE(answer.find(R"("code":"E_UNAVAILABLE")"), std::string::npos) << tool << answer;
    EXPECT_EQ(svc->calls().size() - before, sends) << tool;
  }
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
