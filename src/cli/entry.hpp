#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kesp::cli {

// A whole run of kesp over its arguments (without the program name); returns the exit code.
int main_entry(const std::vector<std::string>& args);

// The process's arguments as UTF-8 (from the wide command line on Windows); nothing when one of
// them is not valid Unicode.
std::optional<std::vector<std::string>> process_arguments(int argc, char** argv);

// Makes the console take UTF-8 output (Windows); nothing to do elsewhere.
void prepare_console();

}  // namespace kesp::cli
