#include "cli/entry.hpp"

namespace kesp::cli {

// Values are checked as UTF-8 by the parser, where the refusal can name the argument.
std::optional<std::vector<std::string>> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void prepare_console() {}

}  // namespace kesp::cli
