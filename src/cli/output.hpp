// Everything kesp prints goes through here: results on standard output, errors and notes on
// standard error; with --json standard output carries one pretty JSON document per run.
//
// Text mode never writes a control character or a bidirectional control from outside (names,
// paths, messages): such text is shown escaped, so a rule name can neither drive the terminal nor
// reorder the line it stands in.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/error.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::output {

// The streams in use; tests point them elsewhere.
std::ostream& out();
std::ostream& err();
void redirect(std::ostream* out, std::ostream* err);
void restore_streams();

// Text as it may be shown on a terminal: unchanged unless it holds control characters or
// bidirectional controls, which (and then backslashes) are escaped.
[[nodiscard]] std::string safe(std::string_view s);

// Two-space indented JSON and a line feed.
[[nodiscard]] std::string pretty(const core::json::Value& v);

// With --json the entry holds the documents of its run, so that a command that prints a result
// and then fails, or prints in steps, still gives one document. While held, the printers keep what
// they would write. release_documents writes what was kept as one: a single document as it is,
// several objects as one object (a later member over an earlier one of the same name), else an
// array of them. print_error writes the error's document with what was kept under "partial" in its
// details (where the service sent no "partial" of its own). Both end the holding.
void hold_documents();
void release_documents();

void print_error(bool json, const CliError& e);
void print_message(bool json, const core::json::Value& value, std::string_view text);
void print_json(bool json, const core::json::Value& value);
void print_list(bool json, const core::json::Value& value, const std::vector<std::string>& headers,
                const std::vector<std::vector<std::string>>& rows);
void print_text(const core::json::Value& value, std::size_t indent);
void print_row(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);

// Cell texts: null "-", booleans "yes"/"no", strings unchanged, anything else compact JSON.
[[nodiscard]] std::string value_text(const core::json::Value& v);
[[nodiscard]] std::string field_text(const core::json::Value& object, std::string_view key);
[[nodiscard]] std::string yes_no_field(const core::json::Value& object, std::string_view key);
// The rows of a list reply: a copy of the elements of its `items` array, in order; none when the
// reply is no object or holds no array there.
[[nodiscard]] std::vector<core::json::Value> reply_items(const core::json::Value& reply);

// An RFC 3339 time as "YYYY-MM-DD HH:MM:SS UTC"; another text cut to 19 characters with the
// 'T' as a blank.
[[nodiscard]] std::string time_field(const core::json::Value& object, std::string_view key);
// The object with the named members that are texts shown as time_field shows them, for a record
// printed as text.
[[nodiscard]] core::json::Value with_time_texts(core::json::Value object,
                                                std::initializer_list<std::string_view> keys);

}  // namespace kesp::cli::output
