// Whole runs of kesp against a tiny fake service on a Unix socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "cli/testing/kesp_run_posix.hpp"
#include "core/json/reader.hpp"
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

// Accepts `connections` connections in turn and hands each to `serve`.
class FakeService {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns: the connection waits in the backlog until accept takes it. The serve
  // function runs on that thread, not on the test's.
  FakeService(const std::string& path, std::function<void(int)> serve, int connections = 1) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, as the copy below brings no terminator: the zero byte after the path ends it.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    thread_ = std::thread([this, serve = std::move(serve), connections] {
      for (int i = 0; i < connections; ++i) {
        // Blocks until a client connects, so a test has to make as many connections as it asked
        // for.
        const int c = ::accept(fd_, nullptr, nullptr);
        // A failed accept ends the thread early, so the join in the destructor is not left
        // waiting.
        if (c < 0) return;
        serve(c);
        ::close(c);
      }
    });
  }
  // Waits until the promised connections have been served. After that, whatever the serve function
  // stored can be read without racing the thread.
  ~FakeService() {
    // Joined before the listening socket is closed, because the thread may still be in accept on
    // it.
    thread_.join();
    ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread thread_;
};

TEST(Entry, UnreachableServiceExitsThree) {
  PipeDir dir;
  // Nothing listens in the directory, so connecting fails with the system's "No such file or
  // directory", which the message passes on with its number.
  RunResult text = run_kesp({"--pipe", "P", "status"});
  EXPECT_EQ(text.code, 3);
  EXPECT_EQ(text.out, "");
  // The refusal says how to start a service there: the installed one serves the default pipe.
  EXPECT_EQ(text.err,
            "error: kesp service is not reachable on pipe 'P': No such file or directory (os error "
            "2) (E_UNAVAILABLE)\n"
            "hint: start a service on this pipe: kesp-service run --console --pipe P\n");
  // Without --pipe the hint is a different one. Only the end of the text is compared, which leaves
  // the default pipe's name and the system's message open.
  RunResult installed = run_kesp({"status"});
  EXPECT_EQ(installed.code, 3);
  EXPECT_TRUE(installed.err.ends_with(
      "(E_UNAVAILABLE)\nhint: start it in an elevated shell: kesp service start\n"))
      << installed.err;
  // Here --json follows the command word and works just the same. The hint moves from its own line
  // into the error's details, and standard error stays empty.
  RunResult js = run_kesp({"status", "--json", "--pipe", "P"});
  EXPECT_EQ(js.code, 3);
  EXPECT_EQ(js.err, "");
  EXPECT_NE(js.out.find("\"code\": \"E_UNAVAILABLE\""), std::string::npos);
  EXPECT_NE(js.out.find("\"details\": {\n      \"hint\": \"start a service on this pipe: "
                        "kesp-service run --console --pipe P\"\n    }"),
            std::string::npos)
      << js.out;
}

TEST(Entry, StatusSaysHelloThenAsksAndPrints) {
  PipeDir dir;
  // Declared before the service, which holds references to them: locals are destroyed in reverse
  // order, so its thread is joined while the strings still exist.
  std::string hello, request;
  // The steps follow the client's order: it sends hello first and asks for the status only after
  // the answer. Request 1 is the hello, so the status reply has to carry id 2.
  FakeService svc(dir.path("P"), [&](int fd) {
    hello = read_line(fd);
    send_text(fd, kHelloOk);
    request = read_line(fd);
    send_text(fd, R"({"jsonrpc":"2.0","id":2,"result":{"enabled":true,"rules":3}})"
                  "\n");
  });
  // The reason is given on purpose, to show further down that it is not sent along.
  RunResult r = run_kesp({"--pipe", "P", "--reason", "why", "status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "enabled  yes\nrules    3\n");
  // Both strings are filled by now: the service stores each line before it answers, and the run
  // can only print the result after the last answer.
  EXPECT_EQ(hello, R"({"jsonrpc":"2.0","id":1,"method":"hello","params":{"protocol_version":1,)"
                   R"("client_kind":"cli","client_name":"kesp"}})");
  // A read carries no reason.
  EXPECT_EQ(request, R"({"jsonrpc":"2.0","id":2,"method":"status","params":{}})");
}

TEST(Entry, JsonPrintsTheReplyUnchangedAndPretty) {
  PipeDir dir;
  FakeService svc(dir.path("P"), [&](int fd) {
    read_line(fd);
    send_text(fd, kHelloOk);
    read_line(fd);
    // The keys are out of alphabetical order, so sorting them would show in the output.
    send_text(fd, R"({"jsonrpc":"2.0","id":2,"result":{"z":1,"a":[]}})"
                  "\n");
  });
  RunResult r = run_kesp({"--pipe", "P", "--json", "status"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "{\n  \"z\": 1,\n  \"a\": []\n}\n");
  EXPECT_EQ(r.err, "");
}

TEST(Entry, ServiceErrorsMapToTheirExitCodes) {
  PipeDir dir;
  FakeService svc(dir.path("P"), [&](int fd) {
    read_line(fd);
    // The raw strings need the x delimiter because the message contains a parenthesis directly
    // followed by a quote, which would end a plain one. The hello itself is refused, so no second
    // request is read.
    send_text(fd,
              R"x({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"protocol version 1 )x"
              R"x(not supported (server speaks 2)","data":{"code":"E_PROTOCOL","details":null}}})x"
              "\n");
  });
  RunResult r = run_kesp({"--pipe", "P", "status"});
  // An error answered by the service gives 1 here, whereas a service that cannot be reached gives
  // 3. The text names data.code and leaves out the number -32000.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: protocol version 1 not supported (server speaks 2) (E_PROTOCOL)\n");
}

