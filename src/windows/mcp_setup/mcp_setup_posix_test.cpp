/*
 * Runs the registration operations for real in a fresh folder under /tmp, with a shell script in
 * place of claude and a map in place of the environment variables. A test sets up variables and
 * files, calls an operation, then checks the returned value, the files left behind or the argument
 * log the script keeps. The host holds a pointer to the map, so a variable changed between two
 * calls counts for the second. One test works in a forked child, because the file-size limit it
 * needs would otherwise stay on the whole test process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::windows::mcp_setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Variables come from a map, so tests never change the real process environment. A name that is
// not in the map reads as unset, which is different from one set to an empty string; the PATH test
// uses both.
class FakeEnvironment final : public core::path::Environment {
 public:
  // std::less<> lets find() take the string_view directly, without building a std::string first.
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> lookup(std::string_view name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

// A file that cannot be opened reads as an empty string, so an empty result alone does not prove
// that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the missing parent folders and replaces old content. The stream is a temporary, so the
// file is flushed and closed by the end of the statement and the next call sees all of it.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class McpSetupHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kesp-mcp-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The folder must exist: claude is run inside USERPROFILE, and a missing one is an error of
    // its own.
    fs::create_directories(dir_ / "home");
    env_.vars["USERPROFILE"] = (dir_ / "home").string();
    // Only the address is stored, so env_ has to live as long as host_ is used; both are members
    // of the fixture.
    host_.env = &env_;
    host_.claude_time_limit = 20s;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A `claude` in `folder` on PATH that logs its arguments and runs `body`.
  fs::path fake_claude(const std::string& body, const std::string& folder = "bin") {
    // Calling this again with the same folder replaces the script but keeps the log, as the script
    // appends to it. PATH ends up holding this one folder only.
    const fs::path p = dir_ / folder / "claude";
    // "$*" joins the arguments with spaces, so the log cannot show whether "/k/kesp mcp" was one
    // argument or two.
    put(p, "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "calls").string() + "'\n" + body + "\n");
    // put() creates files without the execute bit, so without this step the script could not be
    // started.
    fs::permissions(p, fs::perms::owner_all);
    env_.vars["PATH"] = (dir_ / folder).string();
    return p;
  }
  std::string calls() { return slurp(dir_ / "calls"); }

  fs::path dir_;
  FakeEnvironment env_;
  Host host_;
};

TEST_F(McpSetupHost, FindsClaudeInAbsoluteFoldersOnly) {
  fs::create_directories(dir_ / "a" / "claude");  // a folder of that name does not count
  put(dir_ / "b" / "claude", "");
  // Neither file is executable, yet one is expected to be found below: the search asks for a file
  // of that name, not for the right to run it.
  put(dir_ / "c" / "claude", "");
  EXPECT_EQ(find_claude(host_), std::nullopt);  // no PATH
  // The list splits into "", "", "rel", "b", dir_/a, dir_/c and dir_/b. The first absolute folder
  // with a file wins, so c is expected although b also has one.
  env_.vars["PATH"] = "::rel:b:" + (dir_ / "a").string() + ":" + (dir_ / "c").string() + ":" +
                      (dir_ / "b").string();
  // The empty and relative entries (here "b" would name dir_/b from the right folder) are skipped.
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before TearDown deletes
  // dir_ and before other tests run.
  fs::current_path(dir_);
  EXPECT_EQ(find_claude(host_), (dir_ / "c" / "claude").string());
  fs::current_path(before);
  // Set but empty is a different case from the unset PATH above, and it must not stand for the
  // current folder.
  env_.vars["PATH"] = "";
  EXPECT_EQ(find_claude(host_), std::nullopt);
}

TEST_F(McpSetupHost, RunCollectsBothOutputs) {
  struct Case {
    std::string body;
    std::string output;
    bool success;
  };
  // Each output is trimmed, then standard error follows standard output after a newline: "  out  "
  // and " err " give "out\nerr". A non-zero exit is still a result, with success false. The byte
  // 0xFF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD; that literal is split because
  // a following b would be read as part of the hex escape. pwd shows that the program runs in the
  // USERPROFILE folder.
  const std::vector<Case> cases = {
      {"echo '  out  '; echo ' err ' >&2", "out\nerr", true},
      {"echo only-err >&2; exit 3", "only-err", false},
      {"printf 'a\\377b'",
       "a\xef\xbf\xbd"
       "b",
       true},
      {"pwd", (dir_ / "home").string(), true},
      {"read line; echo \"[$line]\"", "[]", true},  // standard input is empty
  };
  for (const auto& c : cases) {
    const fs::path claude = fake_claude(c.body);
    auto run = run_claude(claude.string(), {"x"}, host_);
    // Fails only when the program could not be run to its end; exit code 3 in the second case
    // still passes here.
    ASSERT_TRUE(run) << c.body << run.error();
    EXPECT_EQ(run->output, c.output) << c.body;
    EXPECT_EQ(run->success, c.success) << c.body;
  }
}

TEST_F(McpSetupHost, RunDrainsLargeOutputAndEndsSlowPrograms) {
  // 1 MiB on each output: the pipes are read while it runs, or it would wait for the limit.
  const fs::path claude = fake_claude(
      "head -c 1048576 /dev/zero | tr '\\0' a; "
      "head -c 1048576 /dev/zero | tr '\\0' b >&2");
  auto big = run_claude(claude.string(), {}, host_);
  ASSERT_TRUE(big) << big.error();
  // 1048576 bytes from each output plus the newline between them make 2097153.
  EXPECT_EQ(big->output.size(), 2u * 1048576u + 1u);
  EXPECT_TRUE(big->success);

  // The limit ends it and what it started (the sleep holds the pipes).
  fake_claude("sleep 30; echo late");
  // Far below the 30 seconds of the sleep, so only ending the program can bring the call back
  // early. The error text repeats the limit in milliseconds.
  host_.claude_time_limit = 300ms;
  auto slow = run_claude((dir_ / "bin" / "claude").string(), {}, host_);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "claude did not finish within 300 ms");

  // The normal limit is restored so that the next failure can come only from starting the program.
  host_.claude_time_limit = 20s;
  // The file has no execute bit, so starting it fails with EACCES, which is number 13.
  put(dir_ / "plain" / "claude", "not a program");
  auto refused = run_claude((dir_ / "plain" / "claude").string(), {}, host_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot run " + (dir_ / "plain" / "claude").string() +
                                 ": Permission denied (os error 13)");
}

TEST_F(McpSetupHost, ClaudeCodeRuns) {
  // Without a PATH the status is the default one, with no error, while registering and
  // unregistering do report the missing program.
  EXPECT_EQ(claude_code_status(host_), McpClientStatus{});
  EXPECT_EQ(claude_code_register("/k/kesp-mcp", host_).error(),
            "the program 'claude' (Claude Code) is not on PATH");
  EXPECT_EQ(claude_code_unregister(host_).error(),
            "the program 'claude' (Claude Code) is not on PATH");

  // The second argument is the mcp subcommand, so the output names the step that ran: "done add"
  // for registering.
  const fs::path claude = fake_claude("echo \"done $2\"");
  EXPECT_EQ(claude_code_status(host_), (McpClientStatus{true, true, claude.string(), {}}));
  // Comparing with a plain string also proves success, since an expected that holds an error is
  // never equal to a value.
  EXPECT_EQ(claude_code_register("/k/kesp mcp", host_), "done add");
  // The first get comes from the status call above. Registering asks with get again, removes the
  // entry because get succeeded, and then adds the new one; this order is part of the check.
  EXPECT_EQ(calls(),
            "mcp get kesp\nmcp get kesp\nmcp remove --scope user kesp\n"
            "mcp add --scope user kesp -- /k/kesp mcp\n");
  EXPECT_EQ(claude_code_unregister(host_), "done remove");

  // An add that fails after a working registration was removed says so.
  fake_claude("[ \"$2\" = add ] && { echo nope; exit 1; }; exit 0");
  EXPECT_EQ(claude_code_register("/k/m", host_).error(),
            "claude mcp add failed: nope; the earlier registration was removed");
  // Now get fails as well, so there was no earlier registration and the message must not claim
  // that one was removed. The script prints nothing, hence the empty end of the texts.
  fake_claude("exit 1");
  EXPECT_EQ(claude_code_register("/k/m", host_).error(), "claude mcp add failed: ");
  EXPECT_EQ(claude_code_unregister(host_).error(), "claude mcp remove failed: ");
  // A failing get means "not registered" and is no error; a get that runs out of time, below, is
  // reported in the error field.
  EXPECT_EQ(claude_code_status(host_), (McpClientStatus{true, false, claude.string(), {}}));
  host_.claude_time_limit = 200ms;
  fake_claude("sleep 30");
  EXPECT_EQ(claude_code_status(host_),
            (McpClientStatus{true, false, claude.string(), "claude did not finish within 200 ms"}));
}

// claude runs in the user's folder; a missing one is named, and claude is not started.
TEST_F(McpSetupHost, AMissingUserFolderIsNamedNotClaude) {
  const fs::path claude = fake_claude("echo ran");
  const std::string gone = (dir_ / "gone").string();
  env_.vars["USERPROFILE"] = gone;
  const std::string expected =
      "cannot run " + claude.string() + ": the folder " + gone + " (USERPROFILE) does not exist";
  EXPECT_EQ(claude_code_register("/k/m", host_).error(), expected);
  EXPECT_EQ(claude_code_unregister(host_).error(), expected);
  EXPECT_EQ(claude_code_status(host_), (McpClientStatus{true, false, claude.string(), expected}));
  // The script logs before it does anything else, so an empty log shows that it was not started.
  EXPECT_EQ(calls(), "");
}

TEST_F(McpSetupHost, DesktopConfigLocation) {
  EXPECT_EQ(claude_desktop_config_path(host_), std::nullopt);
  EXPECT_EQ(claude_desktop_status(host_), McpClientStatus{});
  // With nothing to remove the result is false and not an error, whereas registering without
  // Claude Desktop fails.
  EXPECT_EQ(claude_desktop_unregister(host_), false);
  EXPECT_EQ(claude_desktop_register("/k/m", host_).error(),
            "Claude Desktop is not installed for this user");
  env_.vars["APPDATA"] = (dir_ / "roaming").string();
  env_.vars["LOCALAPPDATA"] = (dir_ / "local").string();
  fs::create_directories(dir_ / "roaming" / "Claude");
  fs::create_directories(dir_ / "local" / "Packages" / "Claude_x" / "LocalCache");  // no Claude
  EXPECT_EQ(claude_desktop_config_path(host_),
            (dir_ / "roaming" / "Claude" / "claude_desktop_config.json").string());
  // The upper-case name shows that the package folder is matched without regard to case. This
  // location is expected to win although the roaming folder still exists.
  const fs::path packaged =
      dir_ / "local" / "Packages" / "CLAUDE_y" / "LocalCache" / "Roaming" / "Claude";
  fs::create_directories(packaged);
  EXPECT_EQ(claude_desktop_config_path(host_), (packaged / "claude_desktop_config.json").string());
}

TEST_F(McpSetupHost, DesktopEditsThroughBackupAndTemporaryFile) {
  env_.vars["APPDATA"] = dir_.string();
  const fs::path folder = dir_ / "Claude";
  const fs::path config = folder / "claude_desktop_config.json";
  const fs::path backup = folder / "claude_desktop_config.json.bak";
  const fs::path temporary = folder / "claude_desktop_config.json.kesp-tmp";
  fs::create_directories(folder);
  // The folder alone makes Claude Desktop available; the configuration file need not exist yet.
  EXPECT_EQ(claude_desktop_status(host_), (McpClientStatus{true, false, {}, {}}));

  // No file: one is written, without a backup.
  EXPECT_EQ(claude_desktop_register("/k/kesp-mcp", host_), config.string());
  EXPECT_EQ(slurp(config),
            "{\n  \"mcpServers\": {\n    \"kesp\": {\n      \"command\": "
            "\"/k/kesp-mcp\",\n      \"args\": []\n    }\n  }\n}\n");
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(claude_desktop_status(host_), (McpClientStatus{true, true, "/k/kesp-mcp", {}}));

  // 0.10 would come back as 0.1 if numbers passed through a double, so it shows that their text is
  // kept.
  const std::string before = R"({"a":{"b":0.10},"mcpServers":{"o":1}})";
  put(config, before);
  ASSERT_TRUE(claude_desktop_register("/k/kesp-mcp", host_));
  // The backup holds the exact bytes from before the edit, not a reformatted copy.
  EXPECT_EQ(slurp(backup), before);
  EXPECT_FALSE(fs::exists(temporary));
  // These 30 characters are the whole rewritten "a" member, up to where "mcpServers" starts.
  EXPECT_EQ(slurp(config).substr(0, 30), "{\n  \"a\": {\n    \"b\": 0.10\n  },\n");
  EXPECT_EQ(claude_desktop_unregister(host_), true);
  EXPECT_EQ(slurp(config),
            "{\n  \"a\": {\n    \"b\": 0.10\n  },\n  \"mcpServers\": {\n    \"o\": 1\n"
            "  }\n}\n");
  const std::string after_remove = slurp(config);
  // A second removal finds no entry, returns false and leaves the text as it is.
  EXPECT_EQ(claude_desktop_unregister(host_), false);
  EXPECT_EQ(slurp(config), after_remove);

  // A configuration kesp cannot edit stays as it is.
  const std::string list = R"({"mcpServers":[]})";
  put(config, list);
  const std::string not_object =
      "'mcpServers' in the Claude Desktop configuration is not an object";
  EXPECT_EQ(claude_desktop_status(host_), (McpClientStatus{true, false, {}, not_object}));
  EXPECT_EQ(claude_desktop_register("/k/m", host_).error(), not_object);
  EXPECT_EQ(claude_desktop_unregister(host_).error(), not_object);
  EXPECT_EQ(slurp(config), list);
  // The byte 0xFF cannot occur in UTF-8, so the file is refused as unreadable before its JSON
  // matters.
  put(config, "\xff{}");
  EXPECT_EQ(claude_desktop_status(host_).error,
            "cannot read " + config.string() + ": the file is not valid UTF-8");

  // A temporary file that cannot be written leaves the configuration unchanged.
  put(config, "{}");
  // A folder in the place of the temporary file makes opening it for writing fail with EISDIR,
  // number 21.
  fs::create_directories(temporary / "x");
  EXPECT_EQ(claude_desktop_register("/k/m", host_).error(),
            "cannot write " + temporary.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(slurp(config), "{}");
  // The obstacle is cleared so that the next error can come only from the configuration path,
  // which becomes a folder itself. Opening a folder for reading succeeds on POSIX; read_file then
  // refuses it by its type.
  fs::remove_all(temporary);
  fs::remove(config);
  fs::create_directories(config);
  EXPECT_EQ(claude_desktop_register("/k/m", host_).error(),
            "cannot read " + config.string() + ": Is a directory (os error 21)");
}

TEST_F(McpSetupHost, DesktopEditsTheFileALinkPointsToAndKeepsTheLink) {
  env_.vars["APPDATA"] = dir_.string();
  const fs::path folder = dir_ / "Claude";
  const fs::path config = folder / "claude_desktop_config.json";
  const fs::path real = dir_ / "dotfiles" / "claude_desktop_config.json";
  put(real, R"({"mcpServers":{"o":1}})");
  fs::create_directories(folder);
  // The relative target is resolved from the folder that holds the link, so it leads to
  // dir_/dotfiles.
  fs::create_symlink(fs::path("..") / "dotfiles" / "claude_desktop_config.json", config);

  ASSERT_TRUE(claude_desktop_register("/k/kesp-mcp", host_));
  // Renaming a new file over the link itself would have turned it into a regular file, so the
  // target path must be resolved before the edit.
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_NE(slurp(real).find("/k/kesp-mcp"), std::string::npos);
  // The backup belongs beside the real file, and none may appear beside the link.
  EXPECT_EQ(slurp(dir_ / "dotfiles" / "claude_desktop_config.json.bak"),
            R"({"mcpServers":{"o":1}})");
  EXPECT_FALSE(fs::exists(folder / "claude_desktop_config.json.bak"));
  EXPECT_EQ(claude_desktop_status(host_), (McpClientStatus{true, true, "/k/kesp-mcp", {}}));
  EXPECT_EQ(claude_desktop_unregister(host_), true);
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(slurp(real).find("/k/kesp-mcp"), std::string::npos);
}

// In a child: with a file-size limit, write() fails part-way just as it does on a full disk.
template <class F>
int with_file_limit(rlim_t bytes, F body) {
  // The limit is set in a child because lowering the hard limit cannot be undone without
  // privileges. SIGXFSZ is ignored there, since it would otherwise kill the child before write()
  // could return EFBIG. The child leaves through _exit, so it does not run the exit handlers or
  // flush the buffers copied from the test process.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      bytes, bytes
    };
    // Exit code 2 means that the limit could not be set, so it must stay distinct from the codes
    // the body returns.
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 100 stands for a child that did not exit normally, for example one ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(McpSetupHost, DesktopOnAFullDiskLeavesNoPartOfABackup) {
  env_.vars["APPDATA"] = dir_.string();
  const fs::path folder = dir_ / "Claude";
  const fs::path config = folder / "claude_desktop_config.json";
  const fs::path backup = folder / "claude_desktop_config.json.bak";
  // 412 bytes in all, well over the limit of 100 used below, so copying it to the backup fails
  // part-way.
  const std::string before = "{\"keep\": \"" + std::string(400, 'k') + "\"}";
  put(config, before);
  // Without a backup before, and with one, which stays as it was.
  for (const bool had_backup : {false, true}) {
    SCOPED_TRACE(had_backup);
    if (had_backup) put(backup, "old backup");
    // An expectation that fails in the child would not reach the parent's results, so the outcome
    // travels as an exit code: 0 for the expected error, 3 for an unexpected success, 4 for
    // another error. The files are shared, so the parent can check them afterwards.
    const int rc = with_file_limit(100, [&] {
      auto r = claude_desktop_register("/k/kesp-mcp", host_);
      if (r) return 3;
      return r.error() == "cannot write " + backup.string() + ": File too large (os error 27)" ? 0
                                                                                               : 4;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(config), before);
    if (had_backup) {
      // Opening the old backup with truncation would already have lost this text.
      EXPECT_EQ(slurp(backup), "old backup");
    } else {
      EXPECT_FALSE(fs::exists(backup));
    }
    // The whole folder is listed so that a leftover under any name is noticed. Directory order is
    // unspecified, hence the sort; the wanted names are already in sorted order.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {"claude_desktop_config.json"};
    if (had_backup) want.emplace_back("claude_desktop_config.json.bak");
    EXPECT_EQ(left, want);
  }
}

}  // namespace
}  // namespace kesp::windows::mcp_setup
