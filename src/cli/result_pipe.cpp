/*
 * Reports how a run ended as one line of JSON on a named pipe. Failures to deliver it become
 * warnings, so the run's own outcome stands.
 */
#include "cli/result_pipe.hpp"

#include "cli/output.hpp"
#include "core/json/writer.hpp"

namespace kesp::cli {

std::string result_line(const CliStatus& outcome) {
  std::string out;
  core::json::Writer w(out, core::json::Layout::Compact);
  w.begin_object();
  w.key("ok");
  w.boolean(outcome.has_value());
  if (!outcome) {
    w.key("exit_code");
    // Sent along so the reader need not derive it from the code; the error's details are left out.
    w.i64(outcome.error().exit_code());
    w.key("error");
    w.begin_object();
    w.key("code");
    w.string(outcome.error().code_text());
    w.key("message");
    w.string(outcome.error().message());
    w.end_object();
  }
  w.end_object();
  out += '\n';
  return out;
}

void report_result_pipe(std::string_view name, const CliStatus& outcome) {
  // Must come first: write_result_pipe cuts the prefix off by length alone, and substr throws on a
  // shorter name.
  if (!valid_result_pipe_name(name)) {
    output::err() << "warning: ignoring the invalid --result-pipe name\n";
    return;
  }
  if (auto st = write_result_pipe(name, result_line(outcome)); !st) {
    output::err() << "warning: cannot open the result pipe: " << output::safe(st.error()) << '\n';
  }
}

}  // namespace kesp::cli