TEST(Entry, ResultPipeGetsTheOutcomeAndTheErrorIsStillPrinted) {
  PipeDir dir;
  const std::string uuid = "0123abcd-ABCD-4ef0-89ab-0123456789ab";
  std::string line;
  {
    // The socket is named after the last part of the Windows-style name that is passed to
    // --result-pipe below.
    FakeService ui(dir.path("kesp-ui-result-" + uuid), [&](int fd) { line = read_line(fd); });
    // The service pipe P does not exist, so the command fails.
    RunResult r =
        run_kesp({"--pipe", "P", "--result-pipe", "\\\\.\\pipe\\kesp-ui-result-" + uuid, "status"});
    // The exit code is that of the failed command; a working result pipe does not alter it.
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("(E_UNAVAILABLE)"), std::string::npos);
  }
  // Read after the inner scope has ended, as kesp may exit before the thread has taken the line;
  // the join guarantees it is complete. Only its start is compared, since the error's message
  // follows.
  EXPECT_NE(line.find(R"({"ok":false,"exit_code":3,"error":{"code":"E_UNAVAILABLE",)"),
            std::string::npos)
      << line;
}

// Trouble with the result pipe only warns: both runs go on to the command and exit with its 3 for
// the unreachable service.
TEST(Entry, ResultPipeWarnings) {
  PipeDir dir;
  RunResult bad = run_kesp({"--result-pipe", "nope", "--pipe", "P", "status"});
  EXPECT_EQ(bad.code, 3);
  // Searching backwards from position 0 can match only at the start, so the warning must come
  // before the command's own error.
  EXPECT_EQ(bad.err.rfind("warning: ignoring the invalid --result-pipe name\n", 0), 0u);
  // This name passes the check of its form, but nothing listens there, so the warning is about
  // opening it instead.
  RunResult gone = run_kesp({"--result-pipe", "\\\\.\\pipe\\kesp-ui-result-" + std::string(36, 'a'),
                             "--pipe", "P", "status"});
  EXPECT_EQ(gone.code, 3);
  EXPECT_EQ(gone.err.rfind("warning: cannot open the result pipe: No such file or directory", 0),
            0u)
      << gone.err;
}

// With --json a script reads standard output, so a refusal of the words comes as the error
// document there too; the text for a person stays on standard error.
TEST(Entry, UsageErrorsWithJsonGiveTheErrorDocument) {
  PipeDir dir;
  // The option stands first, in the middle and last, since a refused command line is searched for
  // it word by word. Giving it twice is itself the error and still counts as asking for JSON.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--json", "--json", "status"}, "the argument '--json' cannot be used multiple times"},
      {{"--json", "rules", "add", "--name", "x"},
       "the following required arguments were not provided:\n  --direction <DIRECTION>"},
      {{"alerts", "--json", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"--json", "rules"}, "a subcommand is required but one was not provided"},
      {{"traffic", "--hours", "0", "--json"},
       "invalid value '0' for '--hours <HOURS>': expected a whole number from 1 to 720"},
  };
  for (const auto& c : cases) {
    RunResult r = run_kesp(c.args);
    // A usage error exits with 2 in JSON mode too.
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("{\n  \"error\": {\n    \"code\": \"E_INVALID_ARGUMENT\",\n", 0), 0U)
        << r.out;
    std::string escaped = c.message;
    // In the document a line break appears as a backslash and an n, so the expected message is
    // changed to match. Replacing one is enough, as no message here has more.
    if (const auto nl = escaped.find('\n'); nl != std::string::npos) escaped.replace(nl, 1, "\\n");
    EXPECT_NE(r.out.find("\"message\": \"" + escaped + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"details\": null"), std::string::npos) << r.out;
  }
  // A word after "--" is a value, never the option.
  RunResult value = run_kesp({"rules", "show", "--", "--json"});
  // Asserts only that no error document appears; how the command itself ends is left open.
  EXPECT_EQ(value.out.find("\"error\""), std::string::npos) << value.out;
}

