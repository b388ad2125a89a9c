/*
 * Turns JSON replies and command-line arguments into the values, messages and listings that the
 * command handlers need. The reply readers go through `member`, which gives a null pointer for a
 * missing key or a non-object, so an unexpected reply shape ends in a default such as 0, "-" or an
 * empty list instead of an error. For a listing without a total, a handler first gets a
 * ListedCount from `count_listed` and then hands it to `print_counted_list`, which takes its
 * closing line from `shown_of_text`. Argument checks return their errors unprinted, while notes
 * and questions go to standard error, apart from the listings on standard output.
 */
#include "cli/commands/shared.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <istream>

#include "cli/commands/commands.hpp"
#include "cli/commands/file_sha256.hpp"
#include "cli/commands/program.hpp"
#include "cli/output.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/time/time_arg.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::cli {

namespace json = core::json;
namespace text = core::text;

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Does not trim, so a caller that accepts surrounding blanks must trim first.
bool is_sha256_text(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), is_hex_digit);
}

}  // namespace

// Stays silent unless a flag is explicitly false: a reply without "monitor", or with a flag
// missing or not boolean, gives no note. "enabled" is tested first, so a monitor that is both off
// and unavailable gets only the first note.
void CliContext::monitor_note(const json::Value& reply) const {
  // Here `json` is the context's own member, which hides the namespace alias; in `json::Value` the
  // lookup before `::` skips it and still finds the namespace.
  if (json) return;
  const json::Value* monitor = commands::member(reply, "monitor");
  if (monitor == nullptr) return;
  if (commands::is_false(*monitor, "enabled")) {
    output::err() << "note: the network monitor is off ('kesp monitor on')\n";
  } else if (commands::is_false(*monitor, "available")) {
    output::err() << "note: the network monitor is not available: "
                  << output::safe(output::field_text(*monitor, "reason")) << '\n';
  }
  output::err().flush();
}

namespace commands {

// A parse error is passed on unchanged; only a start that cannot be represented gets its message
// here.
CliResult<core::time::Timestamp> time_before(core::time::Timestamp now, std::string_view period) {
  auto seconds = parse_duration(period);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  if (auto start = core::time::period_before(now, *seconds)) return *start;
  return std::unexpected(CliError::usage(text::format(
      "duration '{}' reaches back before the year 0000", output::safe(text::trim(period)))));
}

// The digest test comes first, so a file whose name is itself 64 hexadecimal digits is never
// opened when given by that bare name.
CliResult<std::string> resolve_sha256_with(std::string_view value, const FileHasher& hash) {
  if (is_sha256_text(text::trim(value))) return text::ascii_lower(value);
  // Made absolute as `kesp program` makes it: a program path in Windows form stays one.
  auto path = program::absolute_path(value);
  if (!path) {
    return std::unexpected(
        CliError::usage(text::format("invalid path '{}': {}", value, path.error())));
  }
  auto digest = hash(*path);
  if (!digest) {
    return std::unexpected(CliError::usage(
        text::format("'{}' is neither a SHA-256 nor a readable file ({})", value, digest.error())));
  }
  return std::move(*digest);
}

CliResult<std::string> resolve_sha256(std::string_view value) {
  return resolve_sha256_with(value, file_sha256);
}

// The fallback is one static null value, so the reference stays valid after the call. A found
// member is a reference into `object`, which must outlive its use.
const json::Value& member_or_null(const json::Value& object, std::string_view key) {
  static const json::Value kNull;
  const json::Value* v = member(object, key);
  return v == nullptr ? kNull : *v;
}

// The pointer refers into `object` and owns nothing: keep the object alive and unchanged while
// using it.
const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The kind is checked before the details are read, and a "partial" that is not an object counts as
// none.
const json::Value* partial_result(const CliError& error) {
  if (error.kind() != CliError::Kind::Service) return nullptr;
  const json::Value* partial = member(error.details(), "partial");
  return partial != nullptr && partial->is_object() ? partial : nullptr;
}

// The null test lets the result of `member` be passed in directly, and the type test must precede
// `get<bool>`. A missing value is neither true nor false, so `!is_true` does not mean `is_false`.
bool is_true(const json::Value* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }
bool is_false(const json::Value* v) { return v != nullptr && v->is_boolean() && !v->get<bool>(); }
bool is_true(const json::Value& object, std::string_view key) {
  return is_true(member(object, key));
}
bool is_false(const json::Value& object, std::string_view key) {
  return is_false(member(object, key));
}

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  return v == nullptr ? nullptr : v->get_ptr<const std::string*>();
}

// A "program" that is not a text is treated as missing, so the service name is tried next.
std::string program_cell(const json::Value& rule) {
  if (const std::string* program = text_member(rule, "program")) return *program;
  if (const std::string* service = text_member(rule, "service")) return "service:" + *service;
  return "-";
}

CliStatus require_admin(std::string_view command) {
  if (windows::misc::is_elevated(windows::misc::current_process_id())) return {};
  return std::unexpected(CliError::admin(
      text::format("'{}' needs administrator rights; run it in an elevated shell", command)));
}

bool confirm_from(std::istream& in, std::string_view question) {
  output::err() << question << " [y/N] ";
  // The question has no newline, so it is flushed before the read blocks.
  output::err().flush();
  std::string line;
  // A last line without a newline still counts: "y" followed by end of input is read as "y", and
  // only an input with nothing left fails here.
  if (!std::getline(in, line)) return false;
  const std::string answer = text::ascii_lower(text::trim(line));
  return answer == "y" || answer == "yes";
}

bool confirm(std::string_view question) { return confirm_from(std::cin, question); }

