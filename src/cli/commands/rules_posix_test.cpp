// Whole runs of `kesp rules …` against a scripted service on a Unix socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "cli/testing/kesp_run_posix.hpp"
#include "ipc/client/testing/hello_reply.hpp"
#include "ipc/client/testing/pipe_dir_posix.hpp"

namespace kesp::cli {
namespace {

namespace fs = std::filesystem;

using ipc::testing::kHelloOk;
using ipc::testing::PipeDir;
using testing::read_line;
using testing::run_kesp;
using testing::RunResult;
using testing::send_text;

// Answers one connection: hello, then `reply` to the request, which it keeps.
class OneCallService {
 public:
  // The socket is bound and listening before the constructor returns, so a client started
  // afterwards can connect even if the thread has not reached accept yet. The zeroed address
  // supplies the null byte after the copied path, so the path must be shorter than sun_path.
  OneCallService(const std::string& path, std::string reply) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    // The thread holds `this`, so the object must stay where it is until the join. The reply is
    // moved into the closure because the parameter is gone once the constructor returns.
    thread_ = std::thread([this, reply = std::move(reply)] {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // The first line is the client's hello, which is dropped; only the line after it is kept as
      // the request.
      read_line(c);
      send_text(c, kHelloOk);
      request_ = read_line(c);
      send_text(c, reply + "\n");
      ::close(c);
    });
  }
  // Joins before closing, because the thread accepts on fd_, and because destroying a std::thread
  // that is still joinable ends the process.
  ~OneCallService() {
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  // Waits for the thread, so it returns only once a client has connected and been served. Call it
  // after run_kesp; a second call finds nothing to join and returns the same text.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  int fd_ = -1;
  std::thread thread_;
  // Written by the thread and read only after the join, so it needs no lock.
  std::string request_;
};

TEST(RulesRun, UsageErrorsPrintNothingOnStdoutAndNeverConnect) {
  PipeDir dir;  // no service: a connection attempt would end with exit 3
  // These cases are refused at different steps: some by the argument parser, such as `rm` without
  // an id, others by the handler, such as a `set` that changes nothing. The exit code has to be 2
  // for both.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"rules"},
           {"--json", "rules"},
           {"rules", "set", "x"},
           {"rules", "set", "x", "--revision", "2"},
           {"rules", "add", "--name", "x", "--direction", "out", "--action", "allow", "--for",
            "5w"},
           {"rules", "add", "--name", "x", "--direction", "out", "--action", "allow", "--for",
            "0s"},
           {"rules", "list", "--owner", "KESP"},
           {"rules", "list", "--json", "--json"},
           {"rules", "rm"},
       }) {
    RunResult r = run_kesp(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.code, 2) << joined << r.err;
    // With --json the refusal is the error document, whatever step refused.
    if (joined.find("--json") == std::string::npos) {
      EXPECT_EQ(r.out, "") << joined;
    } else {
      // With a start position of 0, rfind matches only at the very beginning, so this is a prefix
      // check.
      EXPECT_EQ(r.out.rfind("{\n  \"error\": {\n    \"code\": \"E_INVALID_ARGUMENT\"", 0), 0U)
          << joined << r.out;
    }
  }
  // Alone: why, then the help, whose usage line shows the subcommand as required.
  RunResult alone = run_kesp({"rules"});
  EXPECT_EQ(alone.err.rfind("error: a subcommand is required but one was not provided\n\n", 0), 0U)
      << alone.err;
  EXPECT_NE(alone.err.find("Usage: kesp rules [OPTIONS] SUBCOMMAND\n"), std::string::npos)
      << alone.err;
  // Temporary rules live 60 seconds to 7 days; the refusal names the option and its units.
  for (const char* period : {"59s", "8d", "604801s"}) {
    RunResult r = run_kesp({"rules", "add", "--name", "x", "--direction", "out", "--action",
                            "allow", "--for", period});
    EXPECT_EQ(r.code, 2) << period;
    EXPECT_EQ(r.err, std::string("error: --for must be between 60s and 7d (got '") + period +
                         "') (E_INVALID_ARGUMENT)\n");
  }
  RunResult nothing = run_kesp({"rules", "set", "x"});
  EXPECT_EQ(nothing.err, "error: nothing to change (E_INVALID_ARGUMENT)\n");
  // With --json a handler's refusal is the one JSON document on standard output.
  RunResult js = run_kesp({"rules", "set", "x", "--json"});
  EXPECT_EQ(js.code, 2);
  EXPECT_EQ(js.err, "");
  EXPECT_EQ(
      js.out,
      "{\n  \"error\": {\n    \"code\": \"E_INVALID_ARGUMENT\",\n    \"message\": \"nothing to "
      "change\",\n    \"details\": null\n  }\n}\n");
}

