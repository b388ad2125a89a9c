// `kesp lists …`: the list table, switching lists on and off, updates, own sources and the
// exception list; the params each subcommand sends and the texts it prints.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args/lists_args.hpp"
#include "cli/commands/commands.hpp"
#include "core/json/value.hpp"

namespace kesp::cli::commands::lists {

// One service call; `commands::call` in the program, a script in tests.
using Caller =
    std::function<CliResult<core::json::Value>(std::string_view method, const core::json::Value&)>;
// The key that `--auth-key -` stands for; standard input in the program.
using KeyReader = std::function<CliResult<std::string>()>;
// A typed value as a SHA-256 (`commands::resolve_sha256` in the program).
using Sha256Resolver = std::function<CliResult<std::string>(std::string_view value)>;

// A plain IPv4 or IPv6 address, no prefix length, no zone, no brackets.
[[nodiscard]] bool is_ip_address(std::string_view text);
// Text that reads as an attempt at an address, a block or a range (digits, hexadecimal letters,
// '.', ':', '/', '-', with a digit and a '.' or ':'), though perhaps not a valid one.
[[nodiscard]] bool looks_like_address(std::string_view text);
// The lines of a `lists.check` reply: the address and its lists, then the SHA-256 and its lists.
[[nodiscard]] std::vector<std::string> check_lines(const core::json::Value& reply);

// The names of the lists a check matched: the text elements of the result's `lists`, joined by
// ", "; "no enabled list" when that gives nothing.
[[nodiscard]] std::string matched_lists_text(const core::json::Value& check_result);

// The list table: its headers, and one nine-cell row per list view.
[[nodiscard]] const std::vector<std::string>& list_headers();
[[nodiscard]] std::vector<std::vector<std::string>> fill_list_rows(
    const std::vector<core::json::Value>& items);
// The lines after the table: the pause, downloads switched off, the conflict and the number of
// exceptions.
[[nodiscard]] std::vector<std::string> footer_lines(const core::json::Value& view);

// One line of `in` without its line end; Usage when there is none.
[[nodiscard]] CliResult<std::string> read_key_line(std::istream& in);
// A key typed on standard input, not echoed when it is a terminal.
[[nodiscard]] CliResult<std::string> key_from_stdin();

// The params of lists add and lists configure, with the reason; `--auth-key -` is read first.
[[nodiscard]] CliResult<core::json::Value> add_params(const CliContext& ctx,
                                                      const ListsCommand::Add& a,
                                                      const KeyReader& read_key);
[[nodiscard]] CliResult<core::json::Value> configure_params(const CliContext& ctx,
                                                            const ListsCommand::Configure& c,
                                                            const KeyReader& read_key);

// lists.set_enabled and its line. An enabled list with no download due is told why, from the
// pause or the downloads switched off of a lists.list that follows (text form only).
CliStatus set_enabled(const CliContext& ctx, const Caller& call, const std::string& id,
                      bool enabled);
// lists.list, the list changed on this side, lists.set_exceptions with the whole list.
CliStatus edit_exceptions(const CliContext& ctx, const Caller& call,
                          const std::vector<std::string>& items, bool add);

// lists.check with the value as an address, else as a SHA-256 (resolved before any call).
CliStatus check(const CliContext& ctx, const Caller& call, const std::string& value,
                const Sha256Resolver& resolve);

CliStatus run(const CliContext& ctx, const ListsArgs& args, const Caller& call,
              const KeyReader& read_key, const Sha256Resolver& resolve);
// Reads the `lists` level of the parse and runs it against the service.
CliStatus run(const CliContext& ctx, const args::Matches& lists);

}  // namespace kesp::cli::commands::lists
