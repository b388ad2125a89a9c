#pragma once

// Test support: a private socket folder for one test, through KESP_PIPE_DIR.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kesp::ipc::testing {

// Sets KESP_PIPE_DIR to a fresh folder for the test and removes both afterwards.
class PipeDir {
 public:
  PipeDir() {
    char tmpl[] = "/tmp/kesp-pipe-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("KESP_PIPE_DIR", dir_.c_str(), 1);
  }
  ~PipeDir() {
    ::unsetenv("KESP_PIPE_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PipeDir(const PipeDir&) = delete;
  PipeDir& operator=(const PipeDir&) = delete;

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace kesp::ipc::testing
