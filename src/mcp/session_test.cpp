/*
 * Feeds a Session lines of JSON-RPC and compares the answer lines, mostly by their exact text,
 * with a fake service at the other end that records what reaches it. The Transcript fixture runs
 * the session without worker threads, so an answer is there as soon as on_line returns; its
 * helpers check both directions, what is forwarded to the service and what is refused with nothing
 * sent. The record of calls grows through a test, so the helpers compare its length before and
 * after each step. The SessionConcurrency tests at the end use worker threads and steer them
 * through conditions that the test itself releases, not through the timing of the machine.
 */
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

// Joins the sentences with single spaces and returns them as a quoted JSON string, quotes
// included. The expected lines below therefore paste it right after `"instructions":` and add no
// quotes of their own. The quoting matters for the wildcard sentence, whose backslashes must be
// escaped in JSON.
std::string instructions_json() {
  std::string joined;
  // The space goes in front of every sentence but the first, so the text neither starts nor ends
  // with one.
  for (const auto& s : kSentences) joined += (joined.empty() ? "" : " ") + s;
  std::string out;
  json::append_quoted(out, joined);
  return out;
}

// The whole expected answer to a `tools/list` with id 2, which is why the requests compared with
// it use that id. The pieces are cut at a fixed width, in the middle of words and keys, and the
// compiler joins them. The comparison is by exact text: a changed description, limit, key order or
// tool name must be changed here as well. The tools stand in byte order of their names, in which
// `_` comes before the letters: `list_rule_reviews` precedes `list_rules`. The delimiter `g` keeps
// a `)"` within the text from ending a piece.
const std::string kToolsList =
    R"g({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"ack_alerts","description":"Acknowledge one a)g"
    R"g(lert (id) or all open alerts (all=true). Acknowledging a conflict lets kesp restore the rule aga)g"
    R"g(in. Needs MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":["string")g"
    R"g(,"null"],"description":"Alert id (UUID or its first 8 hex digits); omit together with all=true t)g"
    R"g(o acknowledge every open alert."},"all":{"type":"boolean","default":false},"reason":{"type":"str)g"
    R"g(ing","description":"Why the alerts are acknowledged (1-500 characters)."}},"required":["reason"])g"
    R"g(,"additionalProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotat)g"
    R"g(ions":{"readOnlyHint":false,"destructiveHint":false}},{"name":"add_filter_list","description":"A)g"
    R"g(dd an own filter list source (https only). An enabled IP list blocks its addresses for all progr)g"
    R"g(ams. Needs MCP write access.","inputSchema":{"type":"object","properties":{"name":{"type":"strin)g"
    R"g(g"},"url":{"type":"string","description":"https:// address of the list."},"kind":{"$ref":"#/$def)g"
    R"g(s/ListKindArg"},"interval_hours":{"type":["integer","null"],"format":"uint32","minimum":1,"maxim)g"
    R"g(um":720,"description":"Update interval in hours (1-720, default 24)."},"keep_days":{"type":["int)g"
    R"g(eger","null"],"format":"uint32","minimum":1,"maximum":365,"description":"Hash lists: keep hashes)g"
    R"g( this many days after they were last listed (1-365)."},"enabled":{"type":["boolean","null"],"des)g"
    R"g(cription":"Add the list enabled (default true)."},"reason":{"type":"string","description":"Why t)g"
    R"g(he list is added (1-500 characters)."}},"required":["name","url","kind","reason"],"additionalPro)g"
    R"g(perties":false,"$defs":{"ListKindArg":{"oneOf":[{"type":"string","const":"ip","description":"IP )g"
    R"g(addresses, CIDR blocks, ranges."},{"type":"string","const":"hash","description":"SHA-256 hashes )g"
    R"g(of malicious files."}]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations")g"
    R"g(:{"readOnlyHint":false,"destructiveHint":true}},{"name":"check_filter_lists","description":"Whic)g"
    R"g(h enabled filter lists contain an IP address or a SHA-256, and whether the address is protected )g"
    R"g(or excepted (i.e. not blocked).","inputSchema":{"type":"object","properties":{"address":{"type":)g"
    R"g(["string","null"],"description":"IP address to look up."},"sha256":{"type":["string","null"],"de)g"
    R"g(scription":"SHA-256 to look up."}},"additionalProperties":false,"$schema":"https://json-schema.o)g"
    R"g(rg/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"cleanup_orphaned_rules",)g"
    R"g("description":"Delete orphaned kesp rules (program missing). Needs MCP write access.","inputSche)g"
    R"g(ma":{"type":"object","properties":{"reason":{"type":"string","description":"Why the change is ma)g"
    R"g(de (1-500 characters)."}},"required":["reason"],"additionalProperties":false,"$schema":"https://)g"
    R"g(json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":tru)g"
    R"g(e}},{"name":"clear_monitor_history","description":"Delete everything the network monitor recorde)g"
    R"g(d (traffic statistics, connection log, first sightings). Needs MCP write access.","inputSchema":)g"
    R"g({"type":"object","properties":{"reason":{"type":"string","description":"Why the change is made ()g"
    R"g(1-500 characters)."}},"required":["reason"],"additionalProperties":false,"$schema":"https://json)g"
    R"g(-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},)g"
    R"g({"name":"configure_filter_list","description":"Change the update interval (hours, at least 1) or)g"
    R"g( the retention of a hash list. Needs MCP write access.","inputSchema":{"type":"object","properti)g"
    R"g(es":{"id":{"type":"string"},"interval_hours":{"type":["integer","null"],"format":"uint32","minim)g"
    R"g(um":1,"maximum":720,"description":"Update interval in hours (1-720)."},"keep_days":{"type":["int)g"
    R"g(eger","null"],"format":"uint32","minimum":1,"maximum":365,"description":"Hash lists: keep hashes)g"
    R"g( this many days after they were last listed (1-365)."},"reason":{"type":"string","description":")g"
    R"g(Why the change is made (1-500 characters)."}},"required":["id","reason"],"additionalProperties":)g"
    R"g(false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":fa)g"
    R"g(lse,"destructiveHint":false}},{"name":"create_rule","description":"Create a firewall rule in the)g"
    R"g( kesp group. Needs MCP write access.","inputSchema":{"type":"object","properties":{"spec":{"$ref)g"
    R"g(":"#/$defs/RuleSpecArg"},"expires_in_secs":{"type":["integer","null"],"format":"uint64","minimum)g"
    R"g(":60,"maximum":604800,"description":"Temporary rule: removed after this many seconds (60-604800))g"
    R"g(."},"until_restart":{"type":"boolean","description":"Temporary rule: removed after the next rest)g"
    R"g(art of the machine.","default":false},"reason":{"type":"string","description":"Why the change is)g"
    R"g( made (1-500 characters); stored in the change log."}},"required":["spec","reason"],"additionalP)g"
    R"g(roperties":false,"$defs":{"RuleSpecArg":{"type":"object","properties":{"name":{"type":"string",")g"
    R"g(description":"Display name (1-100 characters); the firewall name becomes `kesp: <name> [<id8>]`.)g"
    R"g("},"program":{"type":["string","null"],"description":"Absolute program path; environment variabl)g"
    R"g(es like %SystemRoot% are allowed. Without a program or service the rule applies to every program)g"
    R"g(."},"service":{"type":["string","null"],"description":"Windows service short name."},"direction")g"
    R"g(:{"$ref":"#/$defs/Dir"},"action":{"$ref":"#/$defs/Act"},"protocol":{"anyOf":[{"type":"string"},{)g"
    R"g("type":"integer","minimum":0,"maximum":255},{"type":"null"}],"description":"any (default), tcp, )g"
    R"g(udp, icmpv4, icmpv6 or a protocol number 0-255."},"local_ports":{"type":["string","null"],"descr)g"
    R"g(iption":"e.g. `80,443,8000-8100` (tcp/udp only)."},"remote_ports":{"type":["string","null"]},"re)g"
    R"g(mote_addresses":{"type":["string","null"],"description":"e.g. `10.0.0.0/8,192.168.1.10,LocalSubn)g"
    R"g(et`."},"enabled":{"type":["boolean","null"],"description":"Default true."},"description":{"type")g"
    R"g(:["string","null"]}},"required":["name","direction","action"],"additionalProperties":false},"Dir)g"
    R"g(":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$sche)g"
    R"g(ma":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destruc)g"
    R"g(tiveHint":false}},{"name":"create_wildcard","description":"Create a wildcard rule; kesp creates )g"
    R"g(one firewall rule per matching program now and for programs that appear later. Needs MCP write a)g"
    R"g(ccess.","inputSchema":{"type":"object","properties":{"spec":{"$ref":"#/$defs/WildcardSpecArg"},")g"
    R"g(confirm_broad":{"type":"boolean","description":"Required for very broad patterns (base close to )g"
    R"g(a drive root or a user profile).","default":false},"reason":{"type":"string","description":"Why )g"
    R"g(the change is made (1-500 characters)."}},"required":["spec","reason"],"additionalProperties":fa)g"
    R"g(lse,"$defs":{"WildcardSpecArg":{"type":"object","properties":{"name":{"type":"string","descripti)g"
    R"g(on":"Unique name (1-100 characters)."},"pattern":{"type":"string","description":"Absolute path p)g"
    R"g(attern, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"direction":{"anyOf":[{"$ref":"#/$de)g"
    R"g(fs/Dir"},{"type":"null"}],"description":"Default out."},"action":{"anyOf":[{"$ref":"#/$defs/Act")g"
    R"g(},{"type":"null"}],"description":"Default allow."},"protocol":{"anyOf":[{"type":"string"},{"type)g"
    R"g(":"integer","minimum":0,"maximum":255},{"type":"null"}]},"local_ports":{"type":["string","null"])g"
    R"g(},"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null"]},"prior)g"
    R"g(ity":{"type":["integer","null"],"format":"int32","description":"Higher wins when several wildcar)g"
    R"g(ds match one program (default 0)."},"enabled":{"type":["boolean","null"]},"description":{"type":)g"
    R"g(["string","null"]}},"required":["name","pattern"],"additionalProperties":false},"Dir":{"type":"s)g"
    R"g(tring","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$schema":"https:/)g"
    R"g(/json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false}},{"name":"decide_no)g"
    R"g(tification","description":"Decide a notification: allow or block the program (permanent, 5m, 1h )g"
    R"g(or until_restart) or ignore it. Needs MCP write access.","inputSchema":{"type":"object","propert)g"
    R"g(ies":{"id":{"type":"string","description":"Notification id from list_notifications (UUID or its )g"
    R"g(first 8 hex digits)."},"decision":{"$ref":"#/$defs/DecisionArg"},"duration":{"$ref":"#/$defs/Dur)g"
    R"g(ationArg","description":"Lifetime of the created rule (default permanent).","default":"permanent)g"
    R"g("},"service":{"type":["string","null"],"description":"One of the notification's services; requir)g"
    R"g(ed if the process hosts several."},"reason":{"type":"string","description":"Why the decision is )g"
    R"g(made (1-500 characters)."}},"required":["id","decision","reason"],"additionalProperties":false,")g"
    R"g($defs":{"DecisionArg":{"oneOf":[{"type":"string","enum":["allow","block"]},{"type":"string","con)g"
    R"g(st":"ignore","description":"No new notification for this program for 10 minutes."}]},"DurationAr)g"
    R"g(g":{"type":"string","enum":["permanent","5m","1h","until_restart"]}},"$schema":"https://json-sch)g"
    R"g(ema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":false}},{"n)g"
    R"g(ame":"delete_rule","description":"Delete a kesp rule. Rules derived from a wildcard are removed )g"
    R"g(by changing the wildcard instead. Needs MCP write access.","inputSchema":{"type":"object","prope)g"
    R"g(rties":{"id":{"type":"string","description":"delete_rule: the rule's UUID or the 8 hex digits in)g"
    R"g( the bracket that ends its firewall name; delete_wildcard: the wildcard's UUID, its first 8 hex )g"
    R"g(digits or its name; remove_filter_list: the list id."},"reason":{"type":"string","description":")g"
    R"g(Why the change is made (1-500 characters)."}},"required":["id","reason"],"additionalProperties":)g"
    R"g(false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":fa)g"
    R"g(lse,"destructiveHint":true}},{"name":"delete_wildcard","description":"Delete a wildcard rule and)g"
    R"g( all rules derived from it. Needs MCP write access.","inputSchema":{"type":"object","properties")g"
    R"g(:{"id":{"type":"string","description":"delete_rule: the rule's UUID or the 8 hex digits in the b)g"
    R"g(racket that ends its firewall name; delete_wildcard: the wildcard's UUID, its first 8 hex digits)g"
    R"g( or its name; remove_filter_list: the list id."},"reason":{"type":"string","description":"Why th)g"
    R"g(e change is made (1-500 characters)."}},"required":["id","reason"],"additionalProperties":false,)g"
    R"g("$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"d)g"
    R"g(estructiveHint":true}},{"name":"disallow_hash","description":"Remove a hash exception: the progr)g"
    R"g(am is blocked again if its hash is still listed. (Adding a hash exception is reserved to the use)g"
    R"g(r: kesp CLI or kesp-ui.) Needs MCP write access.","inputSchema":{"type":"object","properties":{")g"
    R"g(sha256":{"type":"string"},"reason":{"type":"string","description":"Why the change is made (1-500)g"
    R"g( characters)."}},"required":["sha256","reason"],"additionalProperties":false,"$schema":"https://)g"
    R"g(json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":fal)g"
    R"g(se}},{"name":"get_blocked_stats","description":"Statistics of blocked connections over the last )g"
    R"g(hours (default 7 days): total attempts, distinct programs, attempts per hour (UTC buckets, oldes)g"
    R"g(t first), top programs and top remote addresses.","inputSchema":{"type":"object","properties":{")g"
    R"g(hours":{"type":["integer","null"],"format":"uint32","minimum":1,"maximum":168,"description":"Win)g"
    R"g(dow in hours, 1-168 (default 168 = 7 days)."},"top":{"type":["integer","null"],"format":"uint",")g"
    R"g(minimum":1,"maximum":50,"description":"Length of the top lists, 1-50 (default 10)."}},"additiona)g"
    R"g(lProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"rea)g"
    R"g(dOnlyHint":true}},{"name":"get_profile","description":"Filter profile: managed profile (null = n)g"
    R"g(ot managed), whether it is applied, the current firewall policy per network profile and the save)g"
    R"g(d original state.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},)g"
    R"g("annotations":{"readOnlyHint":true}},{"name":"get_program_info","description":"What a program fi)g"
    R"g(le says about itself: version resource (description, company, product, versions, original name, )g"
    R"g(copyright), signature (embedded, Windows catalog or none) and signer, PE header (architecture, G)g"
    R"g(UI/console, build time), size, dates and SHA-256 (files up to 256 MB). Read locally with the rig)g"
    R"g(hts of the MCP server's user; needs no service.","inputSchema":{"type":"object","properties":{"p)g"
    R"g(ath":{"type":"string","description":"Absolute path of the program file."}},"required":["path"],")g"
    R"g(additionalProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotatio)g"
    R"g(ns":{"readOnlyHint":true}},{"name":"get_rule","description":"Get one rule by id.","inputSchema":)g"
    R"g({"type":"object","properties":{"id":{"type":"string","description":"Rule id: UUID for kesp rules)g"
    R"g(, `foreign:<16 hex>` for rules of other programs; also the 8 hex digits in the bracket that ends)g"
    R"g( a kesp rule's firewall name."}},"required":["id"],"additionalProperties":false,"$schema":"https)g"
    R"g(://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"get_sett)g"
    R"g(ings","description":"Current settings, including whether MCP write access is enabled.","inputSch)g"
    R"g(ema":{"type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint)g"
    R"g(":true}},{"name":"get_traffic_stats","description":"Network monitor: bytes received and sent and)g"
    R"g( connections per program over the last hours (default 24, up to 30 days), busiest first; buckets)g"
    R"g( per hour (up to 48 hours) or day; programs that used the network for the first time in the last)g"
    R"g( 24 hours are marked new.","inputSchema":{"type":"object","properties":{"hours":{"type":["intege)g"
    R"g(r","null"],"format":"uint32","minimum":1,"maximum":720,"description":"Period in hours, 1-720 (de)g"
    R"g(fault 24)."},"top":{"type":["integer","null"],"format":"uint","minimum":1,"maximum":200,"descrip)g"
    R"g(tion":"Number of programs, 1-200 (default 50)."}},"additionalProperties":false,"$schema":"https:)g"
    R"g(//json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_aler)g"
    R"g(ts","description":"Alerts: adopted or restored drift, conflicts, failures.","inputSchema":{"type)g"
    R"g(":"object","properties":{"state":{"anyOf":[{"$ref":"#/$defs/AlertState"},{"type":"null"}],"descr)g"
    R"g(iption":"open (default) or all."}},"additionalProperties":false,"$defs":{"AlertState":{"type":"s)g"
    R"g(tring","enum":["open","all"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annota)g"
    R"g(tions":{"readOnlyHint":true}},{"name":"list_audit","description":"Change log: who changed what, )g"
    R"g(when and why (kept 90 days).","inputSchema":{"type":"object","properties":{"since":{"type":["str)g"
    R"g(ing","null"],"description":"RFC 3339 time (2026-11-01T00:00:00Z), a date YYYY-MM-DD (from the st)g"
    R"g(art of that UTC day)\nor a period back from now (90s, 5m, 2h, 7d)."},"until":{"type":["string",")g"
    R"g(null"],"description":"The same forms as since; a date YYYY-MM-DD reaches to the end of that UTC )g"
    R"g(day."},"limit":{"type":["integer","null"],"format":"uint","minimum":1,"maximum":10000,"descripti)g"
    R"g(on":"1-10000 (default 200), newest first."},"action":{"type":["string","null"],"description":"e.)g"
    R"g(g. rule.create, wildcard.update, write.denied."},"client_kind":{"type":["string","null"],"descri)g"
    R"g(ption":"cli, mcp, gui, service or test."}},"additionalProperties":false,"$schema":"https://json-)g"
    R"g(schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name":"list_blocked_con)g"
    R"g(nections","description":"Recently blocked connections (Security log event 5157), newest first. `)g"
    R"g(available=false` means the audit policy is off.","inputSchema":{"type":"object","properties":{"l)g"
    R"g(imit":{"type":["integer","null"],"format":"uint","minimum":1,"maximum":1000,"description":"Maxim)g"
    R"g(um entries, 1-1000 (default 100, newest first)."},"program":{"type":["string","null"],"descripti)g"
    R"g(on":"Substring of the program path."},"since":{"type":["string","null"],"description":"Only atte)g"
    R"g(mpts at or after this time: RFC 3339 (2026-11-01T00:00:00Z), a date YYYY-MM-DD\n(from the start )g"
    R"g(of that UTC day) or a period back from now (90s, 5m, 2h, 7d); the history\ncovers at least 7 day)g"
    R"g(s."}},"additionalProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"an)g"
    R"g(notations":{"readOnlyHint":true}},{"name":"list_connections","description":"Network monitor: the)g"
    R"g( connection log, newest first. One entry per day, program, protocol, remote address and port (re)g"
    R"g(mote port for outbound, local port for inbound) with host name (from this machine's own DNS look)g"
    R"g(ups), direction, first and last time, bytes and connection count.","inputSchema":{"type":"object)g"
    R"g(","properties":{"since":{"type":["string","null"],"description":"Only entries active at or after)g"
    R"g( this time: RFC 3339 (2026-11-01T00:00:00Z), a date\nYYYY-MM-DD (from the start of that UTC day))g"
    R"g( or a period back from now (90s, 5m, 2h, 7d);\ndefault the last 24 hours, at most 7 days back."})g"
    R"g(,"program":{"type":["string","null"],"description":"Program name or part of its path."},"text":{)g"
    R"g("type":["string","null"],"description":"Filter over program, address, host name and port."},"int)g"
    R"g(ernet_only":{"type":"boolean","description":"Hide loopback and the local network (private ranges)g"
    R"g(, link-local, multicast, broadcast).","default":false},"limit":{"type":["integer","null"],"forma)g"
    R"g(t":"uint","minimum":1,"maximum":5000,"description":"1-5000 (default 500)."}},"additionalProperti)g"
    R"g(es":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint)g"
    R"g(":true}},{"name":"list_filter_lists","description":"Filter lists (Spamhaus DROP, FireHOL Level 1)g"
    R"g(, abuse.ch Feodo Tracker, MalwareBazaar, own sources): enabled, state, entries, rules, last upda)g"
    R"g(te, next update, last error; plus the exception list and the protected ranges.","inputSchema":{")g"
    R"g(type":"object","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true})g"
    R"g(},{"name":"list_hash_matches","description":"Programs blocked because their SHA-256 is on a malw)g"
    R"g(are hash list, the hash exceptions, and how many files were checked.","inputSchema":{"type":"obj)g"
    R"g(ect","properties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true}},{"name":)g"
    R"g("list_notifications","description":"Open notifications: programs blocked in profile medium that )g"
    R"g(have no rule (program, publisher, services, destination, attempts), and the notification excepti)g"
    R"g(ons (programs and folders that never notify).","inputSchema":{"type":"object","properties":{},"a)g"
    R"g(dditionalProperties":false},"annotations":{"readOnlyHint":true}},{"name":"list_orphaned_rules",")g"
    R"g(description":"Rules whose program file no longer exists.","inputSchema":{"type":"object","proper)g"
    R"g(ties":{},"additionalProperties":false},"annotations":{"readOnlyHint":true}},{"name":"list_rule_r)g"
    R"g(eviews","description":"Rule guard: new or changed firewall rules of other programs waiting for t)g"
    R"g(he user's review (id, rule, count, since), rules the guard disabled, trusted groups. Only a huma)g"
    R"g(n decides (kesp CLI or kesp-ui).","inputSchema":{"type":"object","properties":{},"additionalProp)g"
    R"g(erties":false},"annotations":{"readOnlyHint":true}},{"name":"list_rules","description":"List Win)g"
    R"g(dows Firewall rules (kesp-managed and foreign) with filters and paging. Returns {total, items}.")g"
    R"g(,"inputSchema":{"type":"object","properties":{"owner":{"anyOf":[{"$ref":"#/$defs/OwnerArg"},{"ty)g"
    R"g(pe":"null"}],"description":"all (default), kesp or foreign."},"text":{"type":["string","null"],")g"
    R"g(description":"Substring of name or description (case-insensitive)."},"program":{"type":["string")g"
    R"g(,"null"],"description":"Substring of the program path (case-insensitive)."},"direction":{"anyOf")g"
    R"g(:[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"nu)g"
    R"g(ll"}]},"enabled":{"type":["boolean","null"]},"wildcard_id":{"type":["string","null"],"descriptio)g"
    R"g(n":"Only rules derived from this wildcard: its UUID or first 8 hex digits."},"origin":{"type":[")g"
    R"g(string","null"],"description":"Only rules of this origin: manual, wildcard, notification, learni)g"
    R"g(ng (allowed\nautomatically because the program is signed), filter_list, hash or profile."},"limi)g"
    R"g(t":{"type":["integer","null"],"format":"uint","minimum":1,"maximum":5000,"description":"Page siz)g"
    R"g(e, 1-5000 (default 100)."},"offset":{"type":["integer","null"],"format":"uint","minimum":0}},"ad)g"
    R"g(ditionalProperties":false,"$defs":{"OwnerArg":{"type":"string","enum":["all","kesp","foreign"]},)g"
    R"g("Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allow","block"]}},"$)g"
    R"g(schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"n)g"
    R"g(ame":"list_wildcards","description":"List wildcard program-path rules with the number of derived)g"
    R"g( rules.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotatio)g"
    R"g(ns":{"readOnlyHint":true}},{"name":"preview_wildcard","description":"Show which existing program)g"
    R"g(s a wildcard pattern matches, without changing anything. Also reports whether the pattern counts)g"
    R"g( as broad.","inputSchema":{"type":"object","properties":{"pattern":{"type":"string","description)g"
    R"g(":"Absolute path pattern: `*` within a segment, `**` across segments, `?` one character.\nMust e)g"
    R"g(nd in `.exe` or `*`. Example: `C:\\Users\\me\\code\\**\\target\\*\\*.exe`."},"limit":{"type":["i)g"
    R"g(nteger","null"],"format":"uint","minimum":1,"maximum":10000,"description":"Maximum number of lis)g"
    R"g(ted matches, 1-10000 (default 200)."}},"required":["pattern"],"additionalProperties":false,"$sch)g"
    R"g(ema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":true}},{"name)g"
    R"g(":"release_profile","description":"Restore the original firewall state and stop managing the pro)g"
    R"g(file. Needs MCP write access.","inputSchema":{"type":"object","properties":{"reason":{"type":"st)g"
    R"g(ring","description":"Why the change is made (1-500 characters)."}},"required":["reason"],"additi)g"
    R"g(onalProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{")g"
    R"g(readOnlyHint":false,"destructiveHint":true}},{"name":"remove_filter_list","description":"Remove )g"
    R"g(an own filter list source and its rules (built-in lists can only be disabled). Needs MCP write a)g"
    R"g(ccess.","inputSchema":{"type":"object","properties":{"id":{"type":"string","description":"delete)g"
    R"g(_rule: the rule's UUID or the 8 hex digits in the bracket that ends its firewall name; delete_wi)g"
    R"g(ldcard: the wildcard's UUID, its first 8 hex digits or its name; remove_filter_list: the list id)g"
    R"g(."},"reason":{"type":"string","description":"Why the change is made (1-500 characters)."}},"requ)g"
    R"g(ired":["id","reason"],"additionalProperties":false,"$schema":"https://json-schema.org/draft/2020)g"
    R"g(-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"set_filter_li)g"
    R"g(st_enabled","description":"Enable or disable a filter list. Enabling downloads the list and writ)g"
    R"g(es block rules for all programs; only on the user's request. Needs MCP write access.","inputSche)g"
    R"g(ma":{"type":"object","properties":{"id":{"type":"string","description":"List id from list_filter)g"
    R"g(_lists, e.g. spamhaus-drop-v4."},"enabled":{"type":"boolean"},"reason":{"type":"string","descrip)g"
    R"g(tion":"Why the change is made (1-500 characters)."}},"required":["id","enabled","reason"],"addit)g"
    R"g(ionalProperties":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{)g"
    R"g("readOnlyHint":false,"destructiveHint":true}},{"name":"set_list_exceptions","description":"Repla)g"
    R"g(ce the exception list: addresses, CIDR blocks or ranges that filter lists never block. Needs MCP)g"
    R"g( write access.","inputSchema":{"type":"object","properties":{"exceptions":{"type":"array","items)g"
    R"g(":{"type":"string"},"description":"The complete new exception list: addresses, CIDR blocks or ra)g"
    R"g(nges a-b."},"reason":{"type":"string","description":"Why the change is made (1-500 characters).")g"
    R"g(}},"required":["exceptions","reason"],"additionalProperties":false,"$schema":"https://json-schem)g"
    R"g(a.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint":true}},{"name)g"
    R"g(":"set_monitor","description":"Turn the network monitor on or off. Off stops recording; the hist)g"
    R"g(ory stays until it expires. Needs MCP write access.","inputSchema":{"type":"object","properties")g"
    R"g(:{"enabled":{"type":"boolean"},"reason":{"type":"string","description":"Why the change is made ()g"
    R"g(1-500 characters)."}},"required":["enabled","reason"],"additionalProperties":false,"$schema":"ht)g"
    R"g(tps://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHin)g"
    R"g(t":false}},{"name":"set_notification_exceptions","description":"Replace the notification excepti)g"
    R"g(ons: programs and folders (wildcard syntax) that never open a notification and are never learned)g"
    R"g(. They stay blocked; nothing is allowed. Needs MCP write access.","inputSchema":{"type":"object")g"
    R"g(,"properties":{"exceptions":{"type":"array","items":{"type":"string"},"description":"The complet)g"
    R"g(e new list: program paths or wildcard patterns such as C:\\Games\\** (at most\n100). Read the cu)g"
    R"g(rrent list with list_notifications first."},"reason":{"type":"string","description":"Why the cha)g"
    R"g(nge is made (1-500 characters)."}},"required":["exceptions","reason"],"additionalProperties":fal)g"
    R"g(se,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false)g"
    R"g(,"destructiveHint":false}},{"name":"set_notifications","description":"Turn notifications about b)g"
    R"g(locked programs on or off. Needs MCP write access.","inputSchema":{"type":"object","properties":)g"
    R"g({"enabled":{"type":"boolean"},"reason":{"type":"string","description":"Why the change is made (1)g"
    R"g(-500 characters)."}},"required":["enabled","reason"],"additionalProperties":false,"$schema":"htt)g"
    R"g(ps://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint":false,"destructiveHint)g"
    R"g(":false}},{"name":"set_profile","description":"Switch the filter profile (high, medium, low, off)g"
    R"g(), optionally for a number of minutes after which kesp returns to the previous profile. The firs)g"
    R"g(t switch saves the original firewall state. Changes system-wide settings: only on the user's req)g"
    R"g(uest. Needs MCP write access.","inputSchema":{"type":"object","properties":{"profile":{"$ref":"#)g"
    R"g(/$defs/ProfileArg"},"minutes":{"type":["integer","null"],"format":"uint32","minimum":1,"maximum")g"
    R"g(:1440,"description":"Return to the current profile after this many minutes (1-1440); omit for a )g"
    R"g(permanent\nswitch. Needs a managed profile to return to."},"reason":{"type":"string","descriptio)g"
    R"g(n":"Why the change is made (1-500 characters)."}},"required":["profile","reason"],"additionalPro)g"
    R"g(perties":false,"$defs":{"ProfileArg":{"oneOf":[{"type":"string","const":"high","description":"Bl)g"
    R"g(ock all traffic, even programs with an allow rule."},{"type":"string","const":"medium","descript)g"
    R"g(ion":"Outbound only with an allow rule; blocked programs create notifications."},{"type":"string)g"
    R"g(","const":"low","description":"All outbound except block rules."},{"type":"string","const":"off")g"
    R"g(,"description":"Firewall off."}]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"an)g"
    R"g(notations":{"readOnlyHint":false,"destructiveHint":true}},{"name":"status","description":"Servic)g"
    R"g(e status: enabled flag, MCP write access, rule counts, watcher and block-event availability, ope)g"
    R"g(n alerts.","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"annotat)g"
    R"g(ions":{"readOnlyHint":true}},{"name":"update_filter_lists","description":"Download one or all en)g"
    R"g(abled filter lists now (the service also updates them automatically, default every 24 hours). Ne)g"
    R"g(eds MCP write access.","inputSchema":{"type":"object","properties":{"id":{"type":["string","null)g"
    R"g("],"description":"One list; all enabled lists if absent."},"reason":{"type":"string","descriptio)g"
    R"g(n":"Why the update is requested (1-500 characters)."}},"required":["reason"],"additionalProperti)g"
    R"g(es":false,"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnlyHint)g"
    R"g(":false,"destructiveHint":false}},{"name":"update_rule","description":"Change fields of a kesp r)g"
    R"g(ule (foreign rules are read-only). Needs MCP write access.","inputSchema":{"type":"object","prop)g"
    R"g(erties":{"id":{"type":"string","description":"Id of a kesp rule (foreign rules cannot be changed)g"
    R"g(): its UUID or the 8 hex digits in the bracket that ends its firewall name."},"patch":{"$ref":"#)g"
    R"g(/$defs/RulePatchArg"},"expected_revision":{"type":["integer","null"],"format":"uint64","minimum")g"
    R"g(:0,"description":"Revision from get_rule; the update fails with E_CONFLICT if it changed meanwhi)g"
    R"g(le."},"reason":{"type":"string","description":"Why the change is made (1-500 characters)."}},"re)g"
    R"g(quired":["id","patch","reason"],"additionalProperties":false,"$defs":{"RulePatchArg":{"type":"ob)g"
    R"g(ject","properties":{"name":{"type":["string","null"]},"program":{"type":["string","null"]},"serv)g"
    R"g(ice":{"type":["string","null"]},"direction":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},")g"
    R"g(action":{"anyOf":[{"$ref":"#/$defs/Act"},{"type":"null"}]},"protocol":{"anyOf":[{"type":"string")g"
    R"g(},{"type":"integer","minimum":0,"maximum":255},{"type":"null"}]},"local_ports":{"type":["string")g"
    R"g(,"null"]},"remote_ports":{"type":["string","null"]},"remote_addresses":{"type":["string","null"])g"
    R"g(},"enabled":{"type":["boolean","null"]},"description":{"type":["string","null"]}},"additionalPro)g"
    R"g(perties":false},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string","enum":["allo)g"
    R"g(w","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotations":{"readOnly)g"
    R"g(Hint":false,"destructiveHint":true}},{"name":"update_wildcard","description":"Change a wildcard )g"
    R"g(rule; its derived rules are updated. Needs MCP write access.","inputSchema":{"type":"object","pr)g"
    R"g(operties":{"id":{"type":"string","description":"Wildcard UUID, its first 8 hex digits or the wil)g"
    R"g(dcard's name."},"patch":{"$ref":"#/$defs/WildcardPatchArg"},"expected_revision":{"type":["intege)g"
    R"g(r","null"],"format":"uint64","minimum":0},"confirm_broad":{"type":"boolean","default":false},"re)g"
    R"g(ason":{"type":"string","description":"Why the change is made (1-500 characters)."}},"required":[)g"
    R"g("id","patch","reason"],"additionalProperties":false,"$defs":{"WildcardPatchArg":{"type":"object")g"
    R"g(,"properties":{"name":{"type":["string","null"]},"pattern":{"type":["string","null"]},"direction)g"
    R"g(":{"anyOf":[{"$ref":"#/$defs/Dir"},{"type":"null"}]},"action":{"anyOf":[{"$ref":"#/$defs/Act"},{)g"
    R"g("type":"null"}]},"protocol":{"anyOf":[{"type":"string"},{"type":"integer","minimum":0,"maximum":)g"
    R"g(255},{"type":"null"}]},"local_ports":{"type":["string","null"]},"remote_ports":{"type":["string")g"
    R"g(,"null"]},"remote_addresses":{"type":["string","null"]},"priority":{"type":["integer","null"],"f)g"
    R"g(ormat":"int32"},"enabled":{"type":["boolean","null"]},"description":{"type":["string","null"]}},)g"
    R"g("additionalProperties":false},"Dir":{"type":"string","enum":["in","out"]},"Act":{"type":"string")g"
    R"g(,"enum":["allow","block"]}},"$schema":"https://json-schema.org/draft/2020-12/schema"},"annotatio)g"
    R"g(ns":{"readOnlyHint":false,"destructiveHint":true}}]}})g";

