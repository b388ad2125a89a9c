#include "cli/entry.hpp"

#include "cli/args/tree.hpp"
#include "cli/cli.hpp"
#include "cli/commands/commands.hpp"
#include "cli/output.hpp"
#include "cli/result_pipe.hpp"

namespace kesp::cli {

namespace {

int finish(const args::ParseExit& e) {
  output::out() << e.out;
  output::err() << e.err;
  output::out().flush();
  output::err().flush();
  return e.code;
}

}  // namespace

int main_entry(const std::vector<std::string>& argv) {
  const args::Command root = build_command();
  const args::ParseResult parsed = args::parse(root, argv);
  if (!parsed.matches) return finish(parsed.exit);
  auto cli = read_cli(*parsed.matches);
  if (!cli) return finish(args::usage_exit(build_command(), cli.error().message));

  const CliContext ctx{cli->pipe, cli->reason, cli->json};
  const CliStatus outcome = commands::run(ctx, cli->command, cli->matches);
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
