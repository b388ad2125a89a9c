#include "cli/entry.hpp"

#include "cli/args/tree.hpp"
#include "cli/cli.hpp"
#include "cli/commands/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_pipe.hpp"

namespace kesp::cli {

namespace {

// Whether --json was among the words, for a refusal before they could be read.
bool asks_for_json(const std::vector<std::string>& argv) {
  for (const std::string& word : argv) {
    if (word == "--") return false;
    if (word == "--json") return true;
  }
  return false;
}

int finish(const args::ParseExit& e, bool json) {
  output::out() << e.out;
  output::err() << e.err;
  output::out().flush();
  output::err().flush();
  // A script that asked for JSON reads standard output: the refusal goes there as a document too.
  if (json && e.code != 0 && !e.message.empty())
    output::print_error(true, CliError::usage(e.message));
  return e.code;
}

}  // namespace

int main_entry(const std::vector<std::string>& argv) {
  const args::Command root = build_command();
  const args::ParseResult parsed = args::parse(root, argv);
  if (!parsed.matches) return finish(parsed.exit, asks_for_json(argv));
  auto cli = read_cli(*parsed.matches);
  if (!cli)
    return finish(args::usage_exit(build_command(), cli.error().message), asks_for_json(argv));

  const CliContext ctx{cli->pipe, cli->reason, cli->json,
                       cli->result_pipe ? kForWindowClientName : "kesp"};
  if (ctx.json) output::hold_documents();
  const CliStatus outcome = commands::run(ctx, cli->command, cli->matches);
  if (outcome) output::release_documents();
  output::out().flush();

  // The result pipe hears of the outcome before anything about an error is printed.
  if (cli->result_pipe) report_result_pipe(*cli->result_pipe, outcome);
  if (!outcome) {
    output::print_error(ctx.json, outcome.error());
    return outcome.error().exit_code();
  }
  return 0;
}

}  // namespace kesp::cli
