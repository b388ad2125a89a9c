#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "mcp/entry.hpp"

namespace kesp::mcp {

void prepare_stdio() {
  // Writing to a host that went away must not kill the process before its work is done.
  std::signal(SIGPIPE, SIG_IGN);
}

std::size_t read_input(std::FILE* in, std::span<char> buf) {
  // The descriptor, not the stream: a stream read waits to fill its buffer or stops at a NUL.
  for (;;) {
    const ssize_t n = ::read(::fileno(in), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

}  // namespace kesp::mcp
