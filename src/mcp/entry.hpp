#pragma once

// The program: command line, logging, serving standard input and output, exit status.

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/api/version.hpp"

namespace kesp::mcp {

inline constexpr std::string_view kProgramName = "kesp-mcp";
inline constexpr std::string_view kAbout = "kesp MCP server (stdio)";

struct Args {
  std::string pipe = std::string(core::api::kDefaultPipeName);
};

// What the command line came to: the arguments, or an exit with its output.
struct ParseOutcome {
  std::optional<Args> args;
  int exit_code = 0;
  std::string out;  // standard output (help, version)
  std::string err;  // standard error (refusals)
};

[[nodiscard]] ParseOutcome parse_args(const std::vector<std::string>& argv);

// Serves MCP on the two streams until the input ends. The error text when the input ended before
// `initialize`.
[[nodiscard]] std::optional<std::string> serve(const Args& args, std::FILE* in, std::FILE* out);

// main(): 0 after a normal end, 1 after a failed handshake, 2 for a refused command line.
int run_main(int argc, char** argv);

// Standard input and output carry bytes unchanged (binary mode on Windows); a closed output is an
// error value, not a signal.
void prepare_stdio();

// Some bytes of the input, at most `buf.size()`: returns as soon as any are there, so an answer
// never waits for more input. 0 at the end of the input or when it cannot be read.
[[nodiscard]] std::size_t read_input(std::FILE* in, std::span<char> buf);

}  // namespace kesp::mcp
