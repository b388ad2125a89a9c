// The small operations the command handlers share: the administrator check, the yes/no question,
// and the readers and texts of reply values.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/error.hpp"
#include "core/json/value.hpp"
#include "core/time/timestamp.hpp"
#include "windows/service/service_types.hpp"

namespace kesp::cli::commands {

// The current time: the system clock in the program, a fixed instant in tests.
using Clock = std::function<core::time::Timestamp()>;

// `now` less the period of a text such as 15m or 2d (`parse_duration`). Usage for a text that is
// no period, and for a period that reaches back before the year 0000, which no time text can
// name.
[[nodiscard]] CliResult<core::time::Timestamp> time_before(core::time::Timestamp now,
                                                           std::string_view period);

// Admin "'{}' needs administrator rights; run it in an elevated shell" unless this process runs
// elevated; a failure to find out counts as not elevated.
[[nodiscard]] CliStatus require_admin(std::string_view command);

// Asks "{} [y/N] " on standard error and reads one line: yes only for "y" or "yes" (blanks around
// and letter case ignored); anything else, a read failure or end of input is no.
[[nodiscard]] bool confirm(std::string_view question);
[[nodiscard]] bool confirm_from(std::istream& in, std::string_view question);

// The lower-case SHA-256 of the file at an absolute path, or the reason it could not be had.
using FileHasher = std::function<std::expected<std::string, std::string>(const std::string& path)>;

// A value of 64 hexadecimal digits (blanks around it ignored) is a SHA-256: the value in lower
// case, nothing read. Anything else names a file, made absolute as `kesp program` makes it (a path
// in Windows form stays one) and hashed where the service reads it (file_sha256): Usage "invalid
// path '{}': {}" when it cannot be made absolute, "'{}' is neither a SHA-256 nor a readable file
// ({})" when it cannot be hashed.
[[nodiscard]] CliResult<std::string> resolve_sha256(std::string_view value);
[[nodiscard]] CliResult<std::string> resolve_sha256_with(std::string_view value,
                                                         const FileHasher& hash);

// The member `key` of an object; none when the value is no object or has no such member.
[[nodiscard]] const core::json::Value* member(const core::json::Value& object,
                                              std::string_view key);
// The result of what a failed service call did before it failed: the object under "partial" in
// a service error's details; none for any other error.
[[nodiscard]] const core::json::Value* partial_result(const CliError& error);

// The member `key`, or a null value when there is none.
[[nodiscard]] const core::json::Value& member_or_null(const core::json::Value& object,
                                                      std::string_view key);
// Whether the value, or the member `key`, is the boolean true (false): anything else is neither.
[[nodiscard]] bool is_true(const core::json::Value* v);
[[nodiscard]] bool is_false(const core::json::Value* v);
[[nodiscard]] bool is_true(const core::json::Value& object, std::string_view key);
[[nodiscard]] bool is_false(const core::json::Value& object, std::string_view key);
// The member `key` when it is a text, else none.
[[nodiscard]] const std::string* text_member(const core::json::Value& object, std::string_view key);

// The program cell of a rule view: its program, else "service:{service}", else "-".
[[nodiscard]] std::string program_cell(const core::json::Value& rule);

// The member when it is a non-negative whole number, else 0.
[[nodiscard]] std::uint64_t u64_field(const core::json::Value& object, std::string_view key);

// "999 B", "1.0 KB", "1.5 MB" … up to TB, in steps of 1000.
[[nodiscard]] std::string size_text(std::uint64_t bytes);

// "{title}:" then "  {element}" per element of a non-empty array (a non-text element as an empty
// text), else "  (none)"; on standard output.
void print_titled_list(std::string_view title, const core::json::Value& value);

// How many items match a listing in all; `at_least` when only `total` could be counted.
struct ListedCount {
  std::uint64_t total = 0;
  bool at_least = false;

  friend bool operator==(const ListedCount&, const ListedCount&) = default;
};

// A listing whose reply gives no total and came back with `shown` of the `asked` items: fewer
// are all there is; a full one is counted by sending `params` again with `limit_key` set to the
// most the service gives at once, `most`, and counting the array `items_key` of the reply. A
// count that reaches `most`, or fails, is a lower bound.
using ListCaller = std::function<CliResult<core::json::Value>(std::string_view method,
                                                              const core::json::Value& params)>;
struct Listing {
  std::string_view method;
  core::json::Value params;
  std::string_view limit_key = "limit";
  std::string_view items_key = "items";
};
[[nodiscard]] ListedCount count_listed(std::size_t shown, std::size_t asked, std::size_t most,
                                       Listing listing, const ListCaller& call);

// The one phrasing of a listing that shows part of what exists, none when it shows all: "showing
// 200 of 243; use --limit 243 to see them all"; where one listing cannot show them all, "showing
// 5000 of 6000 (or more); --limit gives up to 5000, {beyond}". After `skipped` items: "showing
// 100 of 6000 after the first 200; {beyond}" while more follow.
struct MoreHint {
  std::string_view option = "--limit";
  std::size_t most = 0;
  std::string beyond;  // how to reach the rest, e.g. "--since and --until narrow the time"
};
[[nodiscard]] std::optional<std::string> shown_of_text(std::size_t shown, std::uint64_t skipped,
                                                       const ListedCount& all,
                                                       const MoreHint& hint);

// A listing whose reply has no total, printed with it: with --json the reply with "total" (and
// "total_at_least": true where that is a lower bound) added; in text the table, then the line of
// shown_of_text when it shows part.
void print_counted_list(bool json, core::json::Value reply, const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows, const ListedCount& all,
                        const MoreHint& hint);

// The text elements of an array, in order; none when the value is no array.
[[nodiscard]] std::vector<std::string> array_strings(const core::json::Value& array);

using RowBuilder = std::function<std::vector<std::string>(const core::json::Value&)>;
// One row per element of an array; none when the value is no array.
[[nodiscard]] std::vector<std::vector<std::string>> array_rows(const core::json::Value& value,
                                                               const RowBuilder& row);

// The source cell of a blocked connection: "learned" when it was learned, else "list:a,b" of the
// lists that matched it, else "-".
[[nodiscard]] std::string blocked_source_text(const core::json::Value& blocked);

// "auto"/"automatic", "manual"/"demand", "disabled", exactly; anything else is none.
[[nodiscard]] std::optional<windows::service::StartType> parse_start_type(std::string_view word);

// Whether an element equals `text` with its surrounding white space removed, ASCII letters
// compared without case (the elements are taken as they are).
[[nodiscard]] bool contains_ignore_case(const std::vector<std::string>& texts,
                                        std::string_view text);

}  // namespace kesp::cli::commands
