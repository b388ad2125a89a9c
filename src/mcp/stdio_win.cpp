#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "mcp/entry.hpp"

namespace kesp::mcp {

void prepare_stdio() {
  // Text mode would turn each "\n" of a message into "\r\n" and stop reading at a Ctrl-Z byte.
  static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
  static_cast<void>(_setmode(_fileno(stdout), _O_BINARY));
}

std::size_t read_input(std::FILE* in, std::span<char> buf) {
  // The descriptor, not the stream: a stream read waits to fill its buffer or stops at a NUL. On
  // a pipe, _read returns what has arrived.
  const auto size = static_cast<unsigned int>(std::min<std::size_t>(buf.size(), 1U << 30));
  const int n = _read(_fileno(in), buf.data(), size);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace kesp::mcp