class Transcript : public ::testing::Test {
 protected:
  // The fixture's members lean on the ones above them: the server takes its connector from `svc`,
  // the session refers to `server`, and its writer appends to `out`. C++ builds them in the order
  // of declaration and destroys them in reverse, so a new order could leave the session with a
  // reference to something not yet built or already gone. GoogleTest makes a new fixture for each
  // test, so the record of calls and the handshake state start afresh.
  std::shared_ptr<FakeService> svc = std::make_shared<FakeService>();
  McpServer server{"p1", svc->connector()};
  std::vector<std::string> out;
  // The last argument turns the worker threads off: a tool call runs inside on_line, the answers
  // stand in `out` in the order of the lines, and `out` needs no lock.
  Session session{server, [this](const std::string& l) { out.push_back(l); }, false};

  // The answers to these lines, in order.
  std::vector<std::string> send(std::initializer_list<std::string_view> lines) {
    // Answers of earlier lines are dropped, so the result belongs to these lines alone. A line
    // that is due no answer, such as a notification, adds nothing, and the result can be shorter
    // than the input.
    out.clear();
    for (auto l : lines) session.on_line(l);
    return out;
  }
  // For a line that must have exactly one answer. Any other count comes back as a text such as `<0
  // answers>`, which equals no expected line and shows up in the failure message, where indexing
  // an empty vector would be undefined behaviour.
  std::string one(std::string_view line) {
    auto r = send({line});
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " answers>";
  }