TEST(RulesRun, AddSendsTheSpecAndPrintsTheNewRule) {
  PipeDir dir;
  // Has to exist before run_kesp, which connects to it under the same name "P".
  OneCallService svc(
      dir.path("P"),
      R"({"jsonrpc":"2.0","id":2,"result":{"id":"abc","name":"web","enabled":true}})");
  RunResult r = run_kesp({"--pipe", "P", "--reason", "setup", "rules", "add", "--name", "web",
                          "--direction", "out", "--action", "allow", "--program",
                          "C:\\Apps\\web.exe", "--protocol", "tcp", "--remote-ports", "443"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Keys are padded to the longest one, "enabled", plus two spaces, and the JSON true is shown as
  // yes.
  EXPECT_EQ(r.out, "id       abc\nname     web\nenabled  yes\n");
  // Without --for there is no expires_in_secs key, and the reason comes last.
  EXPECT_EQ(svc.request(),
            R"({"jsonrpc":"2.0","id":2,"method":"rules.create","params":{"spec":{"name":"web",)"
            R"("direction":"out","action":"allow","enabled":true,"program":"C:\\Apps\\web.exe",)"
            R"("protocol":"tcp","remote_ports":"443"},"until_restart":false,"reason":"setup"}})");
}

TEST(RulesRun, NotFoundExitsOneWithItsDetails) {
  PipeDir dir;
  OneCallService svc(
      dir.path("P"),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"rule '3783c93a-04d0-4c78-bae1-1715da4fe446' not found",)"
      R"("data":{"code":"E_NOT_FOUND","details":{"kind":"rule","id":"3783c93a-04d0-4c78-bae1-1715da4fe446"}}}})");
  // The service answers a single request and the one it keeps is rules.get itself, so a full UUID
  // is used without a lookup first.
  RunResult r = run_kesp({"--pipe", "P", "rules", "show", "3783c93a-04d0-4c78-bae1-1715da4fe446"});
  // An error from the service exits with 1, whereas a usage error exits with 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: rule '3783c93a-04d0-4c78-bae1-1715da4fe446' not found (E_NOT_FOUND)\n"
            R"(details: {"kind":"rule","id":"3783c93a-04d0-4c78-bae1-1715da4fe446"})"
            "\n");
  EXPECT_EQ(
      svc.request(),
      R"({"jsonrpc":"2.0","id":2,"method":"rules.get","params":{"id":"3783c93a-04d0-4c78-bae1-1715da4fe446"}})");
}

TEST(RulesRun, StaleRevisionIsAConflict) {
  PipeDir dir;
  OneCallService svc(
      dir.path("P"),
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"revision mismatch",)"
      R"("data":{"code":"E_CONFLICT","details":{"expected":1,"actual":2}}}})");
  // The command names revision 1 while the scripted service reports 2, so the change must fail and
  // not overwrite the newer rule.
  RunResult r =
      run_kesp({"--pipe", "P", "--json", "rules", "set", "3783c93a-04d0-4c78-bae1-1715da4fe446",
                "--revision", "1", "--name", "n"});
  EXPECT_EQ(r.code, 1);
  // With --json the error document goes to standard output, which leaves standard error empty.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\"code\": \"E_CONFLICT\""), std::string::npos) << r.out;
  // The patch has only the name that was given, and the revision travels beside it.
  EXPECT_EQ(
      svc.request(),
      R"({"jsonrpc":"2.0","id":2,"method":"rules.update","params":{"id":"3783c93a-04d0-4c78-bae1-1715da4fe446",)"
      R"("patch":{"name":"n"},"expected_revision":1}})");
}

}  // namespace
}  // namespace kesp::cli
