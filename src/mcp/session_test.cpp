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
    R"g("},"action":{"$ref":"#/$defs/Act"},"protocol":{"type":["string","null"],"description":"any ()g"
    R"g(default), tcp, udp, icmpv4, icmpv6 or a protocol number 0-255."},"local_ports":{"type":["str)g"
    R"g(ing","null"],"description":"e.g. `80,443,8000-8100` (tcp/udp only)."},"remote_ports":{"type")g"
    R"g(:["string","null"]},"remote_addresses":{"type":["string","null"],"description":"e.g. `10.0.0)g"
    R"g(.0/8,192.168.1.10,LocalSubnet`."},"enabled":{"type":["boolean","null"],"description":"Defaul)g"
    R"g(t true."},"description":{"type":["string","null"]}},"required":["name","direction","action"])g"
    R"g(},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block")g"
    R"g(]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":)g"
    R"g(false,"destructiveHint":false}},{"name":"create_wildcard","description":"Create a wildcard r)g"
    R"g(ule; kesp creates one firewall rule per matching program now and for programs that appear la)g"
    R"g(ter. Needs MCP write access.","inputSchema":{"type":"object","properties":{"spec":{"$ref":"#)g"
    R"g(/$defs/WildcardSpecArg"},"confirm_broad":{"type":"boolean","description":"Required for very )g"
    R"g(broad patterns (base close to a drive root or a user profile).","default":false},"reason":{")g"
    R"g(type":"string","description":"Why the change is made (1-500 characters)."}},"required":["spe)g"
    R"g(c","reason"],"$defs":{"WildcardSpecArg":{"type":"object","properties":{"name":{"type":"strin)g"
    R"g(g","description":"Unique name (1-100 characters)."},"pattern":{"type":"string","description")g"
    R"g(:"Absolute path pattern, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"direction":{"a)g"
    R"g(nyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}],"description":"Default out."},"action":{"anyO)g"
    R"g(f":[{"$ref":"#/$defs/Act"},{"type":"null"}],"description":"Default allow."},"protocol":{"typ)g"
    R"g(e":["string","null"]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["stri)g"
    R"g(ng","null"]},"remote_addresses":{"type":["string","null"]},"priority":{"type":["integer","nu)g"
    R"g(ll"],"format":"int32","description":"Higher wins when several wildcards match one program (d)g"
    R"g(efault 0)."},"enabled":{"type":["boolean","null"]},"description":{"type":["string","null"]}})g"
    R"g(,"required":["name","pattern"]},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"s)g"
    R"g(tring","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},)g"
    R"g("annotations":{"readOnlyHint":false}},{"name":"decide_notification","description":"Decide a )g"
    R"g(notification: allow or block the program (permanent, 5m, 1h or until_restart) or ignore it. )g"
    R"g(Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"string",)g"
    R"g("description":"Notification id from list_notifications."},"decision":{"$ref":"#/$defs/Decisi)g"
    R"g(onArg"},"duration":{"$ref":"#/$defs/DurationArg","description":"Lifetime of the created rule)g"
    R"g( (default permanent).","default":"permanent"},"service":{"type":["string","null"],"descripti)g"
    R"g(on":"One of the notification's services; required if the process hosts several."},"reason":{)g"
    R"g("type":"string","description":"Why the decision is made (1-500 characters)."}},"required":[")g"
    R"g(id","decision","reason"],"$defs":{"DecisionArg":{"oneOf":[{"type":"string","enum":["allow",")g"
    R"g(block"]},{"type":"string","const":"ignore","description":"No new notification for this progr)g"
    R"g(am for 10 minutes."}]},"DurationArg":{"type":"string","enum":["permanent","5m","1h","until_r)g"
    R"g(estart"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnl)g"
    R"g(yHint":false,"destructiveHint":false}},{"name":"delete_rule","description":"Delete an kesp r)g"
    R"g(ule. Rules derived from a wildcard are removed by changing the wildcard instead. Needs MCP w)g"
    R"g(rite access.","inputSchema":{"type":"object","properties":{"id":{"type":"string","descriptio)g"
    R"g(n":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"string","description":"Why the ch)g"
    R"g(ange is made (1-500 characters)."}},"required":["id","reason"],"$schema":"https://json-schem)g"
    R"g(a.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{")g"
    R"g(name":"delete_wildcard","description":"Delete a wildcard rule and all rules derived from it.)g"
    R"g( Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"string")g"
    R"g(,"description":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"string","description")g"
    R"g(:"Why the change is made (1-500 characters)."}},"required":["id","reason"],"$schema":"https:)g"
    R"g(//json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHin)g"
    R"g(t":true}},{"name":"disallow_hash","description":"Remove a hash exception: the program is blo)g"
    R"g(cked again if its hash is still listed. (Adding a hash exception is reserved to the user: ke)g"
    R"g(sp CLI or kesp-ui.) Needs MCP write access.","inputSchema":{"type":"object","properties":{"s)g"
    R"g(ha256":{"type":"string"},"reason":{"type":"string","description":"Why the change is made (1-)g"
    R"g(500 characters)."}},"required":["sha256","reason"],"$schema":"https://json-schema.org/draft/)g"
    R"g(2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":false}},{"name":"get_)g"
    R"g(blocked_stats","description":"Statistics of blocked connections over the last hours (default)g"
    R"g( 7 days): total attempts, distinct programs, attempts per hour (UTC buckets, oldest first), )g"
    R"g(top programs and top remote addresses.","inputSchema":{"type":"object","properties":{"hours")g"
    R"g(:{"type":["integer","null"],"format":"uint32","minimum":0,"description":"Window in hours, 1-)g"
    R"g(168 (default 168 = 7 days)."},"top":{"type":["integer","null"],"format":"uint","minimum":0,")g"
    R"g(description":"Length of the top lists, 1-50 (default 10)."}},"$schema":"https://json-schema.)g"
    R"g(org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"get_profile","descr)g"
    R"g(iption":"Filter profile: managed profile (null = not managed), whether it is applied, the cu)g"
    R"g(rrent firewall policy per network profile and the saved original state.","inputSchema":{"typ)g"
    R"g(e":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"get_program_info")g"
    R"g(,"description":"What a program file says about itself: version resource (description, compan)g"
    R"g(y, product, versions, original name, copyright), signature (embedded, Windows catalog or non)g"
    R"g(e) and signer, PE header (architecture, GUI/console, build time), size, dates and SHA-256 (f)g"
    R"g(iles up to 256 MB). Read locally with the rights of the MCP server's user; needs no service.)g"
    R"g(","inputSchema":{"type":"object","properties":{"path":{"type":"string","description":"Absolu)g"
    R"g(te path of the program file."}},"required":["path"],"$schema":"https://json-schema.org/draft)g"
    R"g(/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"get_rule","description":"Get)g"
    R"g( one rule by id.","inputSchema":{"type":"object","properties":{"id":{"type":"string","descri)g"
    R"g(ption":"Rule id: UUID for kesp rules, `foreign:<16 hex>` for rules of other programs."}},"re)g"
    R"g(quired":["id"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"rea)g"
    R"g(dOnlyHint":true}},{"name":"get_settings","description":"Current settings, including whether )g"
    R"g(MCP write access is enabled.","inputSchema":{"type":"object","properties":{}},"annotations":)g"
    R"g({"readOnlyHint":true}},{"name":"get_traffic_stats","description":"Network monitor: bytes rec)g"
    R"g(eived and sent and connections per program over the last hours (default 24, up to 30 days), )g"
    R"g(busiest first; buckets per hour (up to 48 hours) or day; programs that used the network for )g"
    R"g(the first time in the last 24 hours are marked new.","inputSchema":{"type":"object","propert)g"
    R"g(ies":{"hours":{"type":["integer","null"],"format":"uint32","minimum":0,"description":"Period)g"
    R"g( in hours, 1-720 (default 24)."},"top":{"type":["integer","null"],"format":"uint","minimum":)g"
    R"g(0,"description":"Number of programs, 1-200 (default 50)."}},"$schema":"https://json-schema.o)g"
    R"g(rg/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_alerts","descri)g"
    R"g(ption":"Alerts: adopted or restored drift, conflicts, failures.","inputSchema":{"type":"obje)g"
    R"g(ct","properties":{"state":{"anyOf":[{"$ref":"#/$defs/AlertState"},{"type":"null"}],"descript)g"
    R"g(ion":"open (default) or all."}},"$defs":{"AlertState":{"type":"string","enum":["open","all"])g"
    R"g(}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":t)g"
    R"g(rue}},{"name":"list_audit","description":"Change log: who changed what, when and why (kept 9)g"
    R"g(0 days).","inputSchema":{"type":"object","properties":{"since":{"type":["string","null"],"de)g"
    R"g(scription":"RFC 3339 time, e.g. 2026-11-01T00:00:00Z."},"until":{"type":["string","null"]},")g"
    R"g(limit":{"type":["integer","null"],"format":"uint","minimum":0,"description":"Default 200, ne)g"
    R"g(west first."},"action":{"type":["string","null"],"description":"e.g. rule.create, wildcard.u)g"
    R"g(pdate, write.denied."},"client_kind":{"type":["string","null"],"description":"cli, mcp, gui,)g"
    R"g( service or test."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations")g"
    R"g(:{"readOnlyHint":true}},{"name":"list_blocked_connections","description":"Recently blocked c)g"
    R"g(onnections (Security log event 5157), newest first. `available=false` means the audit policy)g"
    R"g( is off.","inputSchema":{"type":"object","properties":{"limit":{"type":["integer","null"],"f)g"
    R"g(ormat":"uint","minimum":0,"description":"Maximum entries (default 100, newest first)."},"pro)g"
    R"g(gram":{"type":["string","null"],"description":"Substring of the program path."},"since":{"ty)g"
    R"g(pe":["string","null"],"description":"Only attempts at or after this time (RFC 3339); the his)g"
    R"g(tory covers at least 7 days."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"a)g"
    R"g(nnotations":{"readOnlyHint":true}},{"name":"list_connections","description":"Network monitor)g"
    R"g(: the connection log, newest first. One entry per day, program, protocol, remote address and)g"
    R"g( port (remote port for outbound, local port for inbound) with host name (from this machine's)g"
    R"g( own DNS lookups), direction, first and last time, bytes and connection count.","inputSchema)g"
    R"g(":{"type":"object","properties":{"since":{"type":["string","null"],"description":"Only entri)g"
    R"g(es active at or after this time (RFC 3339; default the last 24 hours, at\nmost 7 days back).)g"
    R"g("},"program":{"type":["string","null"],"description":"Program name or part of its path."},"t)g"
    R"g(ext":{"type":["string","null"],"description":"Filter over program, address, host name and po)g"
    R"g(rt."},"internet_only":{"type":"boolean","description":"Hide loopback and the local network ()g"
    R"g(private ranges, link-local, multicast, broadcast).","default":false},"limit":{"type":["integ)g"
    R"g(er","null"],"format":"uint","minimum":0,"description":"1-5000 (default 500)."}},"$schema":"h)g"
    R"g(ttps://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":")g"
    R"g(list_filter_lists","description":"Filter lists (Spamhaus DROP, FireHOL Level 1, abuse.ch Feo)g"
    R"g(do Tracker, MalwareBazaar, own sources): enabled, state, entries, rules, last update, next u)g"
    R"g(pdate, last error; plus the exception list and the protected ranges.","inputSchema":{"type":)g"
    R"g("object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_hash_matches",")g"
    R"g(description":"Programs blocked because their SHA-256 is on a malware hash list, the hash exc)g"
    R"g(eptions, and how many files were checked.","inputSchema":{"type":"object","properties":{}},")g"
    R"g(annotations":{"readOnlyHint":true}},{"name":"list_notifications","description":"Open notific)g"
    R"g(ations: programs blocked in profile medium that have no rule (program, publisher, services, )g"
    R"g(destination, attempts), and the notification exceptions (programs and folders that never not)g"
    R"g(ify).","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}},)g"
    R"g({"name":"list_orphaned_rules","description":"Rules whose program file no longer exists.","in)g"
    R"g(putSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"l)g"
    R"g(ist_rule_reviews","description":"Rule guard: new or changed firewall rules of other programs)g"
    R"g( waiting for the user's review (id, rule, count, since), rules the guard disabled, trusted g)g"
    R"g(roups. Only a human decides (kesp CLI or kesp-ui).","inputSchema":{"type":"object","properti)g"
    R"g(es":{}},"annotations":{"readOnlyHint":true}},{"name":"list_rules","description":"List Window)g"
    R"g(s Firewall rules (kesp-managed and foreign) with filters and paging. Returns {total, items}.)g"
    R"g(","inputSchema":{"type":"object","properties":{"owner":{"anyOf":[{"$ref":"#/$defs/OwnerArg"})g"
    R"g(,{"type":"null"}],"description":"all (default), kesp or foreign."},"text":{"type":["string",)g"
    R"g("null"],"description":"Substring of name or description (case-insensitive)."},"program":{"ty)g"
    R"g(pe":["string","null"],"description":"Substring of the program path (case-insensitive)."},"di)g"
    R"g(rection":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$d)g"
    R"g(efs/Act"},{"type":"null"}]},"enabled":{"type":["boolean","null"]},"wildcard_id":{"type":["st)g"
    R"g(ring","null"],"description":"Only rules derived from this wildcard id."},"origin":{"type":[")g"
    R"g(string","null"],"description":"Only rules of this origin: manual, wildcard, notification, le)g"
    R"g(arning (allowed\nautomatically because the program is signed), filter_list, hash or profile.)g"
    R"g("},"limit":{"type":["integer","null"],"format":"uint","minimum":0,"description":"Page size ()g"
    R"g(default 100)."},"offset":{"type":["integer","null"],"format":"uint","minimum":0}},"$defs":{")g"
    R"g(OwnerArg":{"type":"string","enum":["all","kesp","foreign"]},"Dir":{"type":"string","enum":[")g"
    R"g(in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json-schema)g"
    R"g(.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_wildcards","d)g"
    R"g(escription":"List wildcard program-path rules with the number of derived rules.","inputSchem)g"
    R"g(a":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"preview_w)g"
    R"g(ildcard","description":"Show which existing programs a wildcard pattern matches, without cha)g"
    R"g(nging anything. Also reports whether the pattern counts as broad.","inputSchema":{"type":"ob)g"
    R"g(ject","properties":{"pattern":{"type":"string","description":"Absolute path pattern: `*` wit)g"
    R"g(hin a segment, `**` across segments, `?` one character.\nMust end in `.exe` or `*`. Example:)g"
    R"g( `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"limit":{"type":["integer","null"],"format":)g"
    R"g("uint","minimum":0,"description":"Maximum number of listed matches (default 200)."}},"requir)g"
    R"g(ed":["pattern"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"re)g"
    R"g(adOnlyHint":true}},{"name":"release_profile","description":"Restore the original firewall st)g"
    R"g(ate and stop managing the profile. Needs MCP write access.","inputSchema":{"type":"object",")g"
    R"g(properties":{"reason":{"type":"string","description":"Why the change is made (1-500 characte)g"
    R"g(rs)."}},"required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"ann)g"
    R"g(otations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"remove_filter_list","descr)g"
    R"g(iption":"Remove an own filter list source and its rules (built-in lists can only be disabled)g"
    R"g(). Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"strin)g"
    R"g(g","description":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"string","descriptio)g"
    R"g(n":"Why the change is made (1-500 characters)."}},"required":["id","reason"],"$schema":"http)g"
    R"g(s://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveH)g"
    R"g(int":true}},{"name":"set_filter_list_enabled","description":"Enable or disable a filter list)g"
    R"g(. Enabling downloads the list and writes block rules for all programs; only on the user's re)g"
    R"g(quest. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"s)g"
    R"g(tring","description":"List id from list_filter_lists, e.g. spamhaus-drop-v4."},"enabled":{"t)g"
    R"g(ype":"boolean"},"reason":{"type":"string","description":"Why the change is made (1-500 chara)g"
    R"g(cters)."}},"required":["id","enabled","reason"],"$schema":"https://json-schema.org/draft/202)g"
    R"g(0-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"set_list)g"
    R"g(_exceptions","description":"Replace the exception list: addresses, CIDR blocks or ranges tha)g"
    R"g(t filter lists never block. Needs MCP write access.","inputSchema":{"type":"object","propert)g"
    R"g(ies":{"exceptions":{"type":"array","items":{"type":"string"},"description":"The complete new)g"
    R"g( exception list: addresses, CIDR blocks or ranges a-b."},"reason":{"type":"string","descript)g"
    R"g(ion":"Why the change is made (1-500 characters)."}},"required":["exceptions","reason"],"$sch)g"
    R"g(ema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"de)g"
    R"g(structiveHint":true}},{"name":"set_monitor","description":"Turn the network monitor on or of)g"
    R"g(f. Off stops recording; the history stays until it expires. Needs MCP write access.","inputS)g"
    R"g(chema":{"type":"object","properties":{"enabled":{"type":"boolean"},"reason":{"type":"string")g"
    R"g(,"description":"Why the change is made (1-500 characters)."}},"required":["enabled","reason")g"
    R"g(],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":fa)g"
    R"g(lse,"destructiveHint":false}},{"name":"set_notification_exceptions","description":"Replace t)g"
    R"g(he notification exceptions: programs and folders (wildcard syntax) that never open a notific)g"
    R"g(ation and are never learned. They stay blocked; nothing is allowed. Needs MCP write access.")g"
    R"g(,"inputSchema":{"type":"object","properties":{"exceptions":{"type":"array","items":{"type":")g"
    R"g(string"},"description":"The complete new list: program paths or wildcard patterns such as C:)g"
    R"g(\\Games\\** (at most\n100). Read the current list with list_notifications first."},"reason":)g"
    R"g({"type":"string","description":"Why the change is made (1-500 characters)."}},"required":["e)g"
    R"g(xceptions","reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations")g"
    R"g(:{"readOnlyHint":false,"destructiveHint":false}},{"name":"set_notifications","description":")g"
    R"g(Turn notifications about blocked programs on or off. Needs MCP write access.","inputSchema":)g"
    R"g({"type":"object","properties":{"enabled":{"type":"boolean"},"reason":{"type":"string","descr)g"
    R"g(iption":"Why the change is made (1-500 characters)."}},"required":["enabled","reason"],"$sch)g"
    R"g(ema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"de)g"
    R"g(structiveHint":false}},{"name":"set_profile","description":"Switch the filter profile (high,)g"
    R"g( medium, low, off), optionally for a number of minutes after which kesp returns to the previ)g"
    R"g(ous profile. The first switch saves the original firewall state. Changes system-wide setting)g"
    R"g(s: only on the user's request. Needs MCP write access.","inputSchema":{"type":"object","prop)g"
    R"g(erties":{"profile":{"$ref":"#/$defs/ProfileArg"},"minutes":{"type":["integer","null"],"forma)g"
    R"g(t":"uint32","minimum":0,"description":"Return to the current profile after this many minutes)g"
    R"g( (1-1440); omit for a permanent\nswitch. Needs a managed profile to return to."},"reason":{")g"
    R"g(type":"string","description":"Why the change is made (1-500 characters)."}},"required":["pro)g"
    R"g(file","reason"],"$defs":{"ProfileArg":{"oneOf":[{"type":"string","const":"high","description)g"
    R"g(":"Block all traffic, even programs with an allow rule."},{"type":"string","const":"medium",)g"
    R"g("description":"Outbound only with an allow rule; blocked programs create notifications."},{")g"
    R"g(type":"string","const":"low","description":"All outbound except block rules."},{"type":"stri)g"
    R"g(ng","const":"off","description":"Firewall off."}]}},"$schema":"https://json-schema.org/draft)g"
    R"g(/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"stat)g"
    R"g(us","description":"Service status: enabled flag, MCP write access, rule counts, watcher and )g"
    R"g(block-event availability, open alerts.","inputSchema":{"type":"object","properties":{}},"ann)g"
    R"g(otations":{"readOnlyHint":true}},{"name":"update_filter_lists","description":"Download one o)g"
    R"g(r all enabled filter lists now (the service also updates them automatically, default every 2)g"
    R"g(4 hours). Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type")g"
    R"g(:["string","null"],"description":"One list; all enabled lists if absent."},"reason":{"type":)g"
    R"g("string","description":"Why the update is requested (1-500 characters)."}},"required":["reas)g"
    R"g(on"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint")g"
    R"g(:false,"destructiveHint":false}},{"name":"update_rule","description":"Change fields of an ke)g"
    R"g(sp rule (foreign rules are read-only). Needs MCP write access.","inputSchema":{"type":"objec)g"
    R"g(t","properties":{"id":{"type":"string","description":"UUID of an kesp rule (foreign rules ca)g"
    R"g(nnot be changed)."},"patch":{"$ref":"#/$defs/RulePatchArg"},"expected_revision":{"type":["in)g"
    R"g(teger","null"],"format":"uint64","minimum":0,"description":"Revision from get_rule; the upda)g"
    R"g(te fails with E_CONFLICT if it changed meanwhile."},"reason":{"type":"string","description":)g"
    R"g("Why the change is made (1-500 characters)."}},"required":["id","patch","reason"],"$defs":{")g"
    R"g(RulePatchArg":{"type":"object","properties":{"name":{"type":["string","null"]},"program":{"t)g"
    R"g(ype":["string","null"]},"service":{"type":["string","null"]},"direction":{"anyOf":[{"$ref":")g"
    R"g(#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}]},)g"
    R"g("protocol":{"type":["string","null"]},"local_ports":{"type":["string","null"]},"remote_ports)g"
    R"g(":{"type":["string","null"]},"remote_addresses":{"type":["string","null"]},"enabled":{"type")g"
    R"g(:["boolean","null"]},"description":{"type":["string","null"]}}},"Dir":{"type":"string","enum)g"
    R"g(":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json-sc)g"
    R"g(hema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}})g"
    R"g(,{"name":"update_wildcard","description":"Change a wildcard rule; its derived rules are upda)g"
    R"g(ted. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"str)g"
    R"g(ing","description":"Wildcard id or name."},"patch":{"$ref":"#/$defs/WildcardPatchArg"},"expe)g"
    R"g(cted_revision":{"type":["integer","null"],"format":"uint64","minimum":0},"confirm_broad":{"t)g"
    R"g(ype":"boolean","default":false},"reason":{"type":"string","description":"Why the change is m)g"
    R"g(ade (1-500 characters)."}},"required":["id","patch","reason"],"$defs":{"WildcardPatchArg":{")g"
    R"g(type":"object","properties":{"name":{"type":["string","null"]},"pattern":{"type":["string",")g"
    R"g(null"]},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{")g"
    R"g($ref":"#/$defs/Act"},{"type":"null"}]},"protocol":{"type":["string","null"]},"local_ports":{)g"
    R"g("type":["string","null"]},"remote_ports":{"type":["string","null"]},"remote_addresses":{"typ)g"
    R"g(e":["string","null"]},"priority":{"type":["integer","null"],"format":"int32"},"enabled":{"ty)g"
    R"g(pe":["boolean","null"]},"description":{"type":["string","null"]}}},"Dir":{"type":"string","e)g"
    R"g(num":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json)g"
    R"g(-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":tru)g"
    R"g(e}}]}})g";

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
           {"update_wildcard", R"({"id":"w","patch":{},"reason":"r"})"}}) {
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

// The monitor and blocked-history tools forward what the agent gave, in record order; ranges and
// defaults are the service's. The switch and the clear go through the reason rule.
TEST_F(Transcript, MonitorToolsSendTheirKeysUnchanged) {
  const std::vector<Sent> cases = {
      {"list_blocked_connections", "", "blocked.list", "{}"},
      {"list_blocked_connections",
       R"({"since":"2026-11-01T00:00:00Z","program":"web","limit":0,"reason":"r"})", "blocked.list",
       R"({"limit":0,"program":"web","since":"2026-11-01T00:00:00Z"})"},
      {"list_blocked_connections", R"({"since":"not a time","limit":null})", "blocked.list",
       R"({"since":"not a time"})"},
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
      {"list_connections", R"({"text":"443","since":"s","program":null,"limit":99999})",
       "connections.list", R"({"since":"s","text":"443","internet_only":false,"limit":99999})"},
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
      {"ack_alerts", R"({"reason":"r","id":"a1"})", "alerts.ack",
       R"({"id":"a1","all":false,"reason":"r"})"},
      {"ack_alerts", R"({"reason":"r","all":true,"id":"not a uuid"})", "alerts.ack",
       R"({"id":"not a uuid","all":true,"reason":"r"})"},
      {"ack_alerts", R"({"id":null,"reason":"r"})", "alerts.ack",
       R"({"id":null,"all":false,"reason":"r"})"},
      {"list_audit", "", "audit.list", "{}"},
      {"list_audit", R"({"bogus":1})", "audit.list", "{}"},
      {"list_audit", R"({"client_kind":"mcp","since":"2026-11-01T00:00:00Z"})", "audit.list",
       R"({"since":"2026-11-01T00:00:00Z","client_kind":"mcp"})"},
      {"list_audit",
       R"({"limit":0,"action":"write.denied","until":"not a time","client_kind":"x"})",
       "audit.list",
       R"({"until":"not a time","limit":0,"action":"write.denied","client_kind":"x"})"},
      {"get_settings", "", "settings.get", "{}"},
      {"get_settings", R"({"anything":[1],"reason":"r"})", "settings.get", "{}"},
      {"list_notifications", "", "notifications.list", "{}"},
      {"list_notifications", R"({"id":"n1"})", "notifications.list", "{}"},
      {"decide_notification", R"({"reason":"r","decision":"block","id":"n1"})",
       "notifications.decide",
       R"({"id":"n1","decision":"block","duration":"permanent","service":null,"reason":"r"})"},
      {"decide_notification",
       R"({"service":"Dnscache","duration":"until_restart","decision":"allow","id":"n1",)"
       R"("reason":" r ","minutes":5})",
       "notifications.decide",
       R"({"id":"n1","decision":"allow","duration":"until_restart","service":"Dnscache",)"
       R"("reason":"r"})"},
      {"decide_notification",
       R"({"id":" N1 ","decision":"ignore","duration":"5m","service":null,"reason":"r"})",
       "notifications.decide",
       R"({"id":" N1 ","decision":"ignore","duration":"5m","service":null,"reason":"r"})"},
      {"decide_notification",
       R"({"id":"n","decision":{"allow":null},"duration":{"1h":null},"service":"dnscache",)"
       R"("reason":"r"})",
       "notifications.decide",
       R"({"id":"n","decision":"allow","duration":"1h","service":"dnscache","reason":"r"})"},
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
           {"decide_notification", R"({"id":"n","decision":"block","reason":"\t"})"},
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
  EXPECT_NE(one(call_line("decide_notification", R"({"id":"n","decision":"allow","reason":"r"})"))
                .find(R"("structuredContent":{"code":"E_READ_ONLY","message":"MCP write access )"
                      R"(is off","details":{"hint":"kesp mcp write on"}},"isError":true)"),
            std::string::npos);
  EXPECT_NE(one(call_line("list_notifications", ""))
                .find(R"("structuredContent":{"code":"E_MCP_OFF","message":"MCP access is )"
                      R"(turned off","details":null},"isError":true)"),
            std::string::npos);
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
      {"decide_notification", R"({"id":"n","decision":"allow","reason":"r"})", 1},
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
