// Test tool: a stand-in for kesp in elevated runs. It writes each argument on a line of its own
// to $KESP_TEST_ARGS_FILE, writes $KESP_TEST_REPORT and a line feed to the result pipe named by
// --result-pipe (with kesp's own writer), and exits with $KESP_TEST_EXIT (default 7).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli/result_pipe.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* file = std::getenv("KESP_TEST_ARGS_FILE")) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& arg : args) out << arg << '\n';
  }
  std::string pipe;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--result-pipe") pipe = args[i + 1];
  }
  if (const char* report = std::getenv("KESP_TEST_REPORT"); report && !pipe.empty()) {
    if (auto written = kesp::cli::write_result_pipe(pipe, std::string(report) + "\n"); !written) {
      std::cerr << "ui-elevation-helper: " << written.error() << '\n';
    }
  }
  const char* code = std::getenv("KESP_TEST_EXIT");
  return code != nullptr ? std::atoi(code) : 7;
}
