// Registration of kesp-mcp with the AI clients of the current user: Claude Code through its
// `claude` program, Claude Desktop by editing its claude_desktop_config.json. No service call, no
// administrator rights; every operation blocks its caller (a `claude` run up to its time limit).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/json/value_fwd.hpp"
#include "core/path/environment.hpp"

namespace kesp::windows::mcp_setup {

inline constexpr std::string_view kServerName = "kesp";
#if defined(_WIN32)
inline constexpr std::string_view kServerFileName = "kesp-mcp.exe";
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr std::string_view kServerFileName = "kesp-mcp";
inline constexpr char kPathListSeparator = ':';
#endif
inline constexpr std::string_view kConfigFileName = "claude_desktop_config.json";
inline constexpr std::chrono::milliseconds kClaudeTimeLimit{60'000};

// The registration state of one AI client.
struct McpClientStatus {
  bool available = false;             // `claude` found on PATH / a Claude Desktop folder exists
  bool registered = false;            // kesp is registered with the client
  std::optional<std::string> detail;  // Claude Code: the `claude` found; Desktop: the command
  std::optional<std::string> error;   // why the state cannot be read (registered is then false)
  friend bool operator==(const McpClientStatus&, const McpClientStatus&) = default;
};

// {"available", "registered"[, "detail"][, "error"]}.
[[nodiscard]] core::json::Value to_value(const McpClientStatus& s);

// What the operations take from the system; tests hand in their own environment and time limit.
struct Host {
  const core::path::Environment* env = &core::path::process_environment();
  std::chrono::milliseconds claude_time_limit = kClaudeTimeLimit;
};

// A finished run of `claude`: its output (standard output, then standard error on a line of its
// own, each stripped) and whether it ended with exit code 0.
struct ClaudeRun {
  std::string output;
  bool success = false;
};

// ---- The server program ------------------------------------------------------------------------

// kesp-mcp beside the running program, without a verbatim prefix; not tested for existence.
[[nodiscard]] std::optional<std::string> mcp_server_path();
// The rule behind mcp_server_path for a given program path.
[[nodiscard]] std::string server_path_beside(std::string_view program_path);
// Whether the path names a regular file (links followed).
[[nodiscard]] bool is_regular_file(std::string_view path);

// ---- Claude Code -------------------------------------------------------------------------------

// The folders of a PATH value: split at `separator`, on Windows (';') outside double quotes with
// the quotes removed.
[[nodiscard]] std::vector<std::string> split_path_list(std::string_view value, char separator);
// The program names looked for in each folder, in order.
[[nodiscard]] const std::vector<std::string_view>& claude_names();
// The first regular file claude_names() finds in the absolute folders of PATH; an empty or
// relative entry (the current folder) is skipped.
[[nodiscard]] std::optional<std::string> find_claude(const Host& host = {});

// Runs `program` with `args`: no input, both outputs drained while it runs, the working folder
// USERPROFILE when set; a ".cmd"/".bat" through cmd.exe. Ends it at the host's time limit.
[[nodiscard]] std::expected<ClaudeRun, std::string> run_claude(const std::string& program,
                                                               const std::vector<std::string>& args,
                                                               const Host& host = {});

[[nodiscard]] McpClientStatus claude_code_status(const Host& host = {});
[[nodiscard]] std::expected<std::string, std::string> claude_code_register(
    const std::string& server_path, const Host& host = {});
[[nodiscard]] std::expected<std::string, std::string> claude_code_unregister(const Host& host = {});

// ---- Claude Desktop ----------------------------------------------------------------------------

[[nodiscard]] std::optional<std::string> claude_desktop_config_path(const Host& host = {});
// The file's text; empty when it does not exist.
[[nodiscard]] std::expected<std::string, std::string> read_config(const std::string& path);
// Backup ("json.bak"), a flushed temporary file ("json.kesp-tmp"), then a rename over the file.
[[nodiscard]] std::expected<void, std::string> write_config(const std::string& path,
                                                            std::string_view text);
[[nodiscard]] McpClientStatus claude_desktop_status(const Host& host = {});
// The configuration file's path.
[[nodiscard]] std::expected<std::string, std::string> claude_desktop_register(
    const std::string& server_path, const Host& host = {});
// Whether an entry was removed.
[[nodiscard]] std::expected<bool, std::string> claude_desktop_unregister(const Host& host = {});

// ---- The configuration text (E_INVALID_ARGUMENT, field "config") ------------------------------

// Every member keeps its exact value: numbers as their text, a name given twice refused.
[[nodiscard]] core::Result<core::json::Value> parse_config(std::string_view text);
// The command of the `kesp` entry (empty when it is no object or has no text command).
[[nodiscard]] core::Result<std::optional<std::string>> read_server_entry(std::string_view text);
[[nodiscard]] core::Result<std::string> set_server_entry(std::string_view text,
                                                         std::string_view server_path);
// None when there is nothing to remove.
[[nodiscard]] core::Result<std::optional<std::string>> remove_server_entry(std::string_view text);
// {"command": server_path, "args": []}.
[[nodiscard]] core::json::Value server_entry(std::string_view server_path);
// Two-space indented, with a final line feed.
[[nodiscard]] std::string config_text(const core::json::Value& root);

}  // namespace kesp::windows::mcp_setup