  // A tools/call line; empty arguments: the call carries none.
  static std::string call_line(std::string_view tool, std::string_view arguments, int id = 90) {
    // The arguments are pasted in as raw JSON text, so a test decides on the order of the keys and
    // can send wrong types, nulls or unknown keys. The tool name is not escaped. For `status`
    // without arguments the line is
    // `{"jsonrpc":"2.0","id":90,"method":"tools/call","params":{"name":"status"}}`.
    std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                       R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + "\"";
    if (!arguments.empty()) line.append(R"(,"arguments":)").append(arguments);
    // The two braces close `params` and the message; the arguments bring their own.
    return line + "}}";
  }

  // One row of a forwarding table: the first two fields are what the agent gives, the last two
  // what the service must receive.
  struct Sent {
    std::string tool;
    std::string arguments;  // none: the call carries no `arguments`
    std::string method;
    // Compared with the dumped params as text, so the order of the keys counts as well as their
    // values.
    std::string params;
  };

  // Each call reaches the service once, with these params, and the default answer comes back.
  void expect_sent(const std::vector<Sent>& cases) {
    // The ids run up from 1 through the table. Nothing is checked against them; they need only be
    // valid ids.
    int id = 1;
    for (const auto& c : cases) {
      // Counted anew for each row, since the record still holds the calls of earlier rows and of
      // earlier steps of the test.
      const std::size_t before = svc->calls().size();
      const std::string answer = one(call_line(c.tool, c.arguments, id++));
      // The fake's default reply repeats the method it was asked for. Finding that method in the
      // structured content shows that the answer came back from the service for this very call and
      // was passed on as a result.
      EXPECT_NE(answer.find(R"("structuredContent":{"ok":true,"method":")" + c.method + "\"}"),
                std::string::npos)
          << c.tool << answer;
      auto calls = svc->calls();
      // Exactly one more call: a repeated call fails here as much as a missing one. The assertion
      // also guards the `back()` calls below. It returns from this helper only, so the calling
      // test goes on with its next statement.
      ASSERT_EQ(calls.size(), before + 1) << c.tool << " " << c.arguments;
      EXPECT_EQ(calls.back().method, c.method);
      EXPECT_EQ(json::dump(calls.back().params), c.params) << c.tool << " " << c.arguments;
    }
  }

  // Refused before the service as an error result of the promised shape, naming the field.
  void expect_refused(std::string_view tool, std::string_view arguments, std::string_view field,
                      std::string_view message) {
    // Taken before the call, so the last check can show that the service's record did not grow.
    const std::size_t before = svc->calls().size();
    auto reply = json::parse(one(call_line(tool, arguments)));
    // Without a parsed reply the lines below would read an empty result, so the helper returns
    // here.
    ASSERT_TRUE(reply) << tool << " " << arguments;
    const json::Value& result = (*reply)["result"];
    // A refused argument is answered as a tool result with `isError`, not as a JSON-RPC error. The
    // JSON-RPC error is kept for calls that are malformed as such or name an unknown tool, as
    // ToolCallsSucceedAndFailAsToolResults shows.
    EXPECT_EQ(result["isError"], true) << tool << " " << arguments;
    // Both sides are dumped and compared as text, which fixes the order code, message, details
    // too. `details` must hold `field` and nothing else.
    EXPECT_EQ(json::dump(result["structuredContent"]),
              json::dump(json::Value{{"code", "E_INVALID_ARGUMENT"},
                                     {"message", std::string(message)},
                                     {"details", {{"field", std::string(field)}}}}))
        << tool << " " << arguments;
    // The text item is the dump of the structured content, so a host that reads only one of the
    // two sees the same refusal.
    EXPECT_EQ(result["content"][0]["text"], json::dump(result["structuredContent"]));
    // The refusal must come from this process: no call, not even a listing to look something up,
    // may have reached the service.
    EXPECT_EQ(svc->calls().size(), before) << tool << " " << arguments;
  }
};

// The id is always 1, which initialize_answer repeats. The client name `agent-x` turns up again in
// the hello sent to the service, where ToolCallsSucceedAndFailAsToolResults looks for it.
std::string initialize_request(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
         std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"agent-x","version":"1.0"}}})";
}

// The full answer for an agreed protocol version. The server's own version stands here as text,
// and once more in the `server/discover` answer of OtherMethodsAndRevisions, so both places must
// follow when it changes.
std::string initialize_answer(std::string_view version) {
  return R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{"tools":{}},"serverInfo":{"name":"kesp","version":"0.2.0"},)"
         R"("instructions":)" +
         instructions_json() + "}}";
}

TEST_F(Transcript, InitializeNegotiatesEachKnownVersionAndFallsBackOtherwise) {
  // Pairs of the version asked for and the version answered. The first four are answered with
  // themselves. The fifth is listed in kKnownVersions too, yet an `initialize` that asks for it
  // gets the one before it in that list. The same fallback answers versions that are not listed,
  // whether later or earlier, and an empty text.
  const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"2024-11-05", "2024-11-05"}, {"2025-03-26", "2025-03-26"},
      {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
      {"2026-07-28", "2025-11-25"}, {"2099-01-01", "2025-11-25"},
      {"2025-01-01", "2025-11-25"}, {"", "2025-11-25"}};
  // All rows go through one session: a repeated `initialize` is accepted and negotiated afresh,
  // with nothing left over from the row before.
  for (const auto& [asked, answered] : table)
    EXPECT_EQ(one(initialize_request(asked)), initialize_answer(answered)) << asked;
  // One successful `initialize` is enough to set this; on_line leaves it alone when the handler
  // returns an error.
  EXPECT_TRUE(session.initialized());
  // A missing `protocolVersion` is not treated like an unknown one: there is no fallback, and the
  // answer is a JSON-RPC error with code -32602.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid params: )"
            R"(`protocolVersion` must be a string"}})");
}

TEST_F(Transcript, ToolsListIsSortedAndStable) {
  // Sent without an `initialize` before it: the list does not depend on the handshake.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), kToolsList);
  // The same text again with a `cursor` in the params: the list comes in one piece, and the cursor
  // changes nothing.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})"),
            kToolsList);
}

// The program tool reads in this process: it judges the path itself and never calls the service.
TEST_F(Transcript, ProgramInfoChecksThePathAndReadsLocally) {
  // The handshake comes first here only so the calls run as they would for a host; its answer is
  // not looked at.
  send({initialize_request("2025-06-18")});
  // Calls the tool and returns its `result` as a value of its own, since `reply` ends with the
  // lambda. The expectation inside it names the arguments, as the lambda is used for many paths.
  const auto result_of = [this](std::string_view arguments) {
    auto reply = json::parse(one(call_line("get_program_info", arguments)));
    EXPECT_TRUE(reply) << arguments;
    return reply ? (*reply)["result"] : json::Value();
  };
  // The paths are JSON inside raw strings, so each backslash of a path is written twice:
  // `\\\\server` stands for `\\server`. The first five have no full root: a bare name, a name
  // relative to the current directory of drive C, a root without a drive, a leading space that is
  // not trimmed away, and an empty text. The other five are rooted but do not name a file on a
  // local drive: network shares in three spellings, a named pipe and a device reached through
  // GLOBALROOT.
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
    // These refusals are checked in place; the two general ones after the loop go through
    // expect_refused.
    EXPECT_EQ(r["isError"], true) << arguments;
    EXPECT_EQ(json::dump(r["structuredContent"]), R"({"code":"E_INVALID_ARGUMENT","message":")" +
                                                      std::string(message) +
                                                      R"(","details":{"field":"path"}})")
        << arguments;
  }
  // A missing path and one of the wrong type fail in the general argument check, before the path
  // is judged as a path; hence the different wording with the same field.
  expect_refused("get_program_info", "{}", "path", "missing argument 'path': expected a string");
  expect_refused("get_program_info", R"({"path":5})", "path",
                 "invalid value 5 for 'path': expected a string");

  for (const char* path :
       {"C:\\kesp-none\\t.exe", "c:/kesp-none/t.exe", "\\\\?\\C:\\kesp-none\\t.exe"}) {
    // The path is a C++ string here, so json::dump does the JSON escaping that the table above
    // writes out by hand. The three spellings are a plain drive path, one with a small drive
    // letter and forward slashes, and one with the `\\?\` prefix; all three count as local and
    // absolute.
    const json::Value r = result_of(json::dump(json::Value{{"path", path}}));
    // A file that is not there is an answer, not an error: `exists` is false and `isError` stays
    // false.
    EXPECT_EQ(r["isError"], false) << path;
    // The path comes back as it was given, neither rewritten to backslashes nor stripped of its
    // prefix. The fields that need a file, such as the hash, are left out; the signature is still
    // reported, with status `none`.
    EXPECT_EQ(json::dump(r["structuredContent"]),
              json::dump(json::Value{
                  {"path", path}, {"exists", false}, {"signature", {{"status", "none"}}}}));
    // Results that are computed in this process keep to the rule for service results: the text
    // item repeats the structured content.
    EXPECT_EQ(r["content"][0]["text"], json::dump(r["structuredContent"]));
  }
#if !defined(_WIN32)
  // Here "/…" is a local path too.
  EXPECT_EQ(result_of(R"({"path":"/kesp-none/t.exe"})")["structuredContent"]["exists"], false);
  // On Linux this link leads to the running test program, so the test has a file that exists
  // without creating one.
  const json::Value self = result_of(R"({"path":"/proc/self/exe"})")["structuredContent"];
  EXPECT_EQ(self["exists"], true);
  // A SHA-256 has 32 bytes, so its hex text has 64 digits. Only the length can be checked, as the
  // hash changes with every build.
  EXPECT_EQ(self["sha256"].get<std::string>().size(), 64u);
#endif
  EXPECT_TRUE(svc->calls().empty());  // not even a hello
}

TEST_F(Transcript, ToolCallsSucceedAndFailAsToolResults) {
  // The handshake gives the server the client's name before the first tool call, which makes it
  // part of the hello checked at the end.
  send({initialize_request("2025-06-18")});
  // A successful result carries the service's answer twice, as escaped text and as structured
  // content. The offset is given before the limit on purpose: the params checked below have them
  // the other way round.
  EXPECT_EQ(
      one(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_rules",)"
          R"("arguments":{"offset":2,"limit":5}}})"),
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"ok\":true,)"
      R"(\"method\":\"rules.list\"}"}],"structuredContent":{"ok":true,"method":"rules.list"},)"
      R"("isError":false}})");
  // The id is well formed, so what fails is the reason of three spaces: it is trimmed before it is
  // measured, and nothing remains of it. The refusal is an ordinary result with `isError`, so the
  // agent can read it and try again.
  EXPECT_EQ(
      one(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"delete_rule",)"
          R"("arguments":{"id":"foreign:0123456789abcdef","reason":"   "}}})"),
      R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"{\"code\":)"
      R"(\"E_INVALID_ARGUMENT\",\"message\":\"reason must be 1-500 characters and explain )"
      R"(why the change is made\",\"details\":{\"field\":\"reason\"}}"}],"structuredContent":)"
      R"({"code":"E_INVALID_ARGUMENT","message":"reason must be 1-500 characters and explain )"
      R"(why the change is made","details":{"field":"reason"}},"isError":true}})");
  // A call that carries no `arguments` is treated like one with an empty object: the first thing
  // it lacks is named, not the absence of `arguments`.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_rule"}})"),
            R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"{\"code\":)"
            R"(\"E_INVALID_ARGUMENT\",\"message\":\"missing argument 'id': expected a )"
            R"(string\",\"details\":{\"field\":\"id\"}}"}],"structuredContent":{"code":)"
            R"("E_INVALID_ARGUMENT","message":"missing argument 'id': expected a string",)"
            R"("details":{"field":"id"}},"isError":true}})");
  // Tool names are matched with their case, so `Status` is not `status`. An unknown tool is a
  // JSON-RPC error and not a tool result, since there is no tool to give one.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"Status"}})"),
            R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"tool not found"}})");
  // An empty `arguments` object is accepted by a tool that takes none.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"status",)"
                R"("arguments":{}}})"),
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"{\"ok\":true,)"
            R"(\"method\":\"status\"}"}],"structuredContent":{"ok":true,"method":"status"},)"
            R"("isError":false}})");
  // A key the tool does not take is refused, not passed over.
  expect_refused("list_rules", R"({"offset":2,"limit":5,"bogus":[1]})", "bogus",
                 "unknown argument 'bogus': the arguments are owner, text, program, direction, "
                 "action, enabled, wildcard_id, origin, limit and offset");
  // A tool without arguments has a wording of its own, as there are no names to list.
  expect_refused("status", R"({"anything":1})", "anything",
                 "unknown argument 'anything': this tool takes no arguments");
  // seen() includes the hello that opens the connection, which calls() leaves out. Of all the
  // calls above three messages reached the service: the hello, `rules.list` and `status`. The
  // refused ones left no trace.
  auto seen = svc->seen();
  ASSERT_EQ(seen.size(), 3u);
  // `client_name` is taken from the `clientInfo` of the `initialize` request.
  EXPECT_EQ(json::dump(seen[0].params),
            R"({"protocol_version":1,"client_kind":"mcp","client_name":"agent-x"})");
  // The keys go out in the order of the tool's schema, limit before offset, not in the order the
  // agent wrote them.
  EXPECT_EQ(json::dump(seen[1].params), R"({"limit":5,"offset":2})");
  // A service method without params still gets an empty object.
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
       R"("arguments":{"reason":"r"}}})",
       R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"update_rule","arguments":)"
       R"({"id":"foreign:u","patch":{"program":null,"enabled":false},"expected_revision":3,)"
       R"("reason":"r"}}})"});
  auto calls = svc->calls();
  // The indexes below rely on five calls in the order of the lines, which a session without worker
  // threads guarantees.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].method, "rules.create");
  // The spec came as action, name, direction, enabled and leaves as name, direction, action. The
  // null `enabled` is dropped inside the spec, while the top-level arguments that were left out
  // are filled in: null for the expiry, false for `until_restart`. The reason " because " has lost
  // its spaces.
  EXPECT_EQ(json::dump(calls[0].params),
            R"({"spec":{"name":"n","direction":"out","action":"allow"},"expires_in_secs":null,)"
            R"("until_restart":false,"reason":"because"})");
  // The patch holds just what the agent set, so the service can tell a changed field from one left
  // alone. The revision and the confirmation beside it are written out with their defaults.
  EXPECT_EQ(json::dump(calls[1].params),
            R"({"id":"w","patch":{"enabled":true},"expected_revision":null,"confirm_broad":false,)"
            R"("reason":"r"})");
  // The pattern passes through unaltered: both the input and the expected text are JSON, so its
  // backslashes are doubled in both.
  EXPECT_EQ(json::dump(calls[2].params),
            R"({"spec":{"name":"w","pattern":"C:\\x\\*"},"confirm_broad":false,"reason":"r"})");
  // The tool and the service method have different names here: `cleanup_orphaned_rules` sends
  // `rules.cleanup_orphans`.
  EXPECT_EQ(calls[3].method, "rules.cleanup_orphans");
  EXPECT_EQ(json::dump(calls[3].params), R"({"reason":"r"})");
  // A null in a patch means that the field was not given: `"program":null` disappears and does not
  // ask for the program to be removed. The revision 3 is handed on for the service to compare.
  // Rules have no `confirm_broad`, so none is sent.
  EXPECT_EQ(json::dump(calls[4].params),
            R"({"id":"foreign:u","patch":{"enabled":false},"expected_revision":3,"reason":"r"})");
}