// Whatever fails, and however late, a script that asked for JSON reads exactly one document: the
// error, with what the command printed before it failed kept inside.
TEST(Entry, EveryFailureWithJsonIsOneDocument) {
  PipeDir dir;
  const fs::path data = dir.path("data");
  fs::create_directories(data);
  ::setenv("KESP_SIM_FIREWALL", dir.path("firewall.json").c_str(), 1);
  // The cases fail at different stages: during the command, at the connection, or while the words
  // are read.
  const struct {
    std::vector<std::string> args;
    std::string code;
  } cases[] = {
      // As root: prints its report, then fails, as there is no state file in the folder given.
      {{"reset", "--yes", "--data-dir", data.string()},
       ::geteuid() == 0 ? "E_NOT_FOUND" : "E_ADMIN_REQUIRED"},
      {{"status"}, "E_UNAVAILABLE"},
      {{"rules", "show"}, "E_INVALID_ARGUMENT"},
      {{"bogus"}, "E_INVALID_ARGUMENT"},
      {{"audit", "--since", "yesterday"}, "E_INVALID_ARGUMENT"},
      {{"blocked", "--stats", "--hours", "0"}, "E_INVALID_ARGUMENT"},
      {{"notifications", "allow", "1b87ddf"}, "E_INVALID_ARGUMENT"},
      {{"profile", "set", "high", "--for", "59s"}, "E_INVALID_ARGUMENT"},
  };
  for (const auto& c : cases) {
    // The shared options go in front, so the words of a case may end with any option of their
    // command.
    std::vector<std::string> args{"--json", "--pipe", "P"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_kesp(args);
    EXPECT_NE(r.code, 0) << c.args[0];
    // All of standard output goes to the parser, so a report printed on its own ahead of the error
    // would not pass for the one document.
    auto doc = core::json::parse(r.out);
    ASSERT_TRUE(doc) << c.args[0] << ": " << doc.error().message << "\n" << r.out;
    ASSERT_TRUE(doc->contains("error")) << r.out;
    EXPECT_EQ(doc->at("error").at("code"), c.code) << r.out;
  }
  // Any other user is refused with E_ADMIN_REQUIRED, so the kept report can be checked only as
  // root.
  if (::geteuid() == 0) {
    const RunResult reset =
        run_kesp({"--json", "--pipe", "P", "reset", "--yes", "--data-dir", data.string()});
    auto doc = core::json::parse(reset.out);
    ASSERT_TRUE(doc) << reset.out;
    // In JSON mode documents are held back until the outcome is known; after a failure they appear
    // here, inside the error's details, instead of being printed by themselves.
    const core::json::Value& partial = doc->at("error").at("details").at("partial");
    EXPECT_TRUE(partial.contains("report")) << reset.out;
    EXPECT_TRUE(partial.contains("notes")) << reset.out;
  }
  ::unsetenv("KESP_SIM_FIREWALL");
}

TEST(Entry, UsageErrorsPrintNothingOnStdout) {
  PipeDir dir;
  // Colour switches never bring escape bytes into help or errors.
  ::setenv("CLICOLOR_FORCE", "1", 1);
  // Help is asked for and no refusal, so it exits with 0 and prints to standard output.
  RunResult help = run_kesp({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
  // The refusals range from no words at all through a missing subcommand and unknown or surplus
  // words to pipe names that are empty or hold a slash. Each exits with 2 before any service is
  // needed.
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"rules"},
                                                                {"--bogus", "status"},
                                                                {"status", "extra"},
                                                                {"--pipe", "../etc", "status"},
                                                                {"--pipe", "", "status"},
                                                                {"program"},
                                                                {"rules", "--version"}}) {
    RunResult r = run_kesp(args);
    // The first case has no words, so its label must not read args[0].
    EXPECT_EQ(r.code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  }
  ::unsetenv("CLICOLOR_FORCE");
  // A local failure (no claude on PATH) is printed once, on standard error, without the service.
  const char* path = std::getenv("PATH");
  // Copied before PATH is changed, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = path != nullptr ? path : "";
  ::setenv("PATH", "/nonexistent", 1);
  RunResult local = run_kesp({"mcp", "setup", "claude-code"});
  ::setenv("PATH", saved.c_str(), 1);
  // A local failure exits with 1, which tells it apart from the 2 of a usage error and the 3 of an
  // unreachable service.
  EXPECT_EQ(local.code, 1);
  EXPECT_EQ(local.out, "");
  EXPECT_EQ(local.err, "error: the program 'claude' (Claude Code) is not on PATH (E_INTERNAL)\n");
}

}  // namespace
}  // namespace kesp::cli
