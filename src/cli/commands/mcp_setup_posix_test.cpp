#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/commands/misc.hpp"
#include "cli/output.hpp"

namespace kesp::cli::commands::misc {
namespace {

namespace fs = std::filesystem;
namespace ms = windows::mcp_setup;

// A name missing from the map reads as unset, so lookups made through this object do not see the
// variables of the machine running the test. The transparent std::less<> lets find() take the
// string_view without building a string.
class FakeEnvironment final : public core::path::Environment {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> lookup(std::string_view name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

class McpSetupCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the final name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/kesp-cli-mcp-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    server_ = (dir_ / "kesp-mcp").string();
    // An empty file is enough here: registering only asks whether the path is a regular file.
    std::ofstream(server_) << "";
    host_.env = &env_;
    output::redirect(&out_, &err_);
  }
  void TearDown() override {
    // The streams are members of the fixture, so output has to stop pointing at them before they
    // are destroyed.
    output::restore_streams();
    fs::remove_all(dir_);
  }

  // Clears out_ first, so each expectation sees the text of the latest run only. A missing server
  // argument falls back to server_, not to "no path".
  CliStatus run(const std::string& client, bool remove, bool json_mode = false,
                const std::optional<std::string>& server = std::nullopt) {
    out_.str("");
    CliContext ctx;
    ctx.json = json_mode;
    return mcp_setup_with(ctx, McpCommand::Setup{client, remove}, server ? server : server_, host_);
  }
  // Puts an executable script in place of claude and makes its directory the whole PATH. Calling
  // it again truncates the old script, which is how a test changes the program's behaviour
  // halfway.
  void claude(const std::string& body) {
    const fs::path p = dir_ / "bin" / "claude";
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    env_.vars["PATH"] = p.parent_path().string();
  }

  fs::path dir_;
  std::string server_;
  FakeEnvironment env_;
  ms::Host host_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(McpSetupCommand, StatusLinesAndJson) {
  ASSERT_TRUE(run("status", true));  // --remove changes nothing for status
  EXPECT_EQ(out_.str(), "kesp-mcp:       " + server_ +
                            "\nClaude Code:    not installed\nClaude Desktop: not installed\n");
  claude("exit 0");
  env_.vars["APPDATA"] = dir_.string();
  fs::create_directories(dir_ / "Claude");
  // Valid JSON of the wrong shape: the number 7 where an object belongs must give "unknown" with
  // the reason, not "not registered".
  std::ofstream(dir_ / "Claude" / "claude_desktop_config.json") << R"({"mcpServers":7})";
  ASSERT_TRUE(run("status", false));
  EXPECT_EQ(out_.str(), "kesp-mcp:       " + server_ +
                            "\nClaude Code:    registered\nClaude Desktop: unknown ('mcpServers' "
                            "in the Claude Desktop configuration is not an object)\n");
  // JSON keeps the separate fields, so the state that plain text shows as "unknown" appears as
  // available true, registered false and an error.
  ASSERT_TRUE(run("status", false, true));
  EXPECT_EQ(out_.str(), "{\n  \"kesp_mcp\": \"" + server_ +
                            "\",\n  \"claude_code\": {\n    \"available\": true,\n    "
                            "\"registered\": true,\n    \"detail\": \"" +
                            (dir_ / "bin" / "claude").string() +
                            "\"\n  },\n  \"claude_desktop\": {\n    \"available\": true,\n    "
                            "\"registered\": false,\n    \"error\": \"'mcpServers' in the Claude "
                            "Desktop configuration is not an object\"\n  }\n}\n");
  // A non-zero exit of the script reads as "not registered", and so does an empty configuration
  // file; neither is reported as an error.
  claude("exit 4");
  std::ofstream(dir_ / "Claude" / "claude_desktop_config.json") << "";
  ASSERT_TRUE(run("status", false));
  EXPECT_EQ(out_.str(), "kesp-mcp:       " + server_ +
                            "\nClaude Code:    not registered\nClaude Desktop: not registered\n");
}

TEST_F(McpSetupCommand, LocalErrorsAndOutputs) {
  struct Case {
    std::string client;
    bool remove;
    std::string error;
  };
  // Removing from Claude Desktop is left out of this table because it succeeds even when the
  // client is absent, as the step after the loop shows.
  const std::vector<Case> not_there = {
      {"claude-code", false, "the program 'claude' (Claude Code) is not on PATH"},
      {"claude-code", true, "the program 'claude' (Claude Code) is not on PATH"},
      {"claude-desktop", false, "Claude Desktop is not installed for this user"},
  };
  for (const auto& c : not_there) {
    auto st = run(c.client, c.remove);
    ASSERT_FALSE(st) << c.client;
    EXPECT_EQ(st.error().message(), c.error);
    EXPECT_EQ(st.error().exit_code(), 1);
    EXPECT_EQ(st.error().code_text(), "E_INTERNAL");
    EXPECT_EQ(out_.str(), "");
  }
  ASSERT_TRUE(run("claude-desktop", true));
  EXPECT_EQ(out_.str(), "kesp was not registered in Claude Desktop\n");

  // Without a server path nothing runs; registering needs the file itself, the status does not.
  for (const auto& [client, remove, server] :
       {std::tuple{"status", false, std::string()}, std::tuple{"claude-code", false, server_ + "x"},
        std::tuple{"claude-desktop", false, dir_.string()}}) {
    // run() would replace nullopt with server_, so the case without a path has to call
    // mcp_setup_with() directly.
    auto st = server.empty()
                  ? mcp_setup_with({}, McpCommand::Setup{client, remove}, std::nullopt, host_)
                  : run(client, remove, false, server);
    ASSERT_FALSE(st) << client;
    EXPECT_EQ(st.error().message(), "cannot locate kesp-mcp.exe");
  }
  ASSERT_TRUE(run("status", false, false, server_ + "x"));

  // The script echoes its arguments, so the expected text pins down the exact command line passed
  // to claude.
  claude("echo \"added $*\"");
  ASSERT_TRUE(run("claude-code", false));
  EXPECT_EQ(out_.str(), "added mcp add --scope user kesp -- " + server_ + "\n");
  ASSERT_TRUE(run("claude-code", true, true));
  EXPECT_EQ(out_.str(), "{\n  \"output\": \"added mcp remove --scope user kesp\"\n}\n");

  env_.vars["APPDATA"] = dir_.string();
  fs::create_directories(dir_ / "Claude");
  const std::string file = (dir_ / "Claude" / "claude_desktop_config.json").string();
  ASSERT_TRUE(run("claude-desktop", false));
  EXPECT_EQ(out_.str(), "added kesp to " + file + "; restart Claude Desktop to use it\n");
  ASSERT_TRUE(run("claude-desktop", false, true));
  EXPECT_EQ(out_.str(), "{\n  \"file\": \"" + file + "\"\n}\n");
  // The first removal finds the entry and the second does not; both succeed and differ only in the
  // "removed" value.
  ASSERT_TRUE(run("claude-desktop", true, true));
  EXPECT_EQ(out_.str(), "{\n  \"removed\": true\n}\n");
  ASSERT_TRUE(run("claude-desktop", true, true));
  EXPECT_EQ(out_.str(), "{\n  \"removed\": false\n}\n");
}

}  // namespace
}  // namespace kesp::cli::commands::misc