// The service's refusal names its wire field; a tool's caller confirms by the tool's argument.
TEST_F(Transcript, ABroadPatternRefusalNamesTheToolsArgument) {
  // The handler takes over every request from here on, the hello that opens the connection
  // included. It must therefore pass whatever it does not mean to refuse to default_reply, or the
  // calls under test would never get that far.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    const std::string method = req["method"].get<std::string>();
    if (method != "wildcards.create" && method != "wildcards.update")
      return FakeService::default_reply(req);
    // The message ends in the service's own spelling of the confirmation, `confirm_broad=true`,
    // which is the part that is expected to change on its way to the agent.
    return FakeService::error(req, "E_BROAD_PATTERN_UNCONFIRMED",
                              "pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); confirm "
                              "with confirm_broad=true",
                              json::Value{{"base", "C:\\"}});
  });
  // Both tools that take a pattern are tried, since creating and changing a wildcard send
  // different methods and the pattern sits in `spec` for one and in `patch` for the other.
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"create_wildcard", R"({"spec":{"name":"w","pattern":"C:\\**\\*.exe"},"reason":"r"})"},
           {"update_wildcard", R"({"id":"w","patch":{"pattern":"C:\\**\\*.exe"},"reason":"r"})"}}) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& content = (*reply)["result"]["structuredContent"];
    EXPECT_EQ((*reply)["result"]["isError"], true) << tool;
    // The code of the service is kept; only the wording is adapted.
    EXPECT_EQ(content["code"], "E_BROAD_PATTERN_UNCONFIRMED") << tool;
    // `confirm with confirm_broad=true` has become `confirm with the argument confirm_broad:
    // true`, and the part before it is the service's text. The advice must name what the agent can
    // put into its next call.
    EXPECT_EQ(content["message"],
              "pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); confirm with the argument "
              "confirm_broad: true")
        << tool;
    // The details come through as the service gave them. They are no field refusal of this side,
    // so no `field` is added.
    EXPECT_EQ(json::dump(content["details"]), R"({"base":"C:\\"})") << tool;
    // The text item says the same as the structured content.
    EXPECT_EQ((*reply)["result"]["content"][0]["text"], json::dump(content)) << tool;
  }
}

TEST_F(Transcript, ProfileToolsSendTheirKeysUnchanged) {
  send(
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): each message is split over two lines
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_profile",)"
       R"("arguments":{}}})",
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"set_profile","arguments":)"
       R"({"reason":" r ","profile":"low"}}})",
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"set_profile","arguments":)"
       R"({"profile":"high","minutes":1440,"reason":"r"}}})",
       R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"release_profile",)"
       R"("arguments":{"reason":"r"}}})"});
  auto calls = svc->calls();
  // Four calls in the order of the lines; the indexes below count on it.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "profile.get");
  // `get_profile` was given an empty object and sends one.
  EXPECT_EQ(json::dump(calls[0].params), "{}");
  EXPECT_EQ(calls[1].method, "profile.set");
  // The agent gave the reason first and no minutes. The call goes out as profile, minutes, reason,
  // with a null for the minutes and the reason trimmed from " r " to "r".
  EXPECT_EQ(json::dump(calls[1].params), R"({"profile":"low","minutes":null,"reason":"r"})");
  // 1440 is the upper end of the range and is accepted; the table below refuses 1441.
  EXPECT_EQ(json::dump(calls[2].params), R"({"profile":"high","minutes":1440,"reason":"r"})");
  EXPECT_EQ(calls[3].method, "profile.release");
  EXPECT_EQ(json::dump(calls[3].params), R"({"reason":"r"})");

  // The part of the messages after the colon, shared by the rows. The same phrase serves a wrong
  // type and a value out of range.
  const std::string minutes = "expected a whole number from 1 to 1440";
  const std::string profiles = R"(expected one of "high", "medium", "low" or "off")";
  // Each row holds the arguments, the field named and the message. The minutes are tried just
  // outside both ends, with 0 and 1441, as a fraction, as a negative number and with 4294967296,
  // which is 2 to the power of 32 and would turn into 0 if it were cut to 32 bits; the message
  // must quote it in full. The profile is matched with its case, so "High" is refused.
  const std::tuple<std::string, std::string, std::string> refused[] = {
      {R"({"profile":"high","minutes":-1,"reason":"r"})", "minutes",
       "invalid value -1 for 'minutes': " + minutes},
      {R"({"profile":"high","minutes":2.5,"reason":"r"})", "minutes",
       "invalid value 2.5 for 'minutes': " + minutes},
      {R"({"profile":"high","minutes":0,"reason":"r"})", "minutes",
       "invalid value 0 for 'minutes': " + minutes},
      {R"({"profile":"high","minutes":1441,"reason":"r"})", "minutes",
       "invalid value 1441 for 'minutes': " + minutes},
      {R"({"profile":"high","minutes":4294967296,"reason":"r"})", "minutes",
       "invalid value 4294967296 for 'minutes': " + minutes},
      {R"({"profile":"High","reason":"r"})", "profile",
       R"(invalid value "High" for 'profile': )" + profiles},
      {R"({"minutes":5,"reason":"r"})", "profile", "missing argument 'profile': " + profiles},
      {R"({"profile":"low"})", "reason", "missing argument 'reason': expected a string"},
  };
  for (const auto& [bad, field, message] : refused)
    expect_refused("set_profile", bad, field, message);
  // An argument that another tool takes is still unknown to this one.
  expect_refused("get_profile", R"({"profile":"high"})", "profile",
                 "unknown argument 'profile': this tool takes no arguments");
  // Still the four calls from the start of the test: none of the refusals added one.
  EXPECT_EQ(svc->calls().size(), 4u);
}

// Every key in order, nulls for what the agent left out, `enabled` true unless it says
// otherwise, no key of a list's auth key ever, and the reason last.
TEST_F(Transcript, FilterListToolsSendTheirKeysInOrder) {
  // The rows come in pairs that show what is filled in and what is left alone. `add_filter_list`
  // without the optional fields sends null for the interval and the days and true for `enabled`,
  // and an explicit null has the same effect. The name " m " keeps its spaces, while a reason " r
  // " loses them. The url "u" is passed on as it is: the address is not judged on this side. 720
  // hours and 365 days are the upper ends of their ranges and get through.
  const std::vector<Sent> cases = {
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
       R"({"name":" m ","url":"u","kind":"hash","interval_hours":720,"keep_days":365,)"
       R"("enabled":false,"reason":"r"})",
       "lists.add",
       R"({"name":" m ","url":"u","kind":"hash","interval_hours":720,"keep_days":365,)"
       R"("enabled":false,"reason":"r"})"},
      {"add_filter_list",
       R"({"name":"m","url":"u","kind":"ip","interval_hours":null,"enabled":null,"reason":"r"})",
       "lists.add",
       R"({"name":"m","url":"u","kind":"ip","interval_hours":null,"keep_days":null,)"
       R"("enabled":true,"reason":"r"})"},
      {"remove_filter_list", R"({"id":"own-1","reason":"r"})", "lists.remove",
       R"({"id":"own-1","reason":"r"})"},
      {"configure_filter_list", R"({"id":"own-1","reason":"r","keep_days":7})", "lists.configure",
       R"({"id":"own-1","interval_hours":null,"keep_days":7,"reason":"r"})"},
      {"configure_filter_list", R"({"id":"own-1","keep_days":30,"interval_hours":1,"reason":"r"})",
       "lists.configure", R"({"id":"own-1","interval_hours":1,"keep_days":30,"reason":"r"})"},
      {"set_list_exceptions", R"({"exceptions":[],"reason":"r"})", "lists.set_exceptions",
       R"({"exceptions":[],"reason":"r"})"},
      {"set_list_exceptions", R"({"exceptions":["10.0.0.1"," 10.0.0.0/8","a-b"],"reason":"r"})",
       "lists.set_exceptions", R"({"exceptions":["10.0.0.1"," 10.0.0.0/8","a-b"],"reason":"r"})"},
  };
  // Every row must reach the service exactly once. The refusals below start from the record that
  // this leaves behind.
  expect_sent(cases);

  // Refused before the service (nothing sent), or by the reason rule (nothing sent either). A
  // list's key is for a human to type: the tools take none.
  const std::string hours = "expected a whole number from 1 to 720";
  const std::string days = "expected a whole number from 1 to 365";
  // Each row holds the tool, the arguments, the field and the message. An empty object names only
  // the first thing missing, the name. A null `enabled` is refused where the argument is required,
  // though `add_filter_list` takes it as left out. 5.0 is refused as it is not written as a whole
  // number, and 4294967295 fits 32 bits yet lies beyond 720. A bad element of a list is named by
  // its position, counted from 0: `exceptions[0]`.
  const std::tuple<std::string, std::string, std::string, std::string> refused[] = {
      {"add_filter_list", "{}", "name", "missing argument 'name': expected a string"},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"IP","reason":"r"})", "kind",
       R"(invalid value "IP" for 'kind': expected one of "ip" or "hash")"},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","keep_days":-1,"reason":"r"})",
       "keep_days", "invalid value -1 for 'keep_days': " + days},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","keep_days":366,"reason":"r"})",
       "keep_days", "invalid value 366 for 'keep_days': " + days},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","interval_hours":0,"reason":"r"})",
       "interval_hours", "invalid value 0 for 'interval_hours': " + hours},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","enabled":"yes","reason":"r"})",
       "enabled", R"(invalid value "yes" for 'enabled': expected true or false)"},
      {"add_filter_list", R"({"name":"m","url":"u","kind":"ip","auth_key":"k","reason":"r"})",
       "auth_key",
       "unknown argument 'auth_key': the arguments are name, url, kind, interval_hours, "
       "keep_days, enabled and reason"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":null,"reason":"r"})", "enabled",
       "invalid value null for 'enabled': expected true or false"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":1,"reason":"r"})", "enabled",
       "invalid value 1 for 'enabled': expected true or false"},
      {"set_filter_list_enabled", R"({"id":"a","enabled":true})", "reason",
       "missing argument 'reason': expected a string"},
      {"configure_filter_list", R"({"id":"a","interval_hours":5.0,"reason":"r"})", "interval_hours",
       "invalid value 5.0 for 'interval_hours': " + hours},
      {"configure_filter_list", R"({"id":"a","interval_hours":4294967295,"reason":"r"})",
       "interval_hours", "invalid value 4294967295 for 'interval_hours': " + hours},
      {"configure_filter_list", R"({"id":"a","clear_auth_key":true,"keep_days":7,"reason":"r"})",
       "clear_auth_key",
       "unknown argument 'clear_auth_key': the arguments are id, interval_hours, keep_days and "
       "reason"},
      {"update_filter_lists", "{}", "reason", "missing argument 'reason': expected a string"},
      {"remove_filter_list", R"({"reason":"r"})", "id", "missing argument 'id': expected a string"},
      {"set_list_exceptions", R"({"exceptions":null,"reason":"r"})", "exceptions",
       "invalid value null for 'exceptions': expected a list of strings"},
      {"set_list_exceptions", R"({"exceptions":[1],"reason":"r"})", "exceptions[0]",
       "invalid value 1 for 'exceptions[0]': expected a string"},
      {"list_filter_lists", R"({"id":"x","reason":"r"})", "id",
       "unknown argument 'id': this tool takes no arguments"},
  };
  // The accepted calls are already in the record, so the check after the loop compares with this
  // count and not with zero.
  const std::size_t sent = svc->calls().size();
  for (const auto& [tool, arguments, field, message] : refused)
    expect_refused(tool, arguments, field, message);
  // All other arguments are in order here, so the blank reason is the one thing left to refuse.
  const std::string blank =
      one(R"({"jsonrpc":"2.0","id":92,"method":"tools/call","params":{"name":)"
          R"("set_list_exceptions","arguments":{"exceptions":[],"reason":"   "}}})");
  // The pattern looks for escaped quotes, so it matches inside the text item of the result, where
  // the refusal is JSON within a JSON string.
  EXPECT_NE(blank.find(R"(\"code\":\"E_INVALID_ARGUMENT\")"), std::string::npos) << blank;
  EXPECT_EQ(svc->calls().size(), sent);
  // Looks through the raw lines of everything the service has seen, the hello included, not just
  // through the params of some calls. A key under that name could not slip in through a tool that
  // the table leaves out, as long as this test calls it.
  for (const auto& s : svc->seen()) EXPECT_EQ(s.line.find("auth_key"), std::string::npos) << s.line;
}

