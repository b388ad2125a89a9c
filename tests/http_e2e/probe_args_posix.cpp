/*
 * Copies argv as it stands, program name included, without any conversion.
 */
#include "probe_args.hpp"

std::vector<std::string> utf8_args(int argc, char** argv) { return {argv, argv + argc}; }