std::uint64_t u64_field(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr) return 0;
  // Tested before the signed case, so values above the signed 64-bit maximum keep their full
  // range. Fractional numbers match neither test and give 0.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1000) return text::format("{} B", bytes);
  constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double x = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  // Stops at the last unit whatever the size: 1500000 becomes 1500.0 KB, then "1.5 MB", while 5000
  // TB stays "5000.0 TB".
  while (x >= 1000.0 && unit + 1 < kUnits.size()) {
    x /= 1000.0;
    ++unit;
  }
  return text::format("{:.1f} {}", x, kUnits[unit]);
}

void print_titled_list(std::string_view title, const json::Value& value) {
  std::ostream& out = output::out();
  out << output::safe(title) << ":\n";
  if (!value.is_array() || value.empty()) {
    out << "  (none)\n";
    return;
  }
  // An element that is not a text still gets its line, so the lines match the array's length.
  for (const json::Value& e : value) {
    const auto* s = e.get_ptr<const std::string*>();
    out << "  " << (s == nullptr ? std::string() : output::safe(*s)) << '\n';
  }
}

// `listing` is taken by value because its limit is overwritten for the second call. With asked 200
// and most 5000, 120 shown is exact without a call; 200 shown triggers one, and 243 items in its
// reply give an exact 243.
ListedCount count_listed(std::size_t shown, std::size_t asked, std::size_t most, Listing listing,
                         const ListCaller& call) {
  if (shown < asked) return {shown, false};
  // The page already had the largest limit, so asking again could not count further.
  if (asked >= most) return {shown, true};
  listing.params[std::string(listing.limit_key)] = most;
  auto reply = call(listing.method, listing.params);
  if (!reply) return {shown, true};
  const json::Value* items = member(*reply, listing.items_key);
  const std::size_t counted = items != nullptr && items->is_array() ? items->size() : 0;
  // A count below what was shown (the items went meanwhile) still says no more than the page.
  return {std::max(counted, shown), counted >= most};
}

std::optional<std::string> shown_of_text(std::size_t shown, std::uint64_t skipped,
                                         const ListedCount& all, const MoreHint& hint) {
  // A lower bound always means that more may follow. With 200 skipped, 50 shown and an exact total
  // of 250 nothing follows, yet the line still appears: "showing 50 of 250 after the first 200".
  const bool more_follow = all.at_least || skipped + shown < all.total;
  if (skipped == 0 && !more_follow) return std::nullopt;
  std::string line =
      text::format("showing {} of {}{}", shown, all.total, all.at_least ? " or more" : "");
  if (skipped > 0) {
    line += text::format(" after the first {}", skipped);
    if (more_follow) line += "; " + hint.beyond;
  } else if (!all.at_least && all.total <= hint.most) {
    // Reached only when the total is exact and fits one listing, so the total itself can be
    // offered as the limit.
    line += text::format("; use {} {} to see them all", hint.option, all.total);
  } else {
    line += text::format("; {} gives up to {}, {}", hint.option, hint.most, hint.beyond);
  }
  return line;
}

void print_counted_list(bool json_mode, json::Value reply, const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, const ListedCount& all,
                        const MoreHint& hint) {
  // `reply` is a private copy, so the totals can be added to it. A reply without an "items" array
  // is printed unchanged.
  if (json_mode) {
    if (const json::Value* items = member(reply, "items"); items != nullptr && items->is_array()) {
      reply["total"] = all.total;
      if (all.at_least) reply["total_at_least"] = true;
    }
    output::print_json(true, reply);
    return;
  }
  output::print_list(false, reply, headers, rows);
  // The row count stands for the items shown, so `rows` needs one row per item, as `array_rows`
  // builds them.
  if (auto line = shown_of_text(rows.size(), 0, all, hint)) output::out() << *line << '\n';
}

std::vector<std::string> array_strings(const json::Value& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json::Value& e : array) {
    if (const auto* s = e.get_ptr<const std::string*>()) out.push_back(*s);
  }
  return out;
}

// A text under "learned" wins over any lists. Otherwise lists ["a","b"] give "list:a,b", and an
// empty or missing array gives "-".
std::string blocked_source_text(const json::Value& blocked) {
  if (text_member(blocked, "learned") != nullptr) return "learned";
  const json::Value* lists = member(blocked, "lists");
  if (lists == nullptr) return "-";
  std::string joined;
  for (const auto& name : array_strings(*lists)) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return joined.empty() ? "-" : "list:" + joined;
}

// `row` is called for elements of every type, so it must cope with one that is not an object.
std::vector<std::vector<std::string>> array_rows(const json::Value& value, const RowBuilder& row) {
  std::vector<std::vector<std::string>> rows;
  if (!value.is_array()) return rows;
  rows.reserve(value.size());
  for (const json::Value& e : value) rows.push_back(row(e));
  return rows;
}

std::optional<windows::service::StartType> parse_start_type(std::string_view word) {
  using windows::service::StartType;
  if (word == "auto" || word == "automatic") return StartType::Automatic;
  if (word == "manual" || word == "demand") return StartType::Manual;
  if (word == "disabled") return StartType::Disabled;
  return std::nullopt;
}

// Only `t` is trimmed: " A " matches an element "a", but "a" does not match an element " a".
bool contains_ignore_case(const std::vector<std::string>& texts, std::string_view t) {
  const std::string_view wanted = text::trim(t);
  for (const std::string& e : texts) {
    if (text::iequals_ascii(e, wanted)) return true;
  }
  return false;
}

}  // namespace commands
}  // namespace kesp::cli
