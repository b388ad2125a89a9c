/*
 * Defines what the tools accept from an agent and how those arguments are described, bounded and
 * turned into service params. Several compile-time tables, chosen by record type, work side by
 * side: RecordTraits gives JSON keys and says which fields must be present, FieldDocs gives
 * published descriptions by position, and FieldRanges gives integer bounds by key. A change to a
 * record's fields therefore has to reach its tables too. Records with time arguments pass through
 * `resolve_times` before `to_value`, which writes texts as they stand. Nothing here holds state
 * between calls.
 */
#pragma once

// Parameter records of the tools: what an agent passes as a tool's arguments.
// They are kesp-mcp's own types, apart from the service's params records of the same names.
// Field order is declaration order everywhere: schema properties, array form, service params.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/list_records.hpp"
#include "core/api/method_params.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/rule_params.hpp"
#include "core/audit/audit_log.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/time/timestamp.hpp"
#include "mcp/tools/enums.hpp"
#include "mcp/tools/reading.hpp"
#include "mcp/tools/result.hpp"

namespace kesp::mcp::tools {

using Text = std::optional<std::string>;

// Each field is optional, and an unset one is left out of the service params, except `limit`,
// which `to_value` fills in. `wildcard_id` stands before `origin`, an order the writer in
// params.cpp keeps by walking this record's own field table.
struct ListRulesParams {
  std::optional<OwnerArg> owner;
  Text text;
  Text program;
  std::optional<Dir> direction;
  std::optional<Act> action;
  std::optional<bool> enabled;
  Text wildcard_id;
  Text origin;
  // Unset, it is sent as 100: `to_value` puts kListRulesDefaultLimit into a copy, so the caller's
  // record stays unset. A given 250 is sent as 250.
  std::optional<Usize> limit;
  // Has no entry in FieldRanges, unlike `limit`, whose lower bound of 1 would be wrong for the
  // first page's offset of 0.
  std::optional<Usize> offset;
};

struct IdParams {
  std::string id;
};

// Only `name`, `direction` and `action` are plain members, matching the three fields marked
// required in RecordTraits. The others are optional so that "not given" stays apart from an empty
// text or from false, and `to_value` can leave them out.
struct RuleSpecArg {
  std::string name;
  Text program;
  Text service;
  // The initialiser only gives the member a definite value before reading. The agent has to name a
  // direction, since the field is marked required; in WildcardSpecArg the same argument may be
  // absent.
  Dir direction = Dir::In;
  Act action = Act::Allow;
  std::optional<ProtocolArg> protocol;
  Text local_ports;
  Text remote_ports;
  Text remote_addresses;
  std::optional<bool> enabled;
  Text description;
};

// Has the keys of RuleSpecArg in the same order, but with every field optional, so only what the
// agent names is sent. A patch holding just `enabled` = false is written as an object with that
// one key, because false is a set value; a patch with nothing set becomes an empty object.
struct RulePatchArg {
  Text name;
  Text program;
  Text service;
  std::optional<Dir> direction;
  std::optional<Act> action;
  std::optional<ProtocolArg> protocol;
  Text local_ports;
  Text remote_ports;
  Text remote_addresses;
  std::optional<bool> enabled;
  Text description;
};

// The rule itself sits in the nested `spec`, while lifetime and reason stay beside it. `to_value`
// is declared for `spec` and not for this whole record.
struct CreateRuleParams {
  RuleSpecArg spec;
  std::optional<std::uint64_t> expires_in_secs;
  // As a plain bool it cannot tell "left out" from "given as false"; both read as false.
  bool until_restart = false;
  std::string reason;
};

struct UpdateRuleParams {
  std::string id;
  RulePatchArg patch;
  // Unset means the caller asks for no revision check. A value taken from get_rule makes the
  // update fail with E_CONFLICT when the rule changed in between.
  std::optional<std::uint64_t> expected_revision;
  std::string reason;
};

// One record for several delete tools: delete_rule and remove_filter_list publish the same schema
// object, which the catalogue test checks. `id` stays plain text because its accepted forms differ
// from tool to tool.
struct DeleteParams {
  std::string id;
  std::string reason;
};

// Shared by clear_monitor_history, release_profile and cleanup_orphaned_rules, which publish one
// schema object. A field added here would appear in all of them.
struct ReasonParams {
  std::string reason;
};

struct PreviewParams {
  std::string pattern;
  std::optional<Usize> limit;
};

// Unlike a rule spec it has no program or service: `pattern` selects the programs. `direction` and
// `action` are optional here, with the defaults out and allow named in the descriptions.
struct WildcardSpecArg {
  std::string name;
  std::string pattern;
  std::optional<Dir> direction;
  std::optional<Act> action;
  std::optional<ProtocolArg> protocol;
  Text local_ports;
  Text remote_ports;
  Text remote_addresses;
  // Signed, so a wildcard can also be ranked below the default of 0: with priorities 5, 0 and -1
  // matching one program, 5 wins, and -1 loses to both others.
  std::optional<std::int32_t> priority;
  std::optional<bool> enabled;
  Text description;
};

// The optional counterpart of WildcardSpecArg, field for field in the same order. Unset fields are
// not written, so they do not reach the service as empty values.
struct WildcardPatchArg {
  Text name;
  Text pattern;
  std::optional<Dir> direction;
  std::optional<Act> action;
  std::optional<ProtocolArg> protocol;
  Text local_ports;
  Text remote_ports;
  Text remote_addresses;
  std::optional<std::int32_t> priority;
  std::optional<bool> enabled;
  Text description;
};

// `confirm_broad` reads as false when absent, so agreeing to a very broad pattern takes an
// explicit true from the agent.
struct CreateWildcardParams {
  WildcardSpecArg spec;
  bool confirm_broad = false;
  std::string reason;
};

struct UpdateWildcardParams {
  std::string id;
  WildcardPatchArg patch;
  std::optional<std::uint64_t> expected_revision;
  bool confirm_broad = false;
  std::string reason;
};

// `profile` must be given despite its initialiser. An unset `minutes` means a permanent switch,
// which is why it is an optional and not a number with 0 as a special value.
struct SetProfileParams {
  ProfileArg profile = ProfileArg::Medium;
  std::optional<std::uint32_t> minutes;
  std::string reason;
};

// The filter-list tools. None carries a list's key: keys are for a human to type (kesp CLI).
struct ListEnabledParams {
  std::string id;
  bool enabled = false;
  std::string reason;
};

struct ListUpdateParams {
  Text id;  // none: every enabled list
  std::string reason;
};

struct ListAddParams {
  std::string name;
  std::string url;
  ListKindArg kind = ListKindArg::Ip;
  std::optional<std::uint32_t> interval_hours;
  std::optional<std::uint32_t> keep_days;
  std::optional<bool> enabled;  // none is sent as true
  std::string reason;
};

// An unset setting stays distinguishable from a given one, so a call can carry a new interval
// without naming `keep_days`, and the reverse.
struct ListConfigureParams {
  std::string id;
  std::optional<std::uint32_t> interval_hours;
  std::optional<std::uint32_t> keep_days;
  std::string reason;
};

struct ListExceptionsParams {
  std::vector<std::string> exceptions;  // the whole new list
  std::string reason;
};

// The same fields, read alike; only the name and the description of `exceptions` differ.
struct NotifyExceptionsParams : ListExceptionsParams {};

// `to_value` writes whichever of the two is set: both give two keys, neither gives an empty
// object. The record itself does not demand that one be present.
struct ListCheckParams {
  Text address;
  Text sha256;
};

// Only the withdrawal of a hash exception: adding one is for a human (kesp CLI or kesp-ui).
struct HashReasonParams {
  std::string sha256;
  std::string reason;
};

// The network monitor and the blocked-connection history.
struct BlockedParams {
  std::optional<Usize> limit;
  Text program;
  Text since;
};

struct BlockedStatsParams {
  std::optional<std::uint32_t> hours;
  std::optional<Usize> top;
};

// The same fields, read and written alike; only the name and the descriptions differ.
struct TrafficStatsParams : BlockedStatsParams {};

// `since` is written exactly as held, so `resolve_times` has to run first when the agent gave a
// date or a period such as 2h.
struct ConnectionsParams {
  Text since;
  Text program;
  Text text;
  // Not an optional, so the writer in params.cpp cannot skip it: the service params carry this key
  // in every case, as false when the agent left it out.
  bool internet_only = false;
  std::optional<Usize> limit;
};

// Switches a service flag on or off; the reason goes through the write step, never a writer.
struct SetFlagParams {
  bool enabled = false;
  std::string reason;
};

// The change log, alerts and notifications. Actions and client kinds go to the service unread:
// it judges them. Times are read here (`resolve_times`).
struct AuditParams {
  Text since;
  Text until;
  std::optional<Usize> limit;
  Text action;
  Text client_kind;
};

// An unset `state` is left out of the params instead of being sent as "open"; a set one is written
// as its text from EnumTraits, "open" or "all".
struct AlertsParams {
  std::optional<AlertState> state;
};

// Read locally, never sent to the service.
struct ProgramInfoParams {
  std::string path;
};

// Whether an id, all=true, both or neither make sense is the service's to say.
struct AckParams {
  Text id;
  bool all = false;
  std::string reason;
};

struct DecideParams {
  std::string id;
  DecisionArg decision = DecisionArg::Allow;
  // Applies when the agent leaves the argument out, since the field is marked with_default. The
  // description says "default permanent", so the two change together.
  DurationArg duration = DurationArg::Permanent;
  Text service;
  std::string reason;
};

// Field descriptions by field position; an empty text publishes none.
template <class T>
struct FieldDocs;

// The nested argument records get a definition name for `$defs` just as the enumerations do. The
// macro turns the type's own name into the text, so renaming a type also changes the published
// name. enums.hpp leaves the macro defined for this use.
KESP_MCP_SCHEMA_NAME(RuleSpecArg);
KESP_MCP_SCHEMA_NAME(RulePatchArg);
KESP_MCP_SCHEMA_NAME(WildcardSpecArg);
KESP_MCP_SCHEMA_NAME(WildcardPatchArg);

// Shared wording for the write tools' reason. Records that need another sense, such as
// ListUpdateParams or AckParams, spell out their own text with the same length limits.
inline constexpr std::string_view kReasonDoc = "Why the change is made (1-500 characters).";

// The primary FieldDocs is only declared, so using it for a record without a specialisation does
// not compile. Texts go by position: a field inserted in the record needs its text, or an empty
// one, at the same place, else every later description moves to the wrong field. Here the fourth
// to sixth texts are empty for `direction`, `action` and `enabled`.
template <>
struct FieldDocs<ListRulesParams> {
  static constexpr std::array<std::string_view, 10> texts{
      "all (default), kesp or foreign.",
      "Substring of name or description (case-insensitive).",
      "Substring of the program path (case-insensitive).",
      "",
      "",
      "",
      "Only rules derived from this wildcard: its UUID or first 8 hex digits.",
      "Only rules of this origin: manual, wildcard, notification, learning (allowed\n"
      "automatically because the program is signed), filter_list, hash or profile.",
      "Page size, 1-5000 (default 100).",
      ""};
};
// The catalogue test looks for the words "8 hex digits" in the description of each argument a
// route lists as an id, so a rewording has to keep that phrase.
template <>
struct FieldDocs<IdParams> {
  static constexpr std::array<std::string_view, 1> texts{
      "Rule id: UUID for kesp rules, `foreign:<16 hex>` for rules of other programs; also the "
      "8 hex digits in the bracket that ends a kesp rule's firewall name."};
};
// The ports text limits ports to tcp and udp, and the protocol text lists the accepted forms.
// These are only words for the agent; they enforce nothing themselves.
template <>
struct FieldDocs<RuleSpecArg> {
  static constexpr std::array<std::string_view, 11> texts{
      "Display name (1-100 characters); the firewall name becomes `kesp: <name> [<id8>]`.",
      "Absolute program path; environment variables like %SystemRoot% are allowed. Without a "
      "program or service the rule applies to every program.",
      "Windows service short name.",
      "",
      "",
      "any (default), tcp, udp, icmpv4, icmpv6 or a protocol number 0-255.",
      "e.g. `80,443,8000-8100` (tcp/udp only).",
      "",
      "e.g. `10.0.0.0/8,192.168.1.10,LocalSubnet`.",
      "Default true.",
      ""};
};
// The empty braces make eleven empty texts, one per field of RulePatchArg, so none of them
// publishes a description. The size follows the field count even though no text is given.
template <>
struct FieldDocs<RulePatchArg> {
  static constexpr std::array<std::string_view, 11> texts{};
};
// `spec` has no text of its own here; what an agent reads about its contents comes from
// FieldDocs<RuleSpecArg>. The upper bound of 604800 seconds is 7 days of 86400 seconds.
template <>
struct FieldDocs<CreateRuleParams> {
  static constexpr std::array<std::string_view, 4> texts{
      "", "Temporary rule: removed after this many seconds (60-604800).",
      "Temporary rule: removed after the next restart of the machine.",
      "Why the change is made (1-500 characters); stored in the change log."};
};
template <>
struct FieldDocs<UpdateRuleParams> {
  static constexpr std::array<std::string_view, 4> texts{
      "Id of a kesp rule (foreign rules cannot be changed): its UUID or the 8 hex digits in the "
      "bracket that ends its firewall name.",
      "", "Revision from get_rule; the update fails with E_CONFLICT if it changed meanwhile.",
      kReasonDoc};
};
// The text names each tool it serves because these tools share one schema, so an agent sees all
// three cases whichever tool it looks at.
template <>
struct FieldDocs<DeleteParams> {
  static constexpr std::array<std::string_view, 2> texts{
      "delete_rule: the rule's UUID or the 8 hex digits in the bracket that ends its firewall "
      "name; delete_wildcard: the wildcard's UUID, its first 8 hex digits or its name; "
      "remove_filter_list: the list id.",
      kReasonDoc};
};
template <>
struct FieldDocs<ReasonParams> {
  static constexpr std::array<std::string_view, 1> texts{kReasonDoc};
};
// The default of 200 is tied to the service's by a static_assert in params.cpp, so a change there
// stops the build until assertion and text are brought into line. The same file guards the
// defaults named for the blocked, connections, statistics and audit records.
template <>
struct FieldDocs<PreviewParams> {
  static constexpr std::array<std::string_view, 2> texts{
      "Absolute path pattern: `*` within a segment, `**` across segments, `?` one character.\n"
      "Must end in `.exe` or `*`. Example: `C:\\Users\\me\\code\\**\\target\\*\\*.exe`.",
      "Maximum number of listed matches, 1-10000 (default 200)."};
};
template <>
struct FieldDocs<WildcardSpecArg> {
  static constexpr std::array<std::string_view, 11> texts{
      "Unique name (1-100 characters).",
      "Absolute path pattern, e.g. `C:\\Users\\me\\code\\**\\target\\*\\*.exe`.",
      "Default out.",
      "Default allow.",
      "",
      "",
      "",
      "",
      "Higher wins when several wildcards match one program (default 0).",
      "",
      ""};
};
// Eleven empty texts again, here matching the fields of WildcardPatchArg.
template <>
struct FieldDocs<WildcardPatchArg> {
  static constexpr std::array<std::string_view, 11> texts{};
};
template <>
struct FieldDocs<CreateWildcardParams> {
  static constexpr std::array<std::string_view, 3> texts{
      "", "Required for very broad patterns (base close to a drive root or a user profile).",
      kReasonDoc};
};
// The catalogue test checks the `id` of update_wildcard by name, beside the ids its route lists,
// so this text too must keep "8 hex digits".
template <>
struct FieldDocs<UpdateWildcardParams> {
  static constexpr std::array<std::string_view, 5> texts{
      "Wildcard UUID, its first 8 hex digits or the wildcard's name.", "", "", "", kReasonDoc};
};

// `profile` gets no text here because its four values are described one by one in
// EnumDocs<ProfileArg>. The `kind` of ListAddParams and the `decision` of DecideParams are handled
// the same way.
template <>
struct FieldDocs<SetProfileParams> {
  static constexpr std::array<std::string_view, 3> texts{
      "",
      "Return to the current profile after this many minutes (1-1440); omit for a permanent\n"
      "switch. Needs a managed profile to return to.",
      kReasonDoc};
};

template <>
struct FieldDocs<ListEnabledParams> {
  static constexpr std::array<std::string_view, 3> texts{
      "List id from list_filter_lists, e.g. spamhaus-drop-v4.", "", kReasonDoc};
};
template <>
struct FieldDocs<ListUpdateParams> {
  static constexpr std::array<std::string_view, 2> texts{
      "One list; all enabled lists if absent.", "Why the update is requested (1-500 characters)."};
};
template <>
struct FieldDocs<ListAddParams> {
  static constexpr std::array<std::string_view, 7> texts{
      "",
      "https:// address of the list.",
      "",
      "Update interval in hours (1-720, default 24).",
      "Hash lists: keep hashes this many days after they were last listed (1-365).",
      "Add the list enabled (default true).",
      "Why the list is added (1-500 characters)."};
};
template <>
struct FieldDocs<ListConfigureParams> {
  static constexpr std::array<std::string_view, 4> texts{
      "", "Update interval in hours (1-720).",
      "Hash lists: keep hashes this many days after they were last listed (1-365).", kReasonDoc};
};
template <>
struct FieldDocs<ListExceptionsParams> {
  static constexpr std::array<std::string_view, 2> texts{
      "The complete new exception list: addresses, CIDR blocks or ranges a-b.", kReasonDoc};
};

// Its own specialisation, since FieldDocs is chosen by exact type and the base record's texts
// speak of addresses, not program paths. The list given replaces the old one, hence the advice to
// read the current one first.
template <>
struct FieldDocs<NotifyExceptionsParams> {
  static constexpr std::array<std::string_view, 2> texts{
      "The complete new list: program paths or wildcard patterns such as C:\\Games\\** (at most\n"
      "100). Read the current list with list_notifications first.",
      kReasonDoc};
};

template <>
struct FieldDocs<ListCheckParams> {
  static constexpr std::array<std::string_view, 2> texts{"IP address to look up.",
                                                         "SHA-256 to look up."};
};
template <>
struct FieldDocs<HashReasonParams> {
  static constexpr std::array<std::string_view, 2> texts{"", kReasonDoc};
};

template <>
struct FieldDocs<BlockedParams> {
  static constexpr std::array<std::string_view, 3> texts{
      "Maximum entries, 1-1000 (default 100, newest first).", "Substring of the program path.",
      "Only attempts at or after this time: RFC 3339 (2026-11-01T00:00:00Z), a date YYYY-MM-DD\n"
      "(from the start of that UTC day) or a period back from now (90s, 5m, 2h, 7d); the history\n"
      "covers at least 7 days."};
};
template <>
struct FieldDocs<BlockedStatsParams> {
  static constexpr std::array<std::string_view, 2> texts{
      "Window in hours, 1-168 (default 168 = 7 days).",
      "Length of the top lists, 1-50 (default 10)."};
};
// The reason TrafficStatsParams is a type of its own: same keys as BlockedStatsParams, but 1-720
// hours with default 24 instead of 1-168 with default 168. The catalogue test expects the two
// schemas to be different objects.
template <>
struct FieldDocs<TrafficStatsParams> {
  static constexpr std::array<std::string_view, 2> texts{"Period in hours, 1-720 (default 24).",
                                                         "Number of programs, 1-200 (default 50)."};
};
template <>
struct FieldDocs<ConnectionsParams> {
  static constexpr std::array<std::string_view, 5> texts{
      "Only entries active at or after this time: RFC 3339 (2026-11-01T00:00:00Z), a date\n"
      "YYYY-MM-DD (from the start of that UTC day) or a period back from now (90s, 5m, 2h, 7d);\n"
      "default the last 24 hours, at most 7 days back.",
      "Program name or part of its path.", "Filter over program, address, host name and port.",
      "Hide loopback and the local network (private ranges, link-local, multicast, broadcast).",
      "1-5000 (default 500)."};
};
template <>
struct FieldDocs<ProgramInfoParams> {
  static constexpr std::array<std::string_view, 1> texts{"Absolute path of the program file."};
};
// set_monitor and set_notifications publish this one schema, so a text for `enabled` would have to
// fit both.
template <>
struct FieldDocs<SetFlagParams> {
  static constexpr std::array<std::string_view, 2> texts{"", kReasonDoc};
};

// The limit's default is the service's (kept equal to it in params.cpp).
template <>
struct FieldDocs<AuditParams> {
  static constexpr std::array<std::string_view, 5> texts{
      "RFC 3339 time (2026-11-01T00:00:00Z), a date YYYY-MM-DD (from the start of that UTC day)\n"
      "or a period back from now (90s, 5m, 2h, 7d).",
      "The same forms as since; a date YYYY-MM-DD reaches to the end of that UTC day.",
      "1-10000 (default 200), newest first.", "e.g. rule.create, wildcard.update, write.denied.",
      "cli, mcp, gui, service or test."};
};
template <>
struct FieldDocs<AlertsParams> {
  static constexpr std::array<std::string_view, 1> texts{"open (default) or all."};
};
template <>
struct FieldDocs<AckParams> {
  static constexpr std::array<std::string_view, 3> texts{
      "Alert id (UUID or its first 8 hex digits); omit together with all=true to acknowledge "
      "every open alert.",
      "", "Why the alerts are acknowledged (1-500 characters)."};
};
template <>
struct FieldDocs<DecideParams> {
  static constexpr std::array<std::string_view, 5> texts{
      "Notification id from list_notifications (UUID or its first 8 hex digits).", "",
      "Lifetime of the created rule (default permanent).",
      "One of the notification's services; required if the process hosts several.",
      "Why the decision is made (1-500 characters)."};
};

// The bounds of an integer argument narrower than its type, published as the schema's minimum and
// maximum and refused outside them: the command line's ranges for the same values.
struct FieldRange {
  // Must equal the key in the record's RecordTraits, because bounds go by name and not by position
  // as descriptions do.
  std::string_view key;
  // Both bounds are 64-bit so that one type can hold limits for the Usize, 32-bit and 64-bit
  // arguments alike.
  std::uint64_t min = 0;
  std::uint64_t max = 0;
};

// The fallback is an empty list, so a record without a specialisation simply has no bounds beyond
// its field types. This differs from FieldDocs, where a specialisation is needed.
template <class T>
struct FieldRanges {
  static constexpr std::array<FieldRange, 0> ranges{};
};

// Starts at 1, so a page size of 0 is out of range. The maximum comes from the service's constant,
// while the "1-5000" in the description is a literal; they have to be changed together.
template <>
struct FieldRanges<ListRulesParams> {
  static constexpr std::array ranges{FieldRange{"limit", 1, core::api::kRulesListMaxLimit}};
};
// The one range here whose lower bound is a service constant too and not 1, as a temporary rule
// has a shortest lifetime.
template <>
struct FieldRanges<CreateRuleParams> {
  static constexpr std::array ranges{
      FieldRange{"expires_in_secs", core::api::kRuleExpiryMinSecs, core::api::kRuleExpiryMaxSecs}};
};
template <>
struct FieldRanges<PreviewParams> {
  static constexpr std::array ranges{FieldRange{"limit", 1, core::api::kPreviewMaxLimit}};
};
template <>
struct FieldRanges<SetProfileParams> {
  static constexpr std::array ranges{FieldRange{"minutes", 1, core::api::kProfileMaxMinutes}};
};
template <>
struct FieldRanges<ListAddParams> {
  static constexpr std::array ranges{
      FieldRange{"interval_hours", 1, core::api::kListMaxIntervalHours},
      FieldRange{"keep_days", 1, core::api::kListMaxKeepDays}};
};
// Inherits both ranges, which works because they are matched by key. The descriptions could not be
// inherited the same way: `interval_hours` is the fourth field of ListAddParams but the second
// here.
template <>
struct FieldRanges<ListConfigureParams> : FieldRanges<ListAddParams> {};
template <>
struct FieldRanges<BlockedParams> {
  static constexpr std::array ranges{FieldRange{"limit", 1, core::api::kBlockedListMaxLimit}};
};
template <>
struct FieldRanges<BlockedStatsParams> {
  static constexpr std::array ranges{FieldRange{"hours", 1, core::api::kBlockedStatsMaxHours},
                                     FieldRange{"top", 1, core::api::kBlockedStatsMaxTop}};
};
// Deriving the record from BlockedStatsParams does not bring its ranges along: specialisations are
// chosen by exact type, and without this one the empty fallback would apply.
template <>
struct FieldRanges<TrafficStatsParams> {
  static constexpr std::array ranges{FieldRange{"hours", 1, core::api::kTrafficStatsMaxHours},
                                     FieldRange{"top", 1, core::api::kTrafficStatsMaxTop}};
};
template <>
struct FieldRanges<ConnectionsParams> {
  static constexpr std::array ranges{FieldRange{"limit", 1, core::api::kConnectionsMaxLimit}};
};
// Covers `limit` alone. `since` and `until` are texts, so their faults are found by
// `resolve_times` and not by a range.
template <>
struct FieldRanges<AuditParams> {
  static constexpr std::array ranges{FieldRange{"limit", 1, core::audit::kMaxLimit}};
};

// list_rules' page when the agent names none, as its description says (the service's own is
// larger).
inline constexpr std::size_t kListRulesDefaultLimit = 100;

// The time arguments in the one form the service reads, RFC 3339 in UTC: an RFC 3339 time, a date
// YYYY-MM-DD (the start of that UTC day; for `until` its end) or a period back from `now` such as
// 2h (the command line's forms). The first argument, in field order, that is none of these is
// refused and nothing is changed, and so is a since later than its until.
[[nodiscard]] std::optional<ArgError> resolve_times(BlockedParams& p, core::time::Timestamp now);
// With now at 2026-11-01T12:00:00Z, a `since` of 2h is rewritten to 10:00 of that day. An unset
// `since` stays unset and is no error. An empty result means success; otherwise the returned
// ArgError names the argument.
[[nodiscard]] std::optional<ArgError> resolve_times(ConnectionsParams& p,
                                                    core::time::Timestamp now);
// Both instants are read before either text is rewritten. A `since` and `until` of 2026-11-01
// together cover that whole UTC day, because the second reads as the day's end; a `since` of
// 2026-11-02 with that `until` is refused, and the error is filed under `since`.
[[nodiscard]] std::optional<ArgError> resolve_times(AuditParams& p, core::time::Timestamp now);

// The service params written by a record's writer: fields in declaration order, optional fields
// without a value left out.
[[nodiscard]] core::json::Value to_value(const ListRulesParams& p);
// Copies the id into the service's own IdParams and lets that type write itself. The plain
// overloads in this list also win over the `to_value` template for enumerations in enums.hpp,
// which would otherwise accept a record as its argument.
[[nodiscard]] core::json::Value to_value(const IdParams& p);
// Goes through the service's WildcardPreviewParams, taking the number out of Usize; an unset limit
// is passed on as unset, leaving the default to the service.
[[nodiscard]] core::json::Value to_value(const PreviewParams& p);
[[nodiscard]] core::json::Value to_value(const ListCheckParams& p);
[[nodiscard]] core::json::Value to_value(const BlockedParams& p);
[[nodiscard]] core::json::Value to_value(const BlockedStatsParams& p);
// Needed although the base has an overload: for the derived type the enumeration template in
// enums.hpp would be the closer match. The cast picks the base overload; without it the function
// would call itself without end.
[[nodiscard]] inline core::json::Value to_value(const TrafficStatsParams& p) {
  return to_value(static_cast<const BlockedStatsParams&>(p));
}
// A record with only `limit` set to 10 is written with two keys, `internet_only` as false and then
// `limit`, in field order.
[[nodiscard]] core::json::Value to_value(const ConnectionsParams& p);
// Writes `action` and `client_kind` as the agent gave them, so the service can refuse unknown ones
// with its own message.
[[nodiscard]] core::json::Value to_value(const AuditParams& p);
[[nodiscard]] core::json::Value to_value(const AlertsParams& p);
// The nested records have writers of their own, so an object for `spec` or `patch` can be made
// without the reason that travels beside it.
[[nodiscard]] core::json::Value to_value(const RuleSpecArg& p);
[[nodiscard]] core::json::Value to_value(const RulePatchArg& p);
[[nodiscard]] core::json::Value to_value(const WildcardSpecArg& p);
[[nodiscard]] core::json::Value to_value(const WildcardPatchArg& p);

}  // namespace kesp::mcp::tools

