#include <csignal>

#include "mcp/entry.hpp"

namespace kesp::mcp {

void prepare_stdio() {
  // Writing to a host that went away must not kill the process before its work is done.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace kesp::mcp
