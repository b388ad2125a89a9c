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
    R"g(destructiveHint":true}},{"name":"check_filter_lists","description":"Which enabled filter lis)g"
    R"g(ts contain an IP address or a SHA-256, and whether the address is protected or excepted (i.e)g"
    R"g(. not blocked).","inputSchema":{"type":"object","properties":{"address":{"type":["string","n)g"
    R"g(ull"],"description":"IP address to look up."},"sha256":{"type":["string","null"],"descriptio)g"
    R"g(n":"SHA-256 to look up."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annota)g"
    R"g(tions":{"readOnlyHint":true}},{"name":"cleanup_orphaned_rules","description":"Delete orphane)g"
    R"g(d kesp rules (program missing). Needs MCP write access.","inputSchema":{"type":"object","pro)g"
    R"g(perties":{"reason":{"type":"string","description":"Why the change is made (1-500 characters))g"
    R"g(."}},"required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annota)g"
    R"g(tions":{"readOnlyHint":false,"destructiveHint":true}})g"
    R"g(,{"name":"clear_monitor_history","description":"Delete everything the network monitor recorded )g"
    R"g((traffic statistics, connection log, first sightings). Needs MCP write access.","inputSchema":{)g"
    R"g("type":"object","properties":{"reason":{"type":"string","description":"Why the change is made ()g"
    R"g(1-500 characters)."}},"required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/sc)g"
    R"g(hema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}})g"
    R"g(,{"name":"configure_filter_list","descr)g"
    R"g(iption":"Change the update interval (hours, at least 1) or the retention of a hash list. Nee)g"
    R"g(ds MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":"string"},"i)g"
    R"g(nterval_hours":{"type":["integer","null"],"format":"uint32","minimum":0},"keep_days":{"type")g"
    R"g(:["integer","null"],"format":"uint32","minimum":0},"reason":{"type":"string","description":")g"
    R"g(Why the change is made (1-500 characters)."}},"required":["id","reason"],"$schema":"https://)g"
    R"g(json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint")g"
    R"g(:false}},{"name":"create_rule","description":"Create a firewall rule in the kesp group. Need)g"
    R"g(s MCP write access.","inputSchema":{"type":"object","properties":{"spec":{"$ref":"#/$defs/Ru)g"
    R"g(leSpecArg"},"expires_in_secs":{"type":["integer","null"],"format":"uint64","minimum":0,"desc)g"
    R"g(ription":"Temporary rule: removed after this many seconds (60-604800)."},"until_restart":{"t)g"
    R"g(ype":"boolean","description":"Temporary rule: removed after the next restart of the machine.)g"
    R"g(","default":false},"reason":{"type":"string","description":"Why the change is made (1-500 ch)g"
    R"g(aracters); stored in the change log."}},"required":["spec","reason"],"$defs":{"RuleSpecArg":)g"
    R"g({"type":"object","properties":{"name":{"type":"string","description":"Display name (1-100 ch)g"
    R"g(aracters); the firewall name becomes `kesp: <name> [<id8>]`."},"program":{"type":["string",")g"
    R"g(null"],"description":"Absolute program path; environment variables like %SystemRoot% are all)g"
    R"g(owed."},"service":{"type":["string","null"],"description":"Windows service short name."},"di)g"
    R"g(rection":{"$ref":"#/$defs/Dir"},"action":{"$ref":"#/$defs/Act"},"protocol":{"type":["string")g"
    R"g(,"null"],"description":"any (default), tcp, udp, icmpv4, icmpv6 or a protocol number 0-255.")g"
    R"g(},"local_ports":{"type":["string","null"],"description":"e.g. `80,443,8000-8100` (tcp/udp on)g"
    R"g(ly)."},"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null")g"
    R"g(],"description":"e.g. `10.0.0.0/8,192.168.1.10,LocalSubnet`."},"enabled":{"type":["boolean",)g"
    R"g("null"],"description":"Default true."},"description":{"type":["string","null"]}},"required":)g"
    R"g(["name","direction","action"]},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"st)g"
    R"g(ring","enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},")g"
    R"g(annotations":{"readOnlyHint":false,"destructiveHint":false}},{"name":"create_wildcard","desc)g"
    R"g(ription":"Create a wildcard rule; kesp creates one firewall rule per matching program now an)g"
    R"g(d for programs that appear later. Needs MCP write access.","inputSchema":{"type":"object","p)g"
    R"g(roperties":{"spec":{"$ref":"#/$defs/WildcardSpecArg"},"confirm_broad":{"type":"boolean","des)g"
    R"g(cription":"Required for very broad patterns (base close to a drive root or a user profile).")g"
    R"g(,"default":false},"reason":{"type":"string","description":"Why the change is made (1-500 cha)g"
    R"g(racters)."}},"required":["spec","reason"],"$defs":{"WildcardSpecArg":{"type":"object","prope)g"
    R"g(rties":{"name":{"type":"string","description":"Unique name (1-100 characters)."},"pattern":{)g"
    R"g("type":"string","description":"Absolute path pattern, e.g. `C:\\Users\\me\\code\\**\\target\)g"
    R"g(\*\\*.exe`."},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}],"description":"D)g"
    R"g(efault out."},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}],"description":"Defa)g"
    R"g(ult allow."},"protocol":{"type":["string","null"]},"local_ports":{"type":["string","null"]},)g"
    R"g("remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null"]},"pri)g"
    R"g(ority":{"type":["integer","null"],"format":"int32","description":"Higher wins when several w)g"
    R"g(ildcards match one program (default 0)."},"enabled":{"type":["boolean","null"]},"description)g"
    R"g(":{"type":["string","null"]}},"required":["name","pattern"]},"Dir":{"type":"string","enum":[)g"
    R"g("in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https://json-schem)g"
    R"g(a.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false}},{"name":"delete_rule","de)g"
    R"g(scription":"Delete an kesp rule. Rules derived from a wildcard are removed by changing the w)g"
    R"g(ildcard instead. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":)g"
    R"g({"type":"string","description":"UUID (rule) or id/name (wildcard)."},"reason":{"type":"strin)g"
    R"g(g","description":"Why the change is made (1-500 characters)."}},"required":["id","reason"],")g"
    R"g($schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false)g"
    R"g(,"destructiveHint":true}},{"name":"delete_wildcard","description":"Delete a wildcard rule an)g"
    R"g(d all rules derived from it. Needs MCP write access.","inputSchema":{"type":"object","proper)g"
    R"g(ties":{"id":{"type":"string","description":"UUID (rule) or id/name (wildcard)."},"reason":{")g"
    R"g(type":"string","description":"Why the change is made (1-500 characters)."}},"required":["id")g"
    R"g(,"reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnl)g"
    R"g(yHint":false,"destructiveHint":true}},{"name":"disallow_hash","description":"Remove a hash e)g"
    R"g(xception: the program is blocked again if its hash is still listed. (Adding a hash exception)g"
    R"g( is reserved to the user: kesp CLI or kesp-ui.) Needs MCP write access.","inputSchema":{"typ)g"
    R"g(e":"object","properties":{"sha256":{"type":"string"},"reason":{"type":"string","description")g"
    R"g(:"Why the change is made (1-500 characters)."}},"required":["sha256","reason"],"$schema":"ht)g"
    R"g(tps://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiv)g"
    R"g(eHint":false}})g"
    R"g(,{"name":"get_blocked_stats","description":"Statistics of blocked connections over the last hou)g"
    R"g(rs (default 7 days): total attempts, distinct programs, attempts per hour (UTC buckets, oldest )g"
    R"g(first), top programs and top remote addresses.","inputSchema":{"type":"object","properties":{"h)g"
    R"g(ours":{"type":["integer","null"],"format":"uint32","minimum":0,"description":"Window in hours, )g"
    R"g(1-168 (default 168 = 7 days)."},"top":{"type":["integer","null"],"format":"uint","minimum":0,"d)g"
    R"g(escription":"Length of the top lists, 1-50 (default 10)."}},"$schema":"https://json-schema.org/)g"
    R"g(draft/2020-12/schema"},"annotations":{"readOnlyHint":true}})g"
    R"g(,{"name":"get_profile","description":"Filter profile: managed profile (null = )g"
    R"g(not managed), whether it is applied, the current firewall policy per network profile and the)g"
    R"g( saved original state.","inputSchema":{"type":"object","properties":{}},"annotations":{"read)g"
    R"g(OnlyHint":true}},{"name":"get_rule","description":"Get one rule by id.","inputSchema":{"type)g"
    R"g(":"object","properties":{"id":{"type":"string","description":"Rule id: UUID for kesp rules, )g"
    R"g(`foreign:<16 hex>` for rules of other programs."}},"required":["id"],"$schema":"https://json)g"
    R"g(-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}})g"
    R"g(,{"name":"get_traffic_stats","description":"Network monitor: bytes received and sent and connec)g"
    R"g(tions per program over the last hours (default 24, up to 30 days), busiest first; buckets per h)g"
    R"g(our (up to 48 hours) or day; programs that used the network for the first time in the last 24 h)g"
    R"g(ours are marked new.","inputSchema":{"type":"object","properties":{"hours":{"type":["integer",")g"
    R"g(null"],"format":"uint32","minimum":0,"description":"Period in hours, 1-720 (default 24)."},"top)g"
    R"g(":{"type":["integer","null"],"format":"uint","minimum":0,"description":"Number of programs, 1-2)g"
    R"g(00 (default 50)."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"r)g"
    R"g(eadOnlyHint":true}})g"
    R"g(,{"name":"list_blocked_connections","description":"Recently blocked connections (Security log e)g"
    R"g(vent 5157), newest first. `available=false` means the audit policy is off.","inputSchema":{"typ)g"
    R"g(e":"object","properties":{"limit":{"type":["integer","null"],"format":"uint","minimum":0,"descr)g"
    R"g(iption":"Maximum entries (default 100, newest first)."},"program":{"type":["string","null"],"de)g"
    R"g(scription":"Substring of the program path."},"since":{"type":["string","null"],"description":"O)g"
    R"g(nly attempts at or after this time (RFC 3339); the history covers at least 7 days."}},"$schema")g"
    R"g(:"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}})g"
    R"g(,{"name":"list_connections","description":"Network monitor: the connection log, newest first. O)g"
    R"g(ne entry per day, program, protocol, remote address and port (remote port for outbound, local p)g"
    R"g(ort for inbound) with host name (from this machine's own DNS lookups), direction, first and las)g"
    R"g(t time, bytes and connection count.","inputSchema":{"type":"object","properties":{"since":{"typ)g"
    R"g(e":["string","null"],"description":"Only entries active at or after this time (RFC 3339; defaul)g"
    R"g(t the last 24 hours, at\nmost 7 days back)."},"program":{"type":["string","null"],"description")g"
    R"g(:"Program name or part of its path."},"text":{"type":["string","null"],"description":"Filter ov)g"
    R"g(er program, address, host name and port."},"internet_only":{"type":"boolean","description":"Hid)g"
    R"g(e loopback and the local network (private ranges, link-local, multicast, broadcast).","default")g"
    R"g(:false},"limit":{"type":["integer","null"],"format":"uint","minimum":0,"description":"1-5000 (d)g"
    R"g(efault 500)."}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readO)g"
    R"g(nlyHint":true}})g"
    R"g(,{"name":"list_filter)g"
    R"g(_lists","description":"Filter lists (Spamhaus DROP, FireHOL Level 1, abuse.ch Feodo Tracker,)g"
    R"g( MalwareBazaar, own sources): enabled, state, entries, rules, last update, next update, last)g"
    R"g( error; plus the exception list and the protected ranges.","inputSchema":{"type":"object","p)g"
    R"g(roperties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_hash_matches","description)g"
    R"g(":"Programs blocked because their SHA-256 is on a malware hash list, the hash exceptions, an)g"
    R"g(d how many files were checked.","inputSchema":{"type":"object","properties":{}},"annotations)g"
    R"g(":{"readOnlyHint":true}},{"name":"list_orphaned_rules","description":"Rules whose program fi)g"
    R"g(le no longer exists.","inputSchema":{"type":"object","properties":{}},"annotations":{"readOn)g"
    R"g(lyHint":true}},{"name":"list_rule_reviews","description":"Rule guard: new or changed firewal)g"
    R"g(l rules of other programs waiting for the user's review (id, rule, count, since), rules the )g"
    R"g(guard disabled, trusted groups. Only a human decides (kesp CLI or kesp-ui).","inputSchema":{)g"
    R"g("type":"object","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"list_rules",")g"
    R"g(description":"List Windows Firewall rules (kesp-managed and foreign) with filters and paging)g"
    R"g(. Returns {total, items}.","inputSchema":{"type":"object","properties":{"owner":{"anyOf":[{")g"
    R"g($ref":"#/$defs/OwnerArg"},{"type":"null"}],"description":"all (default), kesp or foreign."},)g"
    R"g("text":{"type":["string","null"],"description":"Substring of name or description (case-insen)g"
    R"g(sitive)."},"program":{"type":["string","null"],"description":"Substring of the program path )g"
    R"g((case-insensitive)."},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action)g"
    R"g(":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}]},"enabled":{"type":["boolean","null"]},")g"
    R"g(wildcard_id":{"type":["string","null"],"description":"Only rules derived from this wildcard )g"
    R"g(id."},"origin":{"type":["string","null"],"description":"Only rules of this origin: manual, w)g"
    R"g(ildcard, notification, learning (allowed\nautomatically because the program is signed), filt)g"
    R"g(er_list, hash or profile."},"limit":{"type":["integer","null"],"format":"uint","minimum":0,")g"
    R"g(description":"Page size (default 100)."},"offset":{"type":["integer","null"],"format":"uint")g"
    R"g(,"minimum":0}},"$defs":{"OwnerArg":{"type":"string","enum":["all","kesp","foreign"]},"Dir":{)g"
    R"g("type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$sch)g"
    R"g(ema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{")g"
    R"g(name":"list_wildcards","description":"List wildcard program-path rules with the number of de)g"
    R"g(rived rules.","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":)g"
    R"g(true}},{"name":"preview_wildcard","description":"Show which existing programs a wildcard pat)g"
    R"g(tern matches, without changing anything. Also reports whether the pattern counts as broad.",)g"
    R"g("inputSchema":{"type":"object","properties":{"pattern":{"type":"string","description":"Absol)g"
    R"g(ute path pattern: `*` within a segment, `**` across segments, `?` one character.\nMust end i)g"
    R"g(n `.exe` or `*`. Example: `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"limit":{"type":["i)g"
    R"g(nteger","null"],"format":"uint","minimum":0,"description":"Maximum number of listed matches )g"
    R"g((default 200)."}},"required":["pattern"],"$schema":"https://json-schema.org/draft/2020-12/sc)g"
    R"g(hema"},"annotations":{"readOnlyHint":true}},{"name":"release_profile","description":"Restore)g"
    R"g( the original firewall state and stop managing the profile. Needs MCP write access.","inputS)g"
    R"g(chema":{"type":"object","properties":{"reason":{"type":"string","description":"Why the chang)g"
    R"g(e is made (1-500 characters)."}},"required":["reason"],"$schema":"https://json-schema.org/dr)g"
    R"g(aft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"r)g"
    R"g(emove_filter_list","description":"Remove an own filter list source and its rules (built-in l)g"
    R"g(ists can only be disabled). Needs MCP write access.","inputSchema":{"type":"object","propert)g"
    R"g(ies":{"id":{"type":"string","description":"UUID (rule) or id/name (wildcard)."},"reason":{"t)g"
    R"g(ype":"string","description":"Why the change is made (1-500 characters)."}},"required":["id",)g"
    R"g("reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnly)g"
    R"g(Hint":false,"destructiveHint":true}},{"name":"set_filter_list_enabled","description":"Enable)g"
    R"g( or disable a filter list. Enabling downloads the list and writes block rules for all progra)g"
    R"g(ms; only on the user's request. Needs MCP write access.","inputSchema":{"type":"object","pro)g"
    R"g(perties":{"id":{"type":"string","description":"List id from list_filter_lists, e.g. spamhaus)g"
    R"g(-drop-v4."},"enabled":{"type":"boolean"},"reason":{"type":"string","description":"Why the ch)g"
    R"g(ange is made (1-500 characters)."}},"required":["id","enabled","reason"],"$schema":"https://)g"
    R"g(json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint")g"
    R"g(:true}},{"name":"set_list_exceptions","description":"Replace the exception list: addresses, )g"
    R"g(CIDR blocks or ranges that filter lists never block. Needs MCP write access.","inputSchema":)g"
    R"g({"type":"object","properties":{"exceptions":{"type":"array","items":{"type":"string"},"descr)g"
    R"g(iption":"The complete new exception list: addresses, CIDR blocks or ranges a-b."},"reason":{)g"
    R"g("type":"string","description":"Why the change is made (1-500 characters)."}},"required":["ex)g"
    R"g(ceptions","reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":)g"
    R"g({"readOnlyHint":false,"destructiveHint":true}})g"
    R"g(,{"name":"set_monitor","description":"Turn the network monitor on or off. Off stops recording; )g"
    R"g(the history stays until it expires. Needs MCP write access.","inputSchema":{"type":"object","pr)g"
    R"g(operties":{"enabled":{"type":"boolean"},"reason":{"type":"string","description":"Why the change)g"
    R"g( is made (1-500 characters)."}},"required":["enabled","reason"],"$schema":"https://json-schema.)g"
    R"g(org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":false}})g"
    R"g(,{"name":"set_profile","description":"Switch t)g"
    R"g(he filter profile (high, medium, low, off), optionally for a number of minutes after which k)g"
    R"g(esp returns to the previous profile. The first switch saves the original firewall state. Cha)g"
    R"g(nges system-wide settings: only on the user's request. Needs MCP write access.","inputSchema)g"
    R"g(":{"type":"object","properties":{"profile":{"$ref":"#/$defs/ProfileArg"},"minutes":{"type":[)g"
    R"g("integer","null"],"format":"uint32","minimum":0,"description":"Return to the current profile)g"
    R"g( after this many minutes (1-1440); omit for a permanent\nswitch. Needs a managed profile to )g"
    R"g(return to."},"reason":{"type":"string","description":"Why the change is made (1-500 characte)g"
    R"g(rs)."}},"required":["profile","reason"],"$defs":{"ProfileArg":{"oneOf":[{"type":"string","co)g"
    R"g(nst":"high","description":"Block all traffic, even programs with an allow rule."},{"type":"s)g"
    R"g(tring","const":"medium","description":"Outbound only with an allow rule; blocked programs cr)g"
    R"g(eate notifications."},{"type":"string","const":"low","description":"All outbound except bloc)g"
    R"g(k rules."},{"type":"string","const":"off","description":"Firewall off."}]}},"$schema":"https)g"
    R"g(://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHi)g"
    R"g(nt":true}},{"name":"status","description":"Service status: enabled flag, MCP write access, r)g"
    R"g(ule counts, watcher and block-event availability, open alerts.","inputSchema":{"type":"objec)g"
    R"g(t","properties":{}},"annotations":{"readOnlyHint":true}},{"name":"update_filter_lists","desc)g"
    R"g(ription":"Download one or all enabled filter lists now (the service also updates them automa)g"
    R"g(tically, default every 24 hours). Needs MCP write access.","inputSchema":{"type":"object","p)g"
    R"g(roperties":{"id":{"type":["string","null"],"description":"One list; all enabled lists if abs)g"
    R"g(ent."},"reason":{"type":"string","description":"Why the update is requested (1-500 character)g"
    R"g(s)."}},"required":["reason"],"$schema":"https://json-schema.org/draft/2020-12/schema"},"anno)g"
    R"g(tations":{"readOnlyHint":false,"destructiveHint":false}},{"name":"update_rule","description")g"
    R"g(:"Change fields of an kesp rule (foreign rules are read-only). Needs MCP write access.","inp)g"
    R"g(utSchema":{"type":"object","properties":{"id":{"type":"string","description":"UUID of an kes)g"
    R"g(p rule (foreign rules cannot be changed)."},"patch":{"$ref":"#/$defs/RulePatchArg"},"expecte)g"
    R"g(d_revision":{"type":["integer","null"],"format":"uint64","minimum":0,"description":"Revision)g"
    R"g( from get_rule; the update fails with E_CONFLICT if it changed meanwhile."},"reason":{"type")g"
    R"g(:"string","description":"Why the change is made (1-500 characters)."}},"required":["id","pat)g"
    R"g(ch","reason"],"$defs":{"RulePatchArg":{"type":"object","properties":{"name":{"type":["string)g"
    R"g(","null"]},"program":{"type":["string","null"]},"service":{"type":["string","null"]},"direct)g"
    R"g(ion":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/)g"
    R"g(Act"},{"type":"null"}]},"protocol":{"type":["string","null"]},"local_ports":{"type":["string)g"
    R"g(","null"]},"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","n)g"
    R"g(ull"]},"enabled":{"type":["boolean","null"]},"description":{"type":["string","null"]}}},"Dir)g"
    R"g(":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$)g"
    R"g(schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,)g"
    R"g("destructiveHint":true}},{"name":"update_wildcard","description":"Change a wildcard rule; it)g"
    R"g(s derived rules are updated. Needs MCP write access.","inputSchema":{"type":"object","proper)g"
    R"g(ties":{"id":{"type":"string","description":"Wildcard id or name."},"patch":{"$ref":"#/$defs/)g"
    R"g(WildcardPatchArg"},"expected_revision":{"type":["integer","null"],"format":"uint64","minimum)g"
    R"g(":0},"confirm_broad":{"type":"boolean","default":false},"reason":{"type":"string","descripti)g"
    R"g(on":"Why the change is made (1-500 characters)."}},"required":["id","patch","reason"],"$defs)g"
    R"g(":{"WildcardPatchArg":{"type":"object","properties":{"name":{"type":["string","null"]},"patt)g"
    R"g(ern":{"type":["string","null"]},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"})g"
    R"g(]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}]},"protocol":{"type":["string",)g"
    R"g("null"]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["string","null"]},)g"
    R"g("remote_addresses":{"type":["string","null"]},"priority":{"type":["integer","null"],"format")g"
    R"g(:"int32"},"enabled":{"type":["boolean","null"]},"description":{"type":["string","null"]}}},")g"
    R"g(Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}})g"
    R"g(,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":fal)g"
    R"g(se,"destructiveHint":true}}]}})g";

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

// The check sends only what the agent gave; the hash listing nothing; the withdrawal the hash as
// received and the reason last. No tool adds a hash exception.
TEST_F(Transcript, CheckAndHashToolsSendTheirKeys) {
  struct Case {
    std::string tool;
    std::string arguments;  // none: the call carries no `arguments`
    std::string method;
    std::string params;
  };
  const std::string upper(64, 'A');
  const std::vector<Case> cases = {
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

  const std::size_t sent = svc->calls().size();
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"check_filter_lists", R"({"address":5})"},
      {"check_filter_lists", R"({"sha256":["a"]})"},
      {"disallow_hash", R"({"reason":"r"})"},
      {"disallow_hash", R"({"sha256":"a"})"},
      {"disallow_hash", R"({"sha256":null,"reason":"r"})"},
  };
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
  struct Case {
    std::string tool;
    std::string arguments;  // none: the call carries no `arguments`
    std::string method;
    std::string params;
  };
  const std::vector<Case> cases = {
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
  int id = 1;
  for (const auto& c : cases) {
    const std::size_t before = svc->calls().size();
    const std::string args = c.arguments.empty() ? "" : R"(,"arguments":)" + c.arguments;
    const std::string answer =
        one(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) +
            R"(,"method":"tools/call","params":{"name":")" + c.tool + "\"" + args + "}}");
    EXPECT_NE(answer.find(R"("structuredContent":{"ok":true,"method":")" + c.method + "\"}"),
              std::string::npos)
        << c.tool << answer;
    auto calls = svc->calls();
    ASSERT_EQ(calls.size(), before + 1) << c.tool << " " << c.arguments;
    EXPECT_EQ(calls.back().method, c.method);
    EXPECT_EQ(json::dump(calls.back().params), c.params) << c.tool << " " << c.arguments;
  }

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
    std::string request = R"({"jsonrpc":"2.0","id":90,"method":"tools/call","params":{"name":")";
    request.append(tool).append("\"");
    if (!arguments.empty()) request.append(R"(,"arguments":)").append(arguments);
    request.append("}}");
    EXPECT_EQ(one(request),
              R"({"jsonrpc":"2.0","id":90,"result":{"content":[{"type":"text","text":"failed to )"
              R"(deserialize parameters: )" +
                  message + R"("}],"isError":true}})")
        << tool << " " << arguments;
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