// The check sends only what the agent gave; the hash listing nothing; the withdrawal the hash as
// received and the reason last. No tool adds a hash exception.
TEST_F(Transcript, CheckAndHashToolsSendTheirKeys) {
  // 64 digits, the length of a SHA-256 in hex, in capitals, to show that the letters are not
  // changed to small ones on the way.
  const std::string upper(64, 'A');
  const std::vector<Sent> cases = {
      {"check_filter_lists", "", "lists.check", "{}"},
      {"check_filter_lists", "{}", "lists.check", "{}"},
      {"check_filter_lists", R"({"address":null,"sha256":null})", "lists.check", "{}"},
      {"check_filter_lists", R"({"sha256":")" + upper + R"("})", "lists.check",
       R"({"sha256":")" + upper + R"("})"},
      {"check_filter_lists", R"({"sha256":"x","address":" 10.1.2.3 "})", "lists.check",
       R"({"address":" 10.1.2.3 ","sha256":"x"})"},
      {"list_hash_matches", "", "hashes.list", "{}"},
      {"disallow_hash", R"({"reason":" r ","sha256":" )" + upper + R"("})", "hashes.disallow",
       R"({"sha256":" )" + upper + R"(","reason":"r"})"},
      {"disallow_hash", R"({"sha256":"","reason":"r"})", "hashes.disallow",
       R"({"sha256":"","reason":"r"})"},
  };
  expect_sent(cases);

  // Counted after the accepted rows, for the comparison at the end of the test.
  const std::size_t sent = svc->calls().size();
  // The check takes no reason, as it changes nothing, and a reason given to it is unknown like any
  // other key. `disallow_hash` needs both its arguments: a missing hash and a null one are refused
  // with different words, the first as missing, the second as an invalid value.
  const std::tuple<std::string, std::string, std::string, std::string> refused[] = {
      {"check_filter_lists", R"({"address":5})", "address",
       "invalid value 5 for 'address': expected a string"},
      {"check_filter_lists", R"({"sha256":["a"]})", "sha256",
       R"(invalid value ["a"] for 'sha256': expected a string)"},
      {"check_filter_lists", R"({"address":"10.0.0.1","reason":"r"})", "reason",
       "unknown argument 'reason': the arguments are address and sha256"},
      {"list_hash_matches", R"({"sha256":"x"})", "sha256",
       "unknown argument 'sha256': this tool takes no arguments"},
      {"disallow_hash", R"({"reason":"r"})", "sha256",
       "missing argument 'sha256': expected a string"},
      {"disallow_hash", R"({"sha256":"a"})", "reason",
       "missing argument 'reason': expected a string"},
      {"disallow_hash", R"({"sha256":null,"reason":"r"})", "sha256",
       "invalid value null for 'sha256': expected a string"},
      {"disallow_hash", R"({"sha256":"","reason":"r","extra":true})", "extra",
       "unknown argument 'extra': the arguments are sha256 and reason"},
  };
  for (const auto& [tool, arguments, field, message] : refused)
    expect_refused(tool, arguments, field, message);
  // The reason consists of two spaces. It passes the check for a string and fails the reason rule
  // that comes after it.
  const std::string blank =
      one(R"({"jsonrpc":"2.0","id":92,"method":"tools/call","params":{"name":)"
          R"("disallow_hash","arguments":{"sha256":"a","reason":"  "}}})");
  EXPECT_NE(blank.find(R"(\"code\":\"E_INVALID_ARGUMENT\")"), std::string::npos) << blank;
  // There is no tool that would add an exception. The name gets the same JSON-RPC error as any
  // unknown tool, so the answer does not hint that such an operation exists elsewhere.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":93,"method":"tools/call","params":{"name":)"
                R"("allow_hash","arguments":{"sha256":"a","reason":"r"}}})"),
            R"({"jsonrpc":"2.0","id":93,"error":{"code":-32602,"message":"tool not found"}})");
  EXPECT_EQ(svc->calls().size(), sent);
}

// The monitor and blocked-history tools forward what the agent gave, in record order (times in
// the one form the service reads); defaults are the service's, and what lies outside the ranges
// the schemas state is refused. The switch and the clear go through the reason rule.
TEST_F(Transcript, MonitorToolsSendTheirKeysUnchanged) {
  // The rows with 1000, 168, 50, 720 and 5000 sit on the upper ends of the ranges; the table of
  // refusals tries the values just above most of them. A null is left out like an argument that
  // was not given. `internet_only` is the exception among the filters: it has a default of its own
  // and goes out as false even when the agent said nothing. A bare date becomes midnight UTC, and
  // a time with the fraction .5 is written out as .500.
  const std::vector<Sent> cases = {
      {"list_blocked_connections", "", "blocked.list", "{}"},
      {"list_blocked_connections",
       R"({"since":"2026-11-01T00:00:00Z","program":"web","limit":1000})", "blocked.list",
       R"({"limit":1000,"program":"web","since":"2026-11-01T00:00:00Z"})"},
      {"list_blocked_connections", R"({"since":"2026-11-01","limit":null})", "blocked.list",
       R"({"since":"2026-11-01T00:00:00Z"})"},
      {"get_blocked_stats", "{}", "blocked.stats", "{}"},
      {"get_blocked_stats", R"({"hours":1})", "blocked.stats", R"({"hours":1})"},
      {"get_blocked_stats", R"({"top":50,"hours":168})", "blocked.stats",
       R"({"hours":168,"top":50})"},
      {"get_traffic_stats", "", "traffic.stats", "{}"},
      {"get_traffic_stats", R"({"top":7})", "traffic.stats", R"({"top":7})"},
      {"get_traffic_stats", R"({"hours":720,"top":null})", "traffic.stats", R"({"hours":720})"},
      {"list_connections", "", "connections.list", R"({"internet_only":false})"},
      {"list_connections", "{}", "connections.list", R"({"internet_only":false})"},
      {"list_connections", R"({"limit":20,"internet_only":true})", "connections.list",
       R"({"internet_only":true,"limit":20})"},
      {"list_connections",
       R"({"text":"443","since":"2026-11-01T10:00:00.5Z","program":null,"limit":5000})",
       "connections.list",
       R"({"since":"2026-11-01T10:00:00.500Z","text":"443","internet_only":false,"limit":5000})"},
      {"set_monitor", R"({"reason":" off for the backup ","enabled":false})",
       "settings.set_monitor", R"({"enabled":false,"reason":"off for the backup"})"},
      {"clear_monitor_history", R"({"reason":" \tfresh start "})", "monitor.clear",
       R"({"reason":"fresh start"})"},
  };
  // The rows for `set_monitor` and `clear_monitor_history` also show the trimming: the `\t` in the
  // reason is a JSON escape, arrives as a tab and goes away with the spaces.
  expect_sent(cases);

  // Refused before the service: nothing is sent.
  const std::size_t sent = svc->calls().size();
  // The wording for a boolean argument, shared by the rows on `enabled` and `internet_only`.
  const std::string flag = "expected true or false";
  // Where two arguments are missing, the first in the schema's order is named: `set_monitor`
  // without any asks for `enabled`, not for the reason. Numbers are refused below and above each
  // range, as a fraction, as a text ("24") and as 4294967296, which does not fit 32 bits and must
  // appear whole in the message. A list or null in place of a string or a boolean is quoted back
  // as JSON.
  const std::tuple<std::string, std::string, std::string, std::string> refused[] = {
      {"set_monitor", R"({"enabled":true})", "reason",
       "missing argument 'reason': expected a string"},
      {"set_monitor", R"({"reason":"r"})", "enabled", "missing argument 'enabled': " + flag},
      {"set_monitor", "", "enabled", "missing argument 'enabled': " + flag},
      {"set_monitor", R"({"enabled":null,"reason":"r"})", "enabled",
       "invalid value null for 'enabled': " + flag},
      {"set_monitor", R"({"enabled":"on","reason":"r"})", "enabled",
       R"(invalid value "on" for 'enabled': )" + flag},
      {"set_monitor", R"({"enabled":true,"reason":"r","extra":[1]})", "extra",
       "unknown argument 'extra': the arguments are enabled and reason"},
      {"clear_monitor_history", "{}", "reason", "missing argument 'reason': expected a string"},
      {"clear_monitor_history", R"({"reason":5})", "reason",
       "invalid value 5 for 'reason': expected a string"},
      {"clear_monitor_history", R"({"enabled":true,"reason":"r"})", "enabled",
       "unknown argument 'enabled': the arguments are reason"},
      {"list_connections", R"({"internet_only":null})", "internet_only",
       "invalid value null for 'internet_only': " + flag},
      {"list_connections", R"({"limit":-1})", "limit",
       "invalid value -1 for 'limit': expected a whole number from 1 to 5000"},
      {"list_connections", R"({"limit":5001})", "limit",
       "invalid value 5001 for 'limit': expected a whole number from 1 to 5000"},
      {"get_traffic_stats", R"({"hours":4294967296})", "hours",
       "invalid value 4294967296 for 'hours': expected a whole number from 1 to 720"},
      {"get_traffic_stats", R"({"hours":721})", "hours",
       "invalid value 721 for 'hours': expected a whole number from 1 to 720"},
      {"get_traffic_stats", R"({"top":-1})", "top",
       "invalid value -1 for 'top': expected a whole number from 1 to 200"},
      {"get_traffic_stats", R"({"top":2.5})", "top",
       "invalid value 2.5 for 'top': expected a whole number from 1 to 200"},
      {"get_blocked_stats", R"({"hours":"24"})", "hours",
       R"(invalid value "24" for 'hours': expected a whole number from 1 to 168)"},
      {"get_blocked_stats", R"({"hours":0})", "hours",
       "invalid value 0 for 'hours': expected a whole number from 1 to 168"},
      {"get_blocked_stats", R"({"hours":169})", "hours",
       "invalid value 169 for 'hours': expected a whole number from 1 to 168"},
      {"get_blocked_stats", R"({"top":0})", "top",
       "invalid value 0 for 'top': expected a whole number from 1 to 50"},
      {"get_blocked_stats", R"({"top":51})", "top",
       "invalid value 51 for 'top': expected a whole number from 1 to 50"},
      {"list_blocked_connections", R"({"program":["a"]})", "program",
       R"(invalid value ["a"] for 'program': expected a string)"},
      {"list_blocked_connections", R"({"limit":0})", "limit",
       "invalid value 0 for 'limit': expected a whole number from 1 to 1000"},
      {"list_blocked_connections", R"({"program":"web","reason":"r"})", "reason",
       "unknown argument 'reason': the arguments are limit, program and since"},
  };
  for (const auto& [tool, arguments, field, message] : refused)
    expect_refused(tool, arguments, field, message);
  // Refused by the reason rule: nothing is sent either.
  for (std::string_view line :
       {R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":"set_monitor",)"
        R"("arguments":{"enabled":false,"reason":"   "}}})",
        R"({"jsonrpc":"2.0","id":91,"method":"tools/call","params":{"name":)"
        R"("clear_monitor_history","arguments":{"reason":" \t "}}})"}) {
    // These two lines are complete but for the reason, which is made of blanks: three spaces in
    // one, a tab between spaces in the other.
    const std::string answer = one(line);
    // The searched text runs from the structured content to `isError`, so it fixes the code, the
    // message, the field and the flag in one go. It leaves out the text item, which would hold the
    // same with escaped quotes.
    EXPECT_NE(answer.find(R"("structuredContent":{"code":"E_INVALID_ARGUMENT","message":"reason )"
                          R"(must be 1-500 characters and explain why the change is made",)"
                          R"("details":{"field":"reason"}},"isError":true)"),
              std::string::npos)
        << answer;
  }
  // Covers the table and the two blank reasons together.
  EXPECT_EQ(svc->calls().size(), sent);

  // The service's refusal comes back as it was given.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    // Only the switch is refused. The comparison is by the service's method name, not by the name
    // of the tool.
    if (req["method"] == "settings.set_monitor")
      return FakeService::error(req, "E_READ_ONLY", "MCP write access is off",
                                json::parse(R"({"hint":"kesp mcp write on"})").value());
    // Anything else must still be answered as usual, or the session could not talk to the service
    // at all.
    return FakeService::default_reply(req);
  });
  // Code, message and details are those that the handler above made up. The hint in the details is
  // the service's, so an agent gets to see what the user can do about the refusal.
  EXPECT_NE(one(R"({"jsonrpc":"2.0","id":92,"method":"tools/call","params":{"name":)"
                R"("set_monitor","arguments":{"enabled":true,"reason":"r"}}})")
                .find(R"("structuredContent":{"code":"E_READ_ONLY","message":"MCP write access )"
                      R"(is off","details":{"hint":"kesp mcp write on"}},"isError":true)"),
            std::string::npos);
}

// The alert, audit, settings and notification tools forward what the agent gave: listings in
// record order without what was left out, writes with every key and the trimmed reason last.
TEST_F(Transcript, AlertAuditSettingsAndNotificationToolsSendTheirKeys) {
  // Builds the arguments for a list of 101 entries and, next to them, the params that must arrive.
  // The tool's description speaks of at most 100 entries, yet all 101 are expected to be sent: the
  // length of the list is not judged on this side.
  std::string many = R"({"reason":"r","exceptions":[)";
  std::string many_sent = R"({"exceptions":[)";
  for (int i = 0; i < 101; ++i) {
    // The comma goes in front of each entry but the first. The entries are `"C:\\App0\\*.exe"` to
    // `"C:\\App100\\*.exe"`, with the backslashes doubled as JSON needs them.
    const std::string entry = core::text::format(R"({}"C:\\App{}\\*.exe")", i == 0 ? "" : ",", i);
    many += entry;
    // The same text goes into both strings because the entries must pass through unaltered. Only
    // the place of the reason differs: first in the arguments, last in what is sent.
    many_sent += entry;
  }
  many += "]}";
  many_sent += R"(],"reason":"r"})";
  // `ack_alerts` without an id and without `all` is forwarded with null and false, so whether that
  // makes sense is for the service to say. UUIDs are accepted with hyphens, as `urn:uuid:` and in
  // braces with capital letters, and are sent as they were written. A bare date as `until` is
  // stretched to the last nanosecond of its day. A decision without a duration is sent as
  // permanent, and one to ignore keeps its duration.
  const std::vector<Sent> cases = {
      {"list_alerts", "", "alerts.list", "{}"},
      {"list_alerts", "{}", "alerts.list", "{}"},
      {"list_alerts", R"({"state":null})", "alerts.list", "{}"},
      {"list_alerts", R"({"state":"all"})", "alerts.list", R"({"state":"all"})"},
      {"list_alerts", R"({"state":"open"})", "alerts.list", R"({"state":"open"})"},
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
      {"list_audit", R"({"client_kind":"mcp","since":"2026-11-01T00:00:00Z"})", "audit.list",
       R"({"since":"2026-11-01T00:00:00Z","client_kind":"mcp"})"},
      {"list_audit",
       R"({"limit":10000,"action":"write.denied","until":"2026-11-01","client_kind":"x"})",
       "audit.list",
       R"({"until":"2026-11-01T23:59:59.999999999Z","limit":10000,"action":"write.denied",)"
       R"("client_kind":"x"})"},
      {"get_settings", "", "settings.get", "{}"},
      {"list_notifications", "", "notifications.list", "{}"},
      {"decide_notification",
       R"({"reason":"r","decision":"block","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
       "notifications.decide",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"block","duration":"permanent",)"
       R"("service":null,"reason":"r"})"},
      {"decide_notification",
       R"({"service":"Dnscache","duration":"until_restart","decision":"allow",)"
       R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","reason":" r "})",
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
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","duration":"1h",)"
       R"("service":"dnscache","reason":"r"})",
       "notifications.decide",
       R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","duration":"1h","service":"dnscache",)"
       R"("reason":"r"})"},
      {"set_notifications", R"({"enabled":true,"reason":" r "})", "settings.set_notifications",
       R"({"enabled":true,"reason":"r"})"},
      {"set_notifications", R"({"reason":"r","enabled":false})", "settings.set_notifications",
       R"({"enabled":false,"reason":"r"})"},
      {"set_notification_exceptions", R"({"exceptions":[],"reason":"r"})",
       "notifications.set_exceptions", R"({"exceptions":[],"reason":"r"})"},
      {"set_notification_exceptions",
       R"({"reason":" r","exceptions":["C:\\Games\\**"," c:\\x.exe","C:\\[x]\\*"]})",
       "notifications.set_exceptions",
       R"({"exceptions":["C:\\Games\\**"," c:\\x.exe","C:\\[x]\\*"],"reason":"r"})"},
      {"set_notification_exceptions", many, "notifications.set_exceptions", many_sent},
  };
  // The row with 101 entries comes last. If it failed, its message would hold the whole list,
  // since expect_sent prints the arguments.
  expect_sent(cases);

  // The refusals that follow, from the table and from the reason rule, are all measured against
  // this count.
  const std::size_t sent = svc->calls().size();
  // The id member with its trailing comma, to be set between the opening brace and the other
  // members of a row. With a valid id in place, the field under test is the one that gets refused.
  const std::string n = R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)";
  const std::string durations = R"(one of "permanent", "5m", "1h" or "until_restart")";
  // Rows that look alike differ in what the schema allows. A null `duration` is refused, though
  // leaving it out is fine, whereas a null `service` is accepted in the rows above. The choices
  // are matched with their case, so "5M" is not "5m". An object in place of a choice is quoted
  // back in compact JSON. `ack_alerts` needs the reason even with `all` set, and without any
  // arguments the reason is what it asks for.
  const std::tuple<std::string, std::string, std::string, std::string> refused[] = {
      {"list_alerts", R"({"state":"acknowledged"})", "state",
       R"(invalid value "acknowledged" for 'state': expected one of "open" or "all")"},
      {"list_alerts", R"({"state":{"open":null}})", "state",
       R"(invalid value {"open":null} for 'state': expected one of "open" or "all")"},
      {"list_audit", R"({"limit":-1})", "limit",
       "invalid value -1 for 'limit': expected a whole number from 1 to 10000"},
      {"list_audit", R"({"limit":0})", "limit",
       "invalid value 0 for 'limit': expected a whole number from 1 to 10000"},
      {"list_audit", R"({"bogus":1})", "bogus",
       "unknown argument 'bogus': the arguments are since, until, limit, action and client_kind"},
      {"ack_alerts", R"({"all":true})", "reason", "missing argument 'reason': expected a string"},
      {"ack_alerts", "", "reason", "missing argument 'reason': expected a string"},
      {"ack_alerts", R"({"all":null,"reason":"r"})", "all",
       "invalid value null for 'all': expected true or false"},
      {"decide_notification", R"({"decision":"allow","reason":"r"})", "id",
       "missing argument 'id': expected a string"},
      {"decide_notification", "{" + n + R"("decision":"allow","duration":null,"reason":"r"})",
       "duration", "invalid value null for 'duration': expected " + durations},
      {"decide_notification", "{" + n + R"("decision":"allow","duration":"5M","reason":"r"})",
       "duration", R"(invalid value "5M" for 'duration': expected )" + durations},
      {"decide_notification", "{" + n + R"("decision":{"allow":null},"reason":"r"})", "decision",
       R"(invalid value {"allow":null} for 'decision': expected one of "allow", "block" or )"
       R"("ignore")"},
      {"decide_notification", "{" + n + R"("decision":"allow"})", "reason",
       "missing argument 'reason': expected a string"},
      {"decide_notification", "{" + n + R"("decision":"allow","reason":"r","minutes":5})",
       "minutes",
       "unknown argument 'minutes': the arguments are id, decision, duration, service and reason"},
      {"set_notifications", R"({"enabled":true})", "reason",
       "missing argument 'reason': expected a string"},
      {"set_notifications", "", "enabled", "missing argument 'enabled': expected true or false"},
      {"set_notification_exceptions", R"({"exceptions":[1],"reason":"r"})", "exceptions[0]",
       "invalid value 1 for 'exceptions[0]': expected a string"},
      {"set_notification_exceptions", R"({"reason":"r"})", "exceptions",
       "missing argument 'exceptions': expected a list of strings"},
      {"get_settings", R"({"anything":[1]})", "anything",
       "unknown argument 'anything': this tool takes no arguments"},
      {"list_notifications", R"({"id":"n1"})", "id",
       "unknown argument 'id': this tool takes no arguments"},
  };
  for (const auto& [tool, arguments, field, message] : refused)
    expect_refused(tool, arguments, field, message);
  // The reason rule, before the service.
  const std::string long_reason(501, 'x');
  // One tool each for a reason of spaces, of a tab, of 501 characters and of a single space. 501
  // is one more than the rule allows, and all of these get the same message, which names both ends
  // of the range.
  for (const auto& [tool, arguments] : std::vector<std::pair<std::string, std::string>>{
           {"ack_alerts", R"({"all":true,"reason":"  "})"},
           {"decide_notification",
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"block","reason":"\t"})"},
           {"set_notifications", R"({"enabled":false,"reason":")" + long_reason + "\"}"},
           {"set_notification_exceptions", R"({"exceptions":[],"reason":" "})"},
       }) {
    const std::string answer = one(call_line(tool, arguments));
    // The message does not tell a blank reason from one that is too long, so a single search text
    // serves all four rows.
    EXPECT_NE(answer.find(R"("structuredContent":{"code":"E_INVALID_ARGUMENT","message":"reason )"
                          R"(must be 1-500 characters and explain why the change is made",)"
                          R"("details":{"field":"reason"}},"isError":true)"),
              std::string::npos)
        << tool << answer;
  }
  // Neither the table nor the reason rule has let anything through.
  EXPECT_EQ(svc->calls().size(), sent);

  // The service's refusals of MCP access come back as given.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    // Two methods are refused in two ways: a write because writing is off, with a hint in the
    // details, and a listing because access as a whole is off, without details.
    if (req["method"] == "notifications.decide")
      return FakeService::error(req, "E_READ_ONLY", "MCP write access is off",
                                json::parse(R"({"hint":"kesp mcp write on"})").value());
    if (req["method"] == "notifications.list")
      return FakeService::error(req, "E_MCP_OFF", "MCP access is turned off");
    return FakeService::default_reply(req);
  });
  // The arguments are valid, so the call passes the checks on this side and the refusal can only
  // be the service's.
  EXPECT_NE(
      one(call_line(
              "decide_notification",
              R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","reason":"r"})"))
          .find(R"("structuredContent":{"code":"E_READ_ONLY","message":"MCP write access )"
                R"(is off","details":{"hint":"kesp mcp write on"}},"isError":true)"),
      std::string::npos);
  // The handler gave no details for this refusal. The agent still gets the key, with null, so the
  // three keys are there in either case.
  EXPECT_NE(one(call_line("list_notifications", ""))
                .find(R"("structuredContent":{"code":"E_MCP_OFF","message":"MCP access is )"
                      R"(turned off","details":null},"isError":true)"),
            std::string::npos);
}

