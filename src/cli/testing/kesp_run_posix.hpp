// Test support: whole runs of kesp in the test's process, with their output caught, and the line
// I/O of the small fake services those runs talk to on a Unix socket.
#pragma once

#include <sys/socket.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/entry.hpp"
#include "cli/output.hpp"

namespace kesp::cli::testing {

// One line from the socket, without its "\n"; what came before the peer closed, at the end.
inline std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  return line;
}

inline void send_text(int fd, const std::string& s) {
  (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

inline RunResult run_kesp(const std::vector<std::string>& args) {
  std::ostringstream o, e;
  output::redirect(&o, &e);
  RunResult r;
  r.code = main_entry(args);
  output::restore_streams();
  r.out = o.str();
  r.err = e.str();
  return r;
}

}  // namespace kesp::cli::testing