namespace kesp::core::json {

// One field list for the rule spec and the rule patch, so their keys and order cannot drift apart.
// The last three parameters are names of field helpers, pasted after `json::`: `required` for the
// spec's plain members, `optional_field` for the patch's std::optional ones. Each choice has to
// suit the member type in the record passed as T.
#define KESP_MCP_RULE_BODY(T, name_need, dir_need, act_need)                                    \
  json::name_need("name", &T::name), json::optional_field("program", &T::program),              \
      json::optional_field("service", &T::service), json::dir_need("direction", &T::direction), \
      json::act_need("action", &T::action), json::optional_field("protocol", &T::protocol),     \
      json::optional_field("local_ports", &T::local_ports),                                     \
      json::optional_field("remote_ports", &T::remote_ports),                                   \
      json::optional_field("remote_addresses", &T::remote_addresses),                           \
      json::optional_field("enabled", &T::enabled),                                             \
      json::optional_field("description", &T::description)

// The same scheme for wildcards, with only two choices, since `direction` and `action` are
// optional in the spec as well as in the patch. `priority` comes before `enabled`, where the
// records and their descriptions also have it.
#define KESP_MCP_WILDCARD_BODY(T, name_need, pattern_need)                                        \
  json::name_need("name", &T::name), json::pattern_need("pattern", &T::pattern),                  \
      json::optional_field("direction", &T::direction),                                           \
      json::optional_field("action", &T::action), json::optional_field("protocol", &T::protocol), \
      json::optional_field("local_ports", &T::local_ports),                                       \
      json::optional_field("remote_ports", &T::remote_ports),                                     \
      json::optional_field("remote_addresses", &T::remote_addresses),                             \
      json::optional_field("priority", &T::priority),                                             \
      json::optional_field("enabled", &T::enabled),                                               \
      json::optional_field("description", &T::description)

template <>
struct RecordTraits<mcp::tools::ListRulesParams> {
  using T = mcp::tools::ListRulesParams;
  static constexpr std::string_view name = "ListRulesParams";
  // The order of this tuple is what counts for writing: params.cpp visits it from first to last
  // and adds one key per set field. Moving an entry also detaches it from its text in FieldDocs.
  static constexpr auto fields = std::tuple{
      json::optional_field("owner", &T::owner),
      json::optional_field("text", &T::text),
      json::optional_field("program", &T::program),
      json::optional_field("direction", &T::direction),
      json::optional_field("action", &T::action),
      json::optional_field("enabled", &T::enabled),
      json::optional_field("wildcard_id", &T::wildcard_id),
      json::optional_field("origin", &T::origin),
      json::optional_field("limit", &T::limit),
      json::optional_field("offset", &T::offset),
  };
};

// Describes what the agent passes; writing goes through the service's type of the same name
// instead of this table.
template <>
struct RecordTraits<mcp::tools::IdParams> {
  using T = mcp::tools::IdParams;
  static constexpr std::string_view name = "IdParams";
  static constexpr auto fields = std::tuple{json::required("id", &T::id)};
};

template <>
struct RecordTraits<mcp::tools::RuleSpecArg> {
  using T = mcp::tools::RuleSpecArg;
  static constexpr std::string_view name = "RuleSpecArg";
  static constexpr auto fields = std::tuple{KESP_MCP_RULE_BODY(T, required, required, required)};
};

// Same keys as the spec, but none is required, so an empty patch object has no missing field.
template <>
struct RecordTraits<mcp::tools::RulePatchArg> {
  using T = mcp::tools::RulePatchArg;
  static constexpr std::string_view name = "RulePatchArg";
  static constexpr auto fields =
      std::tuple{KESP_MCP_RULE_BODY(T, optional_field, optional_field, optional_field)};
};

// `reason` is marked required here and in the other write records. The catalogue test expects a
// tool to be of a writing kind exactly when its schema requires a reason, so making it optional
// would break that match.
template <>
struct RecordTraits<mcp::tools::CreateRuleParams> {
  using T = mcp::tools::CreateRuleParams;
  static constexpr std::string_view name = "CreateRuleParams";
  static constexpr auto fields = std::tuple{
      json::required("spec", &T::spec),
      json::optional_field("expires_in_secs", &T::expires_in_secs),
      json::with_default("until_restart", &T::until_restart),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::UpdateRuleParams> {
  using T = mcp::tools::UpdateRuleParams;
  static constexpr std::string_view name = "UpdateRuleParams";
  static constexpr auto fields = std::tuple{
      json::required("id", &T::id),
      json::required("patch", &T::patch),
      json::optional_field("expected_revision", &T::expected_revision),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::DeleteParams> {
  using T = mcp::tools::DeleteParams;
  static constexpr std::string_view name = "DeleteParams";
  static constexpr auto fields =
      std::tuple{json::required("id", &T::id), json::required("reason", &T::reason)};
};

template <>
struct RecordTraits<mcp::tools::ReasonParams> {
  using T = mcp::tools::ReasonParams;
  static constexpr std::string_view name = "ReasonParams";
  static constexpr auto fields = std::tuple{json::required("reason", &T::reason)};
};

template <>
struct RecordTraits<mcp::tools::PreviewParams> {
  using T = mcp::tools::PreviewParams;
  static constexpr std::string_view name = "PreviewParams";
  static constexpr auto fields =
      std::tuple{json::required("pattern", &T::pattern), json::optional_field("limit", &T::limit)};
};

template <>
struct RecordTraits<mcp::tools::WildcardSpecArg> {
  using T = mcp::tools::WildcardSpecArg;
  static constexpr std::string_view name = "WildcardSpecArg";
  static constexpr auto fields = std::tuple{KESP_MCP_WILDCARD_BODY(T, required, required)};
};

template <>
struct RecordTraits<mcp::tools::WildcardPatchArg> {
  using T = mcp::tools::WildcardPatchArg;
  static constexpr std::string_view name = "WildcardPatchArg";
  static constexpr auto fields =
      std::tuple{KESP_MCP_WILDCARD_BODY(T, optional_field, optional_field)};
};

// `with_default` goes with a plain member and its initialiser, `optional_field` with a
// std::optional. An absent `confirm_broad` therefore reads as false, not as unset.
template <>
struct RecordTraits<mcp::tools::CreateWildcardParams> {
  using T = mcp::tools::CreateWildcardParams;
  static constexpr std::string_view name = "CreateWildcardParams";
  static constexpr auto fields = std::tuple{
      json::required("spec", &T::spec),
      json::with_default("confirm_broad", &T::confirm_broad),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::UpdateWildcardParams> {
  using T = mcp::tools::UpdateWildcardParams;
  static constexpr std::string_view name = "UpdateWildcardParams";
  static constexpr auto fields = std::tuple{
      json::required("id", &T::id),
      json::required("patch", &T::patch),
      json::optional_field("expected_revision", &T::expected_revision),
      json::with_default("confirm_broad", &T::confirm_broad),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::SetProfileParams> {
  using T = mcp::tools::SetProfileParams;
  static constexpr std::string_view name = "SetProfileParams";
  static constexpr auto fields = std::tuple{
      json::required("profile", &T::profile),
      json::optional_field("minutes", &T::minutes),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::ListEnabledParams> {
  using T = mcp::tools::ListEnabledParams;
  static constexpr std::string_view name = "ListEnabledParams";
  static constexpr auto fields = std::tuple{
      json::required("id", &T::id),
      json::required("enabled", &T::enabled),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::ListUpdateParams> {
  using T = mcp::tools::ListUpdateParams;
  static constexpr std::string_view name = "ListUpdateParams";
  static constexpr auto fields =
      std::tuple{json::optional_field("id", &T::id), json::required("reason", &T::reason)};
};

// `name`, `url` and `kind` have to be given. `enabled` is an optional_field and not a
// with_default, so an absent value is still visible to the caller, which sends it as true.
template <>
struct RecordTraits<mcp::tools::ListAddParams> {
  using T = mcp::tools::ListAddParams;
  static constexpr std::string_view name = "ListAddParams";
  static constexpr auto fields = std::tuple{
      json::required("name", &T::name),
      json::required("url", &T::url),
      json::required("kind", &T::kind),
      json::optional_field("interval_hours", &T::interval_hours),
      json::optional_field("keep_days", &T::keep_days),
      json::optional_field("enabled", &T::enabled),
      json::required("reason", &T::reason),
  };
};

template <>
struct RecordTraits<mcp::tools::ListConfigureParams> {
  using T = mcp::tools::ListConfigureParams;
  static constexpr std::string_view name = "ListConfigureParams";
  static constexpr auto fields = std::tuple{
      json::required("id", &T::id),
      json::optional_field("interval_hours", &T::interval_hours),
      json::optional_field("keep_days", &T::keep_days),
      json::required("reason", &T::reason),
  };
};

// Takes the record type as T so that base and derived record use one list. `&T::exceptions` also
// works for NotifyExceptionsParams, which inherits the member.
#define KESP_MCP_EXCEPTIONS_FIELDS(T) \
  json::required("exceptions", &T::exceptions), json::required("reason", &T::reason)

template <>
struct RecordTraits<mcp::tools::ListExceptionsParams> {
  using T = mcp::tools::ListExceptionsParams;
  static constexpr std::string_view name = "ListExceptionsParams";
  static constexpr auto fields = std::tuple{KESP_MCP_EXCEPTIONS_FIELDS(T)};
};

// Written out because a RecordTraits specialisation is not inherited with the record. Only the
// name differs from the base's.
template <>
struct RecordTraits<mcp::tools::NotifyExceptionsParams> {
  using T = mcp::tools::NotifyExceptionsParams;
  static constexpr std::string_view name = "NotifyExceptionsParams";
  static constexpr auto fields = std::tuple{KESP_MCP_EXCEPTIONS_FIELDS(T)};
};

#undef KESP_MCP_EXCEPTIONS_FIELDS

template <>
struct RecordTraits<mcp::tools::ListCheckParams> {
  using T = mcp::tools::ListCheckParams;
  static constexpr std::string_view name = "ListCheckParams";
  static constexpr auto fields = std::tuple{
      json::optional_field("address", &T::address),
      json::optional_field("sha256", &T::sha256),
  };
};

template <>
struct RecordTraits<mcp::tools::HashReasonParams> {
  using T = mcp::tools::HashReasonParams;
  static constexpr std::string_view name = "HashReasonParams";
  static constexpr auto fields =
      std::tuple{json::required("sha256", &T::sha256), json::required("reason", &T::reason)};
};

template <>
struct RecordTraits<mcp::tools::BlockedParams> {
  using T = mcp::tools::BlockedParams;
  static constexpr std::string_view name = "BlockedParams";
  static constexpr auto fields = std::tuple{
      json::optional_field("limit", &T::limit),
      json::optional_field("program", &T::program),
      json::optional_field("since", &T::since),
  };
};

// Shared by the two statistics records, which differ in descriptions and ranges but not in keys or
// order.
#define KESP_MCP_STATS_FIELDS(T) \
  json::optional_field("hours", &T::hours), json::optional_field("top", &T::top)

template <>
struct RecordTraits<mcp::tools::BlockedStatsParams> {
  using T = mcp::tools::BlockedStatsParams;
  static constexpr std::string_view name = "BlockedStatsParams";
  static constexpr auto fields = std::tuple{KESP_MCP_STATS_FIELDS(T)};
};

template <>
struct RecordTraits<mcp::tools::TrafficStatsParams> {
  using T = mcp::tools::TrafficStatsParams;
  static constexpr std::string_view name = "TrafficStatsParams";
  static constexpr auto fields = std::tuple{KESP_MCP_STATS_FIELDS(T)};
};

#undef KESP_MCP_STATS_FIELDS

// `internet_only` is the only field here that is not optional, which is why it is also the only
// one present in each written object.
template <>
struct RecordTraits<mcp::tools::ConnectionsParams> {
  using T = mcp::tools::ConnectionsParams;
  static constexpr std::string_view name = "ConnectionsParams";
  static constexpr auto fields = std::tuple{
      json::optional_field("since", &T::since),
      json::optional_field("program", &T::program),
      json::optional_field("text", &T::text),
      json::with_default("internet_only", &T::internet_only),
      json::optional_field("limit", &T::limit),
  };
};

template <>
struct RecordTraits<mcp::tools::SetFlagParams> {
  using T = mcp::tools::SetFlagParams;
  static constexpr std::string_view name = "SetFlagParams";
  static constexpr auto fields =
      std::tuple{json::required("enabled", &T::enabled), json::required("reason", &T::reason)};
};

template <>
struct RecordTraits<mcp::tools::ProgramInfoParams> {
  using T = mcp::tools::ProgramInfoParams;
  static constexpr std::string_view name = "ProgramInfoParams";
  static constexpr auto fields = std::tuple{json::required("path", &T::path)};
};

// The order also decides which refusal an agent sees: with both times malformed, `resolve_times`
// reports `since`, the first field, and never gets to `until`.
template <>
struct RecordTraits<mcp::tools::AuditParams> {
  using T = mcp::tools::AuditParams;
  static constexpr std::string_view name = "AuditParams";
  static constexpr auto fields = std::tuple{
      json::optional_field("since", &T::since),
      json::optional_field("until", &T::until),
      json::optional_field("limit", &T::limit),
      json::optional_field("action", &T::action),
      json::optional_field("client_kind", &T::client_kind),
  };
};

template <>
struct RecordTraits<mcp::tools::AlertsParams> {
  using T = mcp::tools::AlertsParams;
  static constexpr std::string_view name = "AlertsParams";
  static constexpr auto fields = std::tuple{json::optional_field("state", &T::state)};
};

// Neither `id` nor `all` is required, so a call with only a reason can be read and reaches the
// point where the service judges the combination.
template <>
struct RecordTraits<mcp::tools::AckParams> {
  using T = mcp::tools::AckParams;
  static constexpr std::string_view name = "AckParams";
  static constexpr auto fields = std::tuple{
      json::optional_field("id", &T::id),
      json::with_default("all", &T::all),
      json::required("reason", &T::reason),
  };
};

// An absent `duration` reads as permanent; a null one is refused like any other non-text.
template <>
struct RecordTraits<mcp::tools::DecideParams> {
  using T = mcp::tools::DecideParams;
  static constexpr std::string_view name = "DecideParams";
  static constexpr auto fields = std::tuple{
      json::required("id", &T::id),
      json::required("decision", &T::decision),
      json::with_default("duration", &T::duration),
      json::optional_field("service", &T::service),
      json::required("reason", &T::reason),
  };
};

#undef KESP_MCP_RULE_BODY
#undef KESP_MCP_WILDCARD_BODY

}  // namespace kesp::core::json