// The ids that the service reads as UUIDs: a text that cannot be one, nor its short form, is
// refused here with what it names and the tool that lists the ids, not with the service's
// parser's words, and before any later field (the id before the reason). Wildcards are also
// known by name and lists by their own ids: those are the service's to judge.
TEST_F(Transcript, IdsThatCannotBeUuidsAreRefusedByWhatTheyName) {
  // The end of the messages on alert ids, with the tool that lists them. The rows put the refused
  // id and what it is not in front of it.
  const std::string alert =
      "(the ids are UUIDs or their first 8 hex digits, as 'list_alerts' "
      "lists them)";
  // Rule ids have more forms than the others, so the hint is longer: besides UUIDs there are the
  // prefixed ids and the digits from the firewall name.
  const std::string rule =
      "(the ids are UUIDs, foreign: and unmanaged: ids, or the 8 hex digits in the bracket of a "
      "kesp rule's firewall name, as 'list_rules' lists them)";
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refused = {
      {"ack_alerts", R"({"id":"nope","reason":"r"})", "id", "'nope' is not an alert id " + alert},
      {"ack_alerts", R"({"id":"nope"})", "id", "'nope' is not an alert id " + alert},
      {"ack_alerts", R"({"id":"","all":true,"reason":"r"})", "id",
       "'' is not an alert id " + alert},
      {"ack_alerts", R"({"id":"a1\u001b[2J","reason":" "})", "id",
       "'a1\\u{1b}[2J' is not an alert id " + alert},
      {"decide_notification", R"({"id":"n1","decision":"allow","reason":"r"})", "id",
       "'n1' is not a notification id (the ids are UUIDs or their first 8 hex digits, as "
       "'list_notifications' lists them)"},
      {"decide_notification",
       R"({"id":" 67e55044-10b1-426f-9247-bb680e5fe0c8","decision":"allow","reason":"r"})", "id",
       "' 67e55044-10b1-426f-9247-bb680e5fe0c8' is not a notification id (the ids are UUIDs or "
       "their first 8 hex digits, as 'list_notifications' lists them)"},
      {"list_rules", R"({"wildcard_id":"*.exe"})", "wildcard_id",
       "'*.exe' is not a wildcard id (the ids are UUIDs or their first 8 hex digits, as "
       "'list_wildcards' lists them)"},
      {"list_rules", R"({"owner":"kesp","wildcard_id":"Browsers"})", "wildcard_id",
       "'Browsers' is not a wildcard id (the ids are UUIDs or their first 8 hex digits, as "
       "'list_wildcards' lists them)"},
      {"get_rule", R"({"id":"nope"})", "id", "'nope' is not a rule id " + rule},
      {"update_rule", R"({"id":"85c02b8","patch":{}})", "id", "'85c02b8' is not a rule id " + rule},
      {"delete_rule", R"({"id":"web"})", "id", "'web' is not a rule id " + rule},
  };
  // expect_refused counts calls of every kind, so this also shows that a bad id does not cause a
  // lookup in the service's listings.
  for (const auto& [tool, arguments, field, message] : refused)
    expect_refused(tool, arguments, field, message);
  // The first check on the record in this test that can use empty: nothing has been sent before
  // it.
  EXPECT_TRUE(svc->calls().empty());

  // What passes without a lookup: a UUID in capitals, sent in the same letters, and an id with the
  // `unmanaged:` prefix. "Browsers", refused above as a `wildcard_id`, is accepted by
  // `delete_wildcard`, which also takes names. `list_rules` adds its default limit of 100 to what
  // the agent gave.
  const std::vector<Sent> sent = {
      {"list_rules", R"({"wildcard_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", "rules.list",
       R"({"wildcard_id":"67E55044-10B1-426F-9247-BB680E5FE0C8","limit":100})"},
      {"get_rule", R"({"id":"unmanaged:0123456789abcdef"})", "rules.get",
       R"({"id":"unmanaged:0123456789abcdef"})"},
      {"delete_wildcard", R"({"id":"Browsers","reason":"r"})", "wildcards.delete",
       R"({"id":"Browsers","reason":"r"})"},
      {"set_filter_list_enabled", R"({"id":"spamhaus-drop-v4","enabled":true,"reason":"r"})",
       "lists.set_enabled", R"({"id":"spamhaus-drop-v4","enabled":true,"reason":"r"})"},
  };
  expect_sent(sent);
}

// A short id, the first 8 hex digits of an id as the bracket of a kesp rule's firewall name shows
// them ("kesp: web [85c02b81]"), stands for the one object of its kind that it begins, found as
// the command line finds it (a rule also by the bracket its firewall name ends in, a wildcard
// also by its name). None is E_NOT_FOUND as for a full id; several are named. The service knows
// full ids only.
TEST_F(Transcript, ShortIdsAreLookedUpForEveryKindOfId) {
  // The id that most rows must end up with. Its first eight digits, 85c02b81, are the short id
  // that the agent gives.
  const std::string full = "85c02b81-0000-4000-8000-000000000001";
  std::string items;
  // Answers each method that ends in `.list` with the current `items`. The lambda holds them by
  // reference, so setting the string in the loop is enough to change what the next call finds.
  // Anything else gets the default reply.
  svc->set_handler([&items](const json::Value& req, int) -> std::optional<std::string> {
    const std::string method = req["method"].get<std::string>();
    if (!method.ends_with(".list")) return FakeService::default_reply(req);
    // Each item is a flat object, so the number of opening braces is the number of items. A nested
    // object in one of them would make the total wrong.
    const auto count = std::count(items.begin(), items.end(), '{');
    return FakeService::ok(
        req, *json::parse(R"({"total":)" + std::to_string(count) + R"(,"items":[)" + items + "]}"));
  });
  // An object whose id begins differently. It stands in each of the listings below, so a lookup
  // that simply took the first item would be caught.
  const std::string other = R"({"id":"0b1c0000-0000-4000-8000-000000000000"})";
  const std::string found = other + R"(,{"id":")" + full + R"("})";
  // Two ids that begin with the same eight digits, the second in capitals: it must be counted as a
  // match too, so letters are compared without regard to case.
  const std::string twice = found + R"(,{"id":"85C02B81-0000-4000-8000-000000000002"})";
  // The rule's UUID and the digits in its firewall name do not agree. Asking for 12345678 must
  // find it by the name, and what is sent is the UUID.
  const std::string stray = other + R"(,{"id":")" + full +
                            R"(","firewall_name":"kesp: stray [12345678]","name":"stray"})";
  // The lookup that comes before a call on a rule, as method and params in one text. It asks for
  // kesp's own rules only, from the start and with the largest page that the tool list allows,
  // 5000.
  const std::string rules = R"(rules.list {"owner":"kesp","limit":5000,"offset":0})";
  // One row per lookup. An empty `method` says that the tool must stop after the listing; `result`
  // then holds the refusal, otherwise the params that are sent.
  const struct {
    std::string tool;
    std::string arguments;
    std::string items;
    std::string lookup;  // the listing asked
    std::string method;  // what the tool then sends, or none for a refusal
    std::string result;  // its params, or the refusal
  } cases[] = {
      {"get_rule", R"({"id":"85C02B81"})", found, rules, "rules.get",
       R"({"id":")" + full + R"("})"},
      {"get_rule", R"({"id":"12345678"})", stray, rules, "rules.get",
       R"({"id":")" + full + R"("})"},
      {"update_rule", R"({"id":"85c02b81","patch":{"enabled":false},"reason":"r"})", found, rules,
       "rules.update",
       R"({"id":")" + full +
           R"(","patch":{"enabled":false},"expected_revision":null,"reason":"r"})"},
      {"delete_rule", R"({"id":"85c02b81","reason":"r"})", found, rules, "rules.delete",
       R"({"id":")" + full + R"(","reason":"r"})"},
      {"update_wildcard", R"({"id":"85c02b81","patch":{"enabled":false},"reason":"r"})", found,
       "wildcards.list {}", "wildcards.update",
       R"({"id":")" + full +
           R"(","patch":{"enabled":false},"expected_revision":null,"confirm_broad":false,)"
           R"("reason":"r"})"},
      {"delete_wildcard", R"({"id":"85c02b81","reason":"r"})", found, "wildcards.list {}",
       "wildcards.delete", R"({"id":")" + full + R"(","reason":"r"})"},
      {"list_rules", R"({"wildcard_id":"85c02b81"})", found, "wildcards.list {}", "rules.list",
       R"({"wildcard_id":")" + full + R"(","limit":100})"},
      {"ack_alerts", R"({"id":"85c02b81","reason":"r"})", found, R"(alerts.list {"state":"all"})",
       "alerts.ack", R"({"id":")" + full + R"(","all":false,"reason":"r"})"},
      {"decide_notification", R"({"id":"85c02b81","decision":"ignore","reason":"r"})", found,
       "notifications.list {}", "notifications.decide",
       R"({"id":")" + full +
           R"(","decision":"ignore","duration":"permanent","service":null,"reason":"r"})"},
      {"get_rule", R"({"id":"85c02b81"})", other, rules, "",
       R"j({"code":"E_NOT_FOUND","message":"no kesp rule has an id beginning with '85c02b81' )j"
       R"j((the full ids are in 'list_rules')","details":{"kind":"rule","id":"85c02b81"}})j"},
      {"delete_wildcard", R"({"id":"85c02b81","reason":"r"})", "", "wildcards.list {}", "",
       R"j({"code":"E_NOT_FOUND","message":"no wildcard has an id beginning with '85c02b81' or )j"
       R"j(that name (the full ids are in 'list_wildcards')","details":{"kind":"wildcard",)j"
       R"j("id":"85c02b81"}})j"},
      {"ack_alerts", R"({"id":"85c02b81","reason":"r"})", other, R"(alerts.list {"state":"all"})",
       "",
       R"j({"code":"E_NOT_FOUND","message":"no alert has an id beginning with '85c02b81' (the )j"
       R"j(full ids are in 'list_alerts')","details":{"kind":"alert","id":"85c02b81"}})j"},
      {"update_rule", R"({"id":"85c02b81","patch":{"enabled":false},"reason":"r"})", twice, rules,
       "",
       R"({"code":"E_INVALID_ARGUMENT","message":"'85c02b81' stands for 2 kesp rules: )" + full +
           R"(, 85C02B81-0000-4000-8000-000000000002; give the full id","details":{"kind":)"
           R"("rule","id":"85c02b81","matches":[")" +
           full + R"(","85C02B81-0000-4000-8000-000000000002"]}})"},
  };
  int id = 1;
  // The rows go through the same session and the same service, one after the other. Each brings
  // its own listing.
  for (const auto& c : cases) {
    // Must be set before the line is sent, as the handler reads it while the call runs.
    items = c.items;
    const std::size_t before = svc->calls().size();
    auto reply = json::parse(one(call_line(c.tool, c.arguments, id++)));
    ASSERT_TRUE(reply) << c.tool;
    const json::Value& result = (*reply)["result"];
    auto calls = svc->calls();
    // Guards the index in the next check: there must be at least one new call for `calls[before]`
    // to exist.
    ASSERT_GT(calls.size(), before) << c.tool << c.arguments;
    // The first new call is the lookup. `alerts.list` is asked with the state "all", so an alert
    // that is no longer open can be named by its short id as well.
    EXPECT_EQ(calls[before].method + " " + json::dump(calls[before].params), c.lookup);
    if (c.method.empty()) {
      // The lookup is the only call: when the short id stands for nothing or for several objects,
      // the call that the agent wanted is not sent.
      EXPECT_EQ(calls.size(), before + 1) << c.tool << c.arguments;
      EXPECT_EQ(result["isError"], true) << c.tool;
      // For no match the details give the kind and the id as typed. For two they list both full
      // ids in `matches`, so the agent can pick one and call again.
      EXPECT_EQ(json::dump(result["structuredContent"]), c.result) << c.tool << c.arguments;
      continue;
    }
    // Two calls, the listing and then the tool's own. The result checked below is that of the
    // second.
    ASSERT_EQ(calls.size(), before + 2) << c.tool << c.arguments;
    EXPECT_EQ(calls.back().method, c.method);
    // The full id is sent in the spelling of the listing: "85C02B81" from the agent becomes the id
    // in small letters.
    EXPECT_EQ(json::dump(calls.back().params), c.result) << c.tool << c.arguments;
    EXPECT_EQ(result["isError"], false) << c.tool;
  }

  // Anything but a short id goes to the service as given: a full id, a foreign one, a name.
  const std::vector<Sent> sent = {
      {"get_rule", R"({"id":"foreign:0123456789abcdef"})", "rules.get",
       R"({"id":"foreign:0123456789abcdef"})"},
      {"get_rule", R"({"id":")" + full + R"("})", "rules.get", R"({"id":")" + full + R"("})"},
      {"delete_wildcard", R"({"id":"Tools","reason":"r"})", "wildcards.delete",
       R"({"id":"Tools","reason":"r"})"},
  };
  // expect_sent allows one call per row, so a listing made in vain for a full id, a prefixed id or
  // a name would fail here, even though the handler above would answer it.
  expect_sent(sent);
}

