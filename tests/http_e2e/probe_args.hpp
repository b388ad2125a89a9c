#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8 (on Windows read from the wide command line, so that an
// address with non-ASCII characters arrives unchanged).
std::vector<std::string> utf8_args(int argc, char** argv);
