#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "mcp/entry.hpp"

namespace kesp::mcp {

void prepare_stdio() {
  // Text mode would turn each "\n" of a message into "\r\n" and stop reading at a Ctrl-Z byte.
  static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
  static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
}

}  // namespace kesp::mcp