// The time arguments take what the command line takes for the same filters (a date, a period
// back from now, RFC 3339) and go to the service as RFC 3339; anything else is refused here, by
// the argument's name and the forms it takes.
TEST_F(Transcript, TimeArgumentsTakeTheCommandLinesForms) {
  // A bare date stands for the start of its day as `since` and for its last nanosecond as `until`,
  // so the same date in both covers one whole day. A time with an offset is turned into UTC: 08:00
  // at +01:00 is sent as 07:00Z. Times already in UTC go out as they came.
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
  // The clock is read on both sides of the call. The moment from which the two hours are counted
  // lies somewhere between the two readings, without the test knowing where.
  const auto after = core::time::Timestamp::now();
  EXPECT_NE(answer.find(R"("isError":false)"), std::string::npos) << answer;
  // Guards the `back()` below and shows that the period needed no second call.
  ASSERT_EQ(svc->calls().size(), sent + 1);
  const json::Value since = svc->calls().back().params["since"];
  // The service must get a text; a null or a number here would make the `get` below fail with less
  // to go by.
  ASSERT_TRUE(since.is_string()) << json::dump(svc->calls().back().params);
  auto at = core::time::Timestamp::parse_rfc3339(since.get<std::string>());
  ASSERT_TRUE(at) << since;
  // Two hours are 7200 seconds. Both bounds are shifted by them, so the test holds however slow
  // the machine is. The first bound is a narrow one: a time cut down to whole seconds could fall
  // below it.
  EXPECT_GE(*at, before.plus_seconds(-7200)) << since;
  EXPECT_LE(*at, after.plus_seconds(-7200)) << since;

  // The third field is the start of the message, the argument's name and the text it was given.
  // "2h ago" shows that a period may have nothing after it, and a thirteenth month that the shape
  // alone is not enough. In the last row `since` is good, so the refusal must name `until`.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"list_blocked_connections", R"({"since":"yesterday"})", "since: 'yesterday'"},
      {"list_connections", R"({"since":"2h ago"})", "since: '2h ago'"},
      {"list_audit", R"({"since":"2026-13-01T00:00:00Z"})", "since: '2026-13-01T00:00:00Z'"},
      {"list_audit", R"({"since":"2026-12-01","until":"soon"})", "until: 'soon'"},
  };
  // Taken after the accepted calls and compared once at the end, for the rows here and for the two
  // reversed ranges after them.
  const std::size_t before_refusals = svc->calls().size();
  for (const auto& [tool, arguments, what] : refused) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& content = (*reply)["result"]["structuredContent"];
    EXPECT_EQ((*reply)["result"]["isError"], true) << tool << arguments;
    EXPECT_EQ(content["code"], "E_INVALID_ARGUMENT") << tool << arguments;
    // The same explanation follows for each of the arguments, with an example of each form, so the
    // agent can correct the call without looking up the schema.
    EXPECT_EQ(content["message"],
              what +
                  " is not a time; give an RFC 3339 time such as 2026-11-01T00:00:00Z, a date "
                  "YYYY-MM-DD (a UTC day) or a period back from now such as 90s, 5m, 2h or 7d")
        << tool << arguments;
    // Takes the argument's name from the row's text, up to the colon: "until: 'soon'" gives
    // "until".
    EXPECT_EQ(content["details"]["field"], what.substr(0, what.find(':'))) << tool << arguments;
  }
  // A since later than its until leaves nothing to list: refused naming both, as the command line
  // refuses it.
  expect_refused("list_audit", R"({"since":"2026-12-28","until":"2026-12-01"})", "since",
                 "since '2026-12-28' (2026-12-28T00:00:00Z) is after until '2026-12-01' "
                 "(2026-12-01T23:59:59.999999999Z): no time lies between them");
  // One hour back is later than two hours back, so these periods are in the wrong order even
  // though the numbers rise.
  auto periods = json::parse(one(call_line("list_audit", R"({"since":"1h","until":"2h"})")));
  ASSERT_TRUE(periods);
  const json::Value& refusal = (*periods)["result"]["structuredContent"];
  EXPECT_EQ(refusal["details"]["field"], "since");
  // The times in brackets depend on the clock, so the message is compared in two parts around them
  // and not as a whole.
  EXPECT_TRUE(refusal["message"].get<std::string>().starts_with("since '1h' (")) << refusal;
  EXPECT_NE(refusal["message"].get<std::string>().find(") is after until '2h' ("),
            std::string::npos)
      << refusal;
  // Neither the unreadable times nor the reversed ranges were sent.
  EXPECT_EQ(svc->calls().size(), before_refusals);
}

// The rule records give an unnamed protocol as a number; the tools take it back as one.
TEST_F(Transcript, ProtocolNumbersRoundTrip) {
  // A number stays a number and a text stays a text, in the spec of a new object and in a patch. 0
  // and 255 are the ends of the range and get through. 0 matters for another reason too: it must
  // be sent like any other value and not be taken for a protocol that was not given.
  const std::vector<Sent> cases = {
      {"create_rule",
       R"({"spec":{"name":"gre","direction":"out","action":"allow","protocol":47},"reason":"r"})",
       "rules.create",
       R"({"spec":{"name":"gre","direction":"out","action":"allow","protocol":47},)"
       R"("expires_in_secs":null,"until_restart":false,"reason":"r"})"},
      {"update_rule", R"({"id":"foreign:u","patch":{"protocol":0},"reason":"r"})", "rules.update",
       R"({"id":"foreign:u","patch":{"protocol":0},"expected_revision":null,"reason":"r"})"},
      {"update_rule", R"({"id":"foreign:u","patch":{"protocol":"udp"},"reason":"r"})",
       "rules.update",
       R"({"id":"foreign:u","patch":{"protocol":"udp"},"expected_revision":null,"reason":"r"})"},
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
  // The field of a nested argument is named with its path, `spec.protocol` or `patch.protocol`, so
  // the agent knows in which object to look.
  expect_refused(
      "create_rule",
      R"({"spec":{"name":"n","direction":"in","action":"allow","protocol":256},"reason":"r"})",
      "spec.protocol",
      "invalid value 256 for 'spec.protocol': expected a whole number from 0 to 255");
  expect_refused("update_wildcard", R"({"id":"w","patch":{"protocol":-1},"reason":"r"})",
                 "patch.protocol",
                 "invalid value -1 for 'patch.protocol': expected a whole number from 0 to 255");
  // A value that is neither a text nor a number gets a message with both accepted forms. A number
  // out of range, as in the two refusals above, is told about the range alone.
  expect_refused("update_wildcard", R"({"id":"w","patch":{"protocol":true},"reason":"r"})",
                 "patch.protocol",
                 "invalid value true for 'patch.protocol': expected a string or a whole number "
                 "from 0 to 255");
  // The three refusals sent nothing; the accepted rows before them are in the count.
  EXPECT_EQ(svc->calls().size(), sent);

  // The schemas say so: a text, or an integer 0-255.
  auto list = json::parse(one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  ASSERT_TRUE(list);
  // The expected schema of the argument, with null allowed, as it is optional in all four records.
  const std::string either =
      R"({"anyOf":[{"type":"string"},{"type":"integer","minimum":0,"maximum":255},)"
      R"({"type":"null"}]})";
  // Counts the schemas compared. Without it the loop would also succeed if it found none, for
  // instance after a record had been renamed.
  std::size_t schemas = 0;
  for (const json::Value& tool : (*list)["result"]["tools"]) {
    for (const char* record :
         {"RuleSpecArg", "RulePatchArg", "WildcardSpecArg", "WildcardPatchArg"}) {
      // A tool without definitions of its own gives an empty object, and the loop passes over it.
      // The reference keeps the returned temporary alive to the end of the block.
      const json::Value& defs = tool["inputSchema"].value("$defs", json::Value::object());
      // A tool's definitions hold just the records that it uses, so for most pairs there is
      // nothing to compare.
      if (!defs.contains(record)) continue;
      json::Value protocol = defs[record]["properties"]["protocol"];
      // Erased from a copy, since one of the records explains the argument and the others do not.
      // The types are what must agree.
      protocol.erase("description");
      EXPECT_EQ(json::dump(protocol), either) << tool["name"] << " " << record;
      ++schemas;
    }
  }
  // Each of the four records is defined by one tool: create and update, for rules and for
  // wildcards.
  EXPECT_EQ(schemas, 4u);
}

// A rule that names neither a program nor a service applies to every program: what the service
// made says so, also when a change takes the program away; a rule of one program does not.
TEST_F(Transcript, ARuleForEveryProgramSaysSo) {
  // The rule that the fake service returns from a create or an update. The handler refers to it,
  // so each row can set its own.
  std::string made;
  svc->set_handler([&made](const json::Value& req, int) -> std::optional<std::string> {
    // The note under test is judged by what the service returns, so only the two methods that
    // return a rule get the prepared one.
    if (req["method"] != "rules.create" && req["method"] != "rules.update")
      return FakeService::default_reply(req);
    return FakeService::ok(req, *json::parse(made));
  });
  // The exact wording of the note, compared for each row that must have one.
  const std::string note = "the rule names no program or service, so it applies to every program";
  // A rule without `program` and `service`. The two texts after it add one or the other, and
  // either is enough to limit the rule.
  const std::string every = R"({"id":"i","firewall_name":"kesp: n [i]","name":"n"})";
  const std::string one_program =
      R"({"id":"i","firewall_name":"kesp: n [i]","program":"C:\\a.exe"})";
  const std::string one_service =
      R"({"id":"i","firewall_name":"kesp: n [i]","service":"Dnscache"})";
  // The same request serves three rows. It names no program in any of them, so the rows differ in
  // the service's reply alone: the note goes by the rule that was made, not by the request.
  const std::string create =
      R"({"spec":{"name":"n","direction":"out","action":"block"},"reason":"r"})";
  // An empty program in a patch takes the program away. If the rule that comes back has no service
  // either, it now covers every program and the note is due; if a service remains, it is not. In
  // the last row the rule covers every program too, but the patch touched only `enabled`, so
  // nothing is said.
  const struct {
    std::string tool;
    std::string arguments;
    std::string reply;
    bool noted;
  } cases[] = {
      {"create_rule", create, every, true},
      {"create_rule", create, one_program, false},
      {"create_rule", create, one_service, false},
      {"update_rule", R"({"id":"foreign:x","patch":{"program":""},"reason":"r"})", every, true},
      {"update_rule", R"({"id":"foreign:x","patch":{"program":""},"reason":"r"})", one_service,
       false},
      // A change that leaves the program alone says nothing of it.
      {"update_rule", R"({"id":"foreign:x","patch":{"enabled":false},"reason":"r"})", every, false},
  };
  for (const auto& c : cases) {
    // Set before the call, since the handler parses it when the request arrives.
    made = c.reply;
    auto reply = json::parse(one(call_line(c.tool, c.arguments)));
    ASSERT_TRUE(reply);
    const json::Value& content = (*reply)["result"]["structuredContent"];
    // Checks both ways: the note must be there when it is due and the key must be missing
    // otherwise, not present with a null.
    EXPECT_EQ(content.contains("note"), c.noted) << c.tool << c.reply;
    if (c.noted) {
      EXPECT_EQ(content["note"], note);
    }
    // The note is added to the rule; the rule itself must still come back with its id.
    EXPECT_EQ(content["id"], "i");
  }
}

// What the command line refuses as "nothing to change" is refused here too, before the service:
// it would count a revision and log a change that changed nothing.
TEST_F(Transcript, ChangesOfNothingAreRefused) {
  // A patch of nulls counts as empty, because nulls are dropped before it is judged.
  // `expected_revision` and `confirm_broad` stand beside the patch and do not make it a change.
  // For `configure_filter_list`, which has no patch, the same rule covers its two optional
  // numbers, whether they are missing or null. The ids and reasons are in order, so nothing else
  // can cause the refusal.
  const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
      {"update_rule", R"({"id":"foreign:u","patch":{},"reason":"r"})", "the patch sets no field"},
      {"update_rule",
       R"({"id":"foreign:u","patch":{"program":null,"enabled":null},"expected_revision":2,)"
       R"("reason":"r"})",
       "the patch sets no field"},
      {"update_wildcard", R"({"id":"w","patch":{},"confirm_broad":true,"reason":"r"})",
       "the patch sets no field"},
      {"configure_filter_list", R"({"id":"x","reason":"r"})",
       "give interval_hours, keep_days or both"},
      {"configure_filter_list", R"({"id":"x","interval_hours":null,"keep_days":null,"reason":"r"})",
       "give interval_hours, keep_days or both"},
  };
  for (const auto& [tool, arguments, why] : refused) {
    auto reply = json::parse(one(call_line(tool, arguments)));
    ASSERT_TRUE(reply) << tool;
    const json::Value& content = (*reply)["result"]["structuredContent"];
    EXPECT_EQ((*reply)["result"]["isError"], true) << tool << arguments;
    EXPECT_EQ(content["code"], "E_INVALID_ARGUMENT") << tool << arguments;
    // The common start of the message is followed by what the tool in question needs: a field in
    // the patch, or one of the two numbers.
    EXPECT_EQ(content["message"], "nothing to change: " + why) << tool << arguments;
  }
  // None of the rows reached the service, not even for a lookup: the ids are not short ones.
  EXPECT_TRUE(svc->calls().empty());
}

// A broken connection: a read is sent once more, a write never, since it may have been applied.
TEST_F(Transcript, BrokenCallsAreRepeatedForReadsOnly) {
  // An empty optional gives no reply and stands for the broken connection. The hello must still be
  // answered, as the method under test is sent only once a connection is open.
  svc->set_handler([](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "hello") return FakeService::default_reply(req);
    return std::nullopt;
  });
  // The number is how often the method must reach the service for one tool call: two for each of
  // the four listings, one for each of the four writes.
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
    // The count starts anew with each row, as the calls of the rows before it stay in the record.
    const std::size_t before = svc->calls().size();
    const std::string answer = one(call_line(tool, arguments));
    // Reads and writes end the same way for the agent, since the second attempt of a read fails
    // too. Only the record below tells them apart.
    EXPECT_NE(answer.find(R"("code":"E_UNAVAILABLE")"), std::string::npos) << tool << answer;
    // calls() leaves the hello out, so the connection that a repeated read has to open again does
    // not add to the number.
    EXPECT_EQ(svc->calls().size() - before, sends) << tool;
  }
}

