/*
 * Hands the command line to run_main and returns its exit status.
 */
#include "mcp/entry.hpp"

int main(int argc, char** argv) { return kesp::mcp::run_main(argc, argv); }
