/*
 * Prepares the console, fetches the arguments and returns main_entry's result as exit code, or 2
 * for unusable arguments.
 */
#include <iostream>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
  kesp::cli::prepare_console();
  auto args = kesp::cli::process_arguments(argc, argv);
  if (!args) {
    std::cerr << "error: invalid UTF-8 was detected in one or more arguments\n";
    return 2;
  }
  return kesp::cli::main_entry(*args);
}