TEST_F(Transcript, BadRequestsGetJsonRpcErrors) {
  // Nothing can be read from this line, so the id is null. The rest of the message comes from the
  // JSON parser: the `n` could begin `null`, and the second character cannot go on from there.
  EXPECT_EQ(one("not json"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: )"
            R"(expected ident at line 1 column 2"}})");
  // Valid JSON that is no object gets another code than text that cannot be parsed, -32600 instead
  // of -32700. An array is refused as a whole; its elements are not looked at.
  EXPECT_EQ(one("[1]"), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
                        R"("Invalid Request: a message must be a JSON object"}})");
  // The id is valid even though the message is not, so the error carries it and the host can match
  // it to its request.
  EXPECT_EQ(one(R"({"jsonrpc":"1.0","id":9,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32600,"message":"Invalid Request: )"
            R"(`jsonrpc` must be \"2.0\""}})");
  // The id cannot be used, so the answer has null in its place. The method was a good one; it is
  // not run.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: )"
            R"(`id` must be a string or an integer"}})");
  // A text id comes back as a text. The message of an unknown method is nothing but its name.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":"s","method":"frobnicate"})"),
            R"({"jsonrpc":"2.0","id":"s","error":{"code":-32601,"message":"frobnicate"}})");
  // A method from the protocol that this server does not offer is treated like an invented one.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"resources/read","params":{}})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"resources/read"}})");
  // Params of the wrong type make the call itself malformed: a JSON-RPC error, not a tool result.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":"status"})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: )"
            R"(`params` must be an object"}})");
  // The same holds for `arguments` that are no object, even though the tool exists. Only what is
  // wrong inside the object becomes a tool result.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"status",)"
                R"("arguments":[1]}})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: )"
            R"(`arguments` must be an object"}})");
  // Without a name there is no tool to ask, so this is an error of the call too, and its message
  // differs from that for an unknown name.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{}})"),
            R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"invalid params: )"
            R"(`name` must be a string"}})");
  // Notifications and the host's replies get no answer.
  EXPECT_TRUE(send({R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                    R"({"jsonrpc":"2.0","id":77,"result":{}})", "", "  "})
                  .empty());
  // seen() would show even a hello, so none of these lines made the server connect to the service.
  EXPECT_TRUE(svc->seen().empty());
}

TEST_F(Transcript, OtherMethodsAndRevisions) {
  // Fixes a protocol revision for the session. The requests below without `_meta` are answered by
  // it, those with `_meta` by the revision that they name.
  send({initialize_request("2025-06-18")});
  // Needs no service and returns an empty object. Further down the same method is refused when the
  // request names the newest revision.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // The lists of what this server does not have are answered as empty rather than refused, as are
  // the completions below, so a host that asks for them anyway gets no error.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"prompts/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"prompts":[]}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"resources/templates/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resourceTemplates":[]}})");
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"completion/complete","params":{}})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"completion":{"values":[]}}})");
  // This method requires the `_meta` fields and names both in one message, so the host learns of
  // all that is missing at once.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"server/discover"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"request _meta is )"
            R"(missing or has malformed required fields: io.modelcontextprotocol/protocolVersion, )"
            R"(io.modelcontextprotocol/clientCapabilities"}})");
  // An unknown revision in `_meta` is refused with a code of its own and the list of those
  // supported. The request lacks the client capabilities too, but the revision is judged first.
  // Compare `initialize`, which answers an unknown version with one it knows.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"_meta":)"
                R"({"io.modelcontextprotocol/protocolVersion":"2030-01-01"}}})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol )"
            R"(version","data":{"requested":"2030-01-01","supported":["2024-11-05","2025-03-26",)"
            R"("2025-06-18","2025-11-25","2026-07-28"]}}})");
  // The two required fields with the newest known revision, as a member to be pasted into the
  // params of the requests below.
  const std::string meta26 = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                             R"("io.modelcontextprotocol/clientCapabilities":{}})";
  // The revision applies to this one request: the session was set up with an earlier one, under
  // which the same `ping` was answered above. In the newest revision it is an unknown method.
  EXPECT_EQ(one(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)" + meta26 + "}}"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"ping"}})");
  // In this answer the server's name and version are in `_meta`, not beside the capabilities as in
  // the answer to `initialize`, and `resultType` closes the result. The instructions are the same
  // text in both.
  EXPECT_EQ(
      one(R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + meta26 + "}}"),
      R"({"jsonrpc":"2.0","id":1,"result":{"supportedVersions":["2024-11-05","2025-03-26",)"
      R"("2025-06-18","2025-11-25","2026-07-28"],"capabilities":{"tools":{}},"instructions":)" +
          instructions_json() +
          R"(,"_meta":{"io.modelcontextprotocol/serverInfo":{"name":"kesp","version":)"
          R"("0.2.0"}},"resultType":"complete"}})");
  const std::string list26 =
      one(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" + meta26 + "}}");
  // Only the end is compared: the tools themselves are covered by kToolsList, and what this
  // revision adds to the list follows after them.
  EXPECT_TRUE(list26.ends_with(R"(],"cacheScope":"public","resultType":"complete"}})")) << list26;
}

// A host that cancels a call whose service exchange has begun gets no answer, and the exchange
// still completes: the next call reads its own reply, not the cancelled one's.
TEST(SessionConcurrency, CancelledCallFinishesItsExchange) {
  auto svc = std::make_shared<FakeService>();
  std::mutex m;
  std::condition_variable cv;
  // Guarded by `m` and waited for through `cv`. It keeps the service busy until the test has sent
  // all its lines.
  bool release = false;
  // Atomic because the test's thread polls it without the mutex, while a thread of the fake
  // service sets it.
  std::atomic<bool> entered{false};
  svc->set_handler([&](const json::Value& req, int) -> std::optional<std::string> {
    if (req["method"] == "rules.get") {
      // Set once the request has arrived, so after the polling loop below the exchange is known to
      // have begun. A cancel sent earlier could find the call still in the queue and drop it
      // there, which is another case with a test of its own.
      entered = true;
      std::unique_lock l(m);
      cv.wait(l, [&] { return release; });
      // The late reply differs from the default one. If the second call read it by mistake, its
      // answer would contain "slow" and the comparison below would fail.
      return FakeService::ok(req, json::parse(R"({"rule":"slow"})").value());
    }
    return FakeService::default_reply(req);
  });
  McpServer server("p1", svc->connector());
  // Needed here but not in the fixture: with worker threads the writer is called from them as well
  // as from the thread that feeds the lines.
  std::mutex out_m;
  std::vector<std::string> out;
  {
    // Left to its default, `concurrent` is true, so tool calls go to worker threads. The block
    // ends the session before `out` is read without the lock.
    Session session(server, [&](const std::string& l) {
      std::lock_guard g(out_m);
      out.push_back(l);
    });
    session.on_line(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_rule",)"
                    R"("arguments":{"id":"foreign:x"}}})");
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A second tool call while the first is stuck in the service. Its answer is what shows whether
    // the exchange of the first was brought to its end.
    session.on_line(R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"status"}})");
    // The id is the number 7, as in the request. The text "7" would be another id and cancel
    // nothing.
    session.on_line(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
    // Answered by the reading thread while call 7 still blocks, so it does not depend on the
    // release below.
    session.on_line(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    {
      // Released only after the cancel has been taken in, since on_line handles notifications
      // before it returns. The exchange thus ends when the call is already marked.
      std::lock_guard l(m);
      release = true;
    }
    cv.notify_all();
    // Waits for the workers, so both tool calls are over, the one that gets no answer included.
    session.finish();
  }
  // Three requests and a cancel, two answers: there is none for id 7, neither a result nor an
  // error.
  ASSERT_EQ(out.size(), 2u);
  // The two answers come from different threads, so their order is not fixed. Sorted as text, the
  // one with id 8 comes first.
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out[0],
            R"({"jsonrpc":"2.0","id":8,"result":{"content":[{"type":"text","text":"{\"ok\":true,)"
            R"(\"method\":\"status\"}"}],"structuredContent":{"ok":true,"method":"status"},)"
            R"("isError":false}})");
  EXPECT_EQ(out[1], R"({"jsonrpc":"2.0","id":9,"result":{}})");
  auto calls = svc->calls();
  // The cancelled call is in the record next to the second one: it did reach the service.
  ASSERT_EQ(calls.size(), 2u);
  // The second call used the same connection. Had the cancel cut the exchange short, the
  // connection would have had an unread reply on it or would have had to be replaced.
  EXPECT_EQ(calls[0].connection, calls[1].connection);
}

// Tool calls that block until the test lets each go, identified by the number in their
// arguments; everything else is answered at once.
class Gate {
 public:
  // The handler under the session's workers. A tool call reports that it has started and then
  // blocks here until its number is released; the wait gives up the mutex, so the other calls can
  // get in.
  Reply handle(std::string_view method, const json::Value& params) {
    if (method != "tools/call") return json::Value::object();
    const int n = params["arguments"]["n"].get<int>();
    std::unique_lock l(m_);
    started_.push_back(n);
    ++running_;
    // The highest number of calls that were ever inside at once. It is updated on the way in, so
    // even a short overlap is kept.
    most_ = std::max(most_, running_);
    // Wakes the test in started_after. The condition variable is shared with the blocked calls,
    // and notify_one could wake one of those instead.
    cv_.notify_all();
    cv_.wait(l, [&] { return released_.count(n) > 0; });
    // The wait returns with the mutex held again, so the counter needs no lock of its own.
    --running_;
    json::Value r = json::Value::object();
    r["n"] = n;
    return r;
  }
  void release(int n) {
    std::lock_guard l(m_);
    // The number is kept, so a release may come before the call has started; that call then passes
    // without blocking. The test relies on it for call 10.
    released_.insert(n);
    cv_.notify_all();
  }
  // Blocks until that many calls have started and returns their numbers in the order they came in.
  // It returns a copy, since the list goes on changing once the mutex is free. If the count is
  // never reached, the test hangs here.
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

// A call with the number both as its id and as its argument, so an answer can be traced to its
// call. Doubled braces are single ones in the output: for 3 the line ends in
// `"params":{"name":"x","arguments":{"n":3}}}`.
std::string numbered_call(int n) {
  return core::text::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"x","arguments":)"
      R"({{"n":{}}}}}}})",
      n, n);
}

// Lines written from several threads, and a wait for the count to reach a number.
class Lines {
 public:
  // The returned function refers to this object, so it must outlive the session it is given to;
  // the tests declare it first. The lock is there because workers and the reading thread call it
  // at the same time.
  Session::LineWriter writer() {
    return [this](const std::string& l) {
      std::lock_guard g(m_);
      lines_.push_back(l);
      // Sent for every line, as after() may be waiting for any count.
      cv_.notify_all();
    };
  }
  // Waits until at least that many lines are there and returns all of them in the order they were
  // written. A count that is never reached blocks for good.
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

// The answer that belongs to numbered_call: the id and the number from the gate must be the same,
// which shows that no result was put under another call's id.
std::string numbered_answer(int n) {
  return core::text::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"n":{}}}}})", n, n);
}

// Eight calls run at once and the rest wait in the order they came; requests other than tool
// calls do not wait behind them; each answer goes out as its call ends.
TEST(SessionConcurrency, AtMostEightToolCallsRunAndTheRestWaitTheirTurn) {
  Gate gate;
  Lines out;
  // The handler stands in for the server, so no service is involved and the session's own
  // scheduling is all that is tested. `gate` and `out` are declared before the session and
  // therefore outlive it.
  Session session([&](std::string_view m, const json::Value& p) { return gate.handle(m, p); },
                  out.writer());
  // on_line only queues these, so the loop ends although no call can finish yet.
  for (int n = 1; n <= 10; ++n) session.on_line(numbered_call(n));
  // Calls are taken from the front of the queue, so the first eight are 1 to 8. Their threads
  // reach the gate in no fixed order, hence the sorting.
  std::vector<int> started = gate.started_after(8);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  // All eight places are taken and blocked at this point. If this request had to queue with the
  // tool calls, the wait in the next step would not end.
  session.on_line(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
  EXPECT_EQ(out.after(1), (std::vector<std::string>{R"({"jsonrpc":"2.0","id":"p","result":{}})"}));

  // Any of the eight would do; 5 shows that a call need not be the oldest one to finish first.
  gate.release(5);
  EXPECT_EQ(gate.started_after(9).back(), 9);  // the longest waiting takes the place
  // The answer of call 5 is out although the seven others still block. It is written before its
  // worker takes the next call, so the order of these lines is fixed.
  EXPECT_EQ(out.after(2).back(), numbered_answer(5));
  // Call 9 ends next, which frees its place for 10, still ahead of the seven that were there from
  // the start.
  gate.release(9);
  EXPECT_EQ(out.after(3).back(), numbered_answer(9));
  // Call 10 may not have reached the gate yet; its release is remembered. After this loop nothing
  // blocks any more.
  for (int n : {10, 1, 2, 3, 4, 6, 7, 8}) gate.release(n);
  // Returns when the queue is empty and the workers have ended, so the numbers read below no
  // longer change.
  session.finish();
  // Both sides of the limit in one check: eight did run together, and ten calls never made it
  // nine.
  EXPECT_EQ(gate.most(), 8);
  // Ten tool calls and the ping.
  std::vector<std::string> all = out.after(11);
  EXPECT_EQ(all.size(), 11u);
  // The first three lines, the ping and the answers of 5 and 9, have their order from the steps
  // above and were checked there. The other calls ended at about the same time, so only their set
  // can be compared.
  std::sort(all.begin() + 3, all.end());
  std::vector<std::string> rest;
  // The order of the sorted text, not of the numbers: `"id":1,` comes before `"id":10` because a
  // comma sorts before a digit, and 10 comes before 2.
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
    // Only this one rule blocks. The calls for the other rules use the same method and must get
    // through, so the id is compared as well.
    if (req["method"] == "rules.get" && req["params"]["id"] == "foreign:slow") {
      std::unique_lock l(m);
      // A plain bool is enough here: it is set under the mutex, and the test reads it under the
      // same one.
      entered = true;
      cv.notify_all();
      cv.wait(l, [&] { return release; });
    }
    return FakeService::default_reply(req);
  });
  McpServer server("p1", svc->connector());
  Lines out;
  // Builds a `get_rule` call. The ids carry the `foreign:` prefix, so they are sent as they are,
  // without a listing before them that would add to the record.
  auto get_rule = [](int id, std::string_view rule) {
    return core::text::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_rule",)"
        R"("arguments":{{"id":"{}"}}}}}})",
        id, rule);
  };
  // Cancels by number, in the same JSON type as the ids in the calls.
  auto cancel = [](int id) {
    return core::text::format(
        R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{}}}}})",
        id);
  };
  {
    Session session(server, out.writer());
    // Sent on its own and waited for, so the service is surely held up by this call before any
    // other is queued.
    session.on_line(get_rule(1, "foreign:slow"));
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return entered; });
    }
    // Seven calls that fill up the remaining workers: with the first they make eight, which is
    // kMaxToolCalls. They are answered only after the first has let go of the service.
    for (int id = 2; id <= 8; ++id)
      session.on_line(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                      R"(,"method":"tools/call","params":{"name":"status"}})");
    // Ninth and tenth in line, with no worker left for them. The tenth is there to show that
    // dropping the ninth does not hold up what is behind it.
    session.on_line(get_rule(9, "foreign:nine"));
    session.on_line(get_rule(10, "foreign:ten"));
    // The ninth is still in the queue when this line is handled, so it is taken out there and then
    // and leaves no entry behind. A call that was already running would only be marked.
    session.on_line(cancel(9));
    {
      // After the cancel, so no place could have become free for the ninth before it was dropped.
      std::lock_guard l(m);
      release = true;
    }
    cv.notify_all();
    session.finish();
  }
  std::vector<int> answered;
  // Nine answers for ten calls. Waiting for the number before looking keeps the test from reading
  // an incomplete list.
  for (const auto& line : out.after(9))
    answered.push_back(json::parse(line).value()["id"].get<int>());
  std::sort(answered.begin(), answered.end());
  // The ninth id is missing, and the tenth, which came after it, is there. Sorted, because the
  // workers may answer in any order.
  EXPECT_EQ(answered, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 10}));
  std::vector<std::string> rules;
  int statuses = 0;
  // The answers alone would not tell a dropped call from one that ran and was kept silent. The
  // service's record does.
  for (const auto& c : svc->calls()) {
    if (c.method == "status") ++statuses;
    if (c.method == "rules.get") rules.push_back(c.params["id"].get<std::string>());
  }
  EXPECT_EQ(statuses, 7);
  // The rule of the ninth call was never asked for. The order is fixed as well: the slow call
  // reached the service before the tenth could start.
  EXPECT_EQ(rules, (std::vector<std::string>{"foreign:slow", "foreign:ten"}));
}

}  // namespace
}  // namespace kesp::mcp
