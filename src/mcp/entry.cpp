/*
 * Ties the program together: run_main parses the command line, sets up logging and the streams,
 * and hands over to serve. There, input chunks go through LineReader to Session, whose answers
 * come back through a callback that writes them to the output.
 */
#include "mcp/entry.hpp"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "mcp/line_reader.hpp"
#include "mcp/log.hpp"
#include "mcp/server.hpp"
#include "mcp/session.hpp"

namespace kesp::mcp {

std::optional<std::string> serve(const Args& args, std::FILE* in, std::FILE* out) {
  McpServer server(args.pipe);
  std::mutex out_mutex;
  Session session(server, [&](const std::string& line) {
    // Held over text, line feed and flush, so answers from different threads cannot mix within a
    // line.
    std::lock_guard l(out_mutex);
    // A host that closed its end is gone; the answers have nowhere to go.
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  });
  LineReader lines([&](std::string_view line) { session.on_line(line); },
                   [&] { session.on_too_long_line(); });
  std::vector<char> buf(kReadChunkBytes);
  while (const std::size_t n = read_input(in, buf)) lines.feed(std::string_view(buf.data(), n));
  // Must come before finish(): a last line without its line feed reaches the session only here.
  lines.end();
  session.finish();
  log::write(log::Level::Info, "kesp_mcp::session", "input closed");
  if (!session.initialized())
    return std::string(
        "connection closed: the host ended its input before the initialize "
        "request");
  return std::nullopt;
}

int run_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  ParseOutcome parsed = parse_args(arguments);
  // Help and version end here too, with exit code 0.
  if (!parsed.args) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.exit_code;
  }
  log::init_from_env();
  prepare_stdio();
  if (auto error = serve(*parsed.args, stdin, stdout)) {
    std::fprintf(stderr, "Error: %s\n", error->c_str());
    return 1;
  }
  return 0;
}

}  // namespace kesp::mcp
