/*
 * Finds the user's two Claude clients and reads, adds or removes the kesp entry in each. For
 * Claude Code the path runs from find_claude over PATH to run_claude, whose exit code decides the
 * outcome. For Claude Desktop it runs from the configuration path through read_config and a change
 * made on the text to write_config, so a configuration that cannot be read or parsed is not
 * written. Failures come back as text, and the file system queries take an error_code, which lets
 * a missing folder count as a plain no.
 */
#include "windows/mcp_setup/mcp_setup.hpp"

#include <system_error>
#include <utility>

#include "core/os/error.hpp"
#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "windows/mcp_setup/system.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::windows::mcp_setup {

namespace fs = std::filesystem;
using core::text::format;

namespace {

constexpr std::string_view kNotOnPath = "the program 'claude' (Claude Code) is not on PATH";
const std::vector<std::string> kGetArgs = {"mcp", "get", std::string(kServerName)};
// The scope matches the one claude_code_register adds with, so a removal reaches the entry that a
// registration made.
const std::vector<std::string> kRemoveArgs = {"mcp", "remove", "--scope", "user",
                                              std::string(kServerName)};

// Going through char8_t makes the path read the bytes as UTF-8; a plain char string would be read
// in the code page on Windows.
fs::path fs_path(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// A POSIX path may hold any bytes, so the text is made valid UTF-8 before it goes into messages
// and JSON.
std::string path_text(const fs::path& p) {
  const std::u8string u8 = p.u8string();
  return core::text::to_valid_utf8(
      std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

// A variable's value when it is set and valid UTF-8 (anything else names no usable folder).
std::optional<std::string> variable(const Host& host, std::string_view name) {
  auto v = host.env->lookup(name);
  if (!v || !core::text::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::string decoded(const std::string& bytes) {
  return std::string(core::text::trim(core::text::to_valid_utf8(bytes)));
}

std::string io_text(std::int64_t code) { return core::os::os_error_text(code); }

// The configuration file's sibling with "json" replaced by `extension`.
fs::path sibling(const fs::path& config, std::string_view extension) {
  // replace_extension swaps only the last extension: with ".json.bak", claude_desktop_config.json
  // becomes claude_desktop_config.json.bak. The result stays in the same folder, so a later rename
  // does not cross volumes.
  fs::path p = config;
  p.replace_extension(fs_path(extension));
  return p;
}

}  // namespace

std::string sys::timed_out_text(std::chrono::milliseconds limit) {
  return process::timed_out_text("claude", limit);
}

std::expected<sys::ProgramRun, std::string> sys::run_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::optional<std::string>& working_dir, std::chrono::milliseconds limit) {
  return process::run_program(program, args, {working_dir, limit, "claude"});
}

// ---- The server program ------------------------------------------------------------------------

std::string server_path_beside(std::string_view program_path) {
  // On Windows \\?\C:\kesp\kesp.exe gives C:\kesp\kesp-mcp.exe: the program's name is dropped, the
  // server's joined on, and the prefix removed last.
  const fs::path server = fs_path(program_path).parent_path() / fs_path(kServerFileName);
  return core::path::strip_verbatim_prefix(path_text(server));
}

std::optional<std::string> mcp_server_path() {
  auto exe = misc::current_exe_path();
  if (!exe) return std::nullopt;
  return server_path_beside(*exe);
}

bool is_regular_file(std::string_view path) {
  std::error_code ec;
  return fs::is_regular_file(fs_path(path), ec);
}

// ---- Claude Code -------------------------------------------------------------------------------

std::vector<std::string> split_path_list(std::string_view value, char separator) {
  std::vector<std::string> folders;
  std::string current;
  bool quoted = false;
  // With ':' as separator a double quote is an ordinary character of a folder name.
  const bool quotes = separator == ';';
  for (char c : value) {
    // With ';' the value C:\a;"C:\b;c"; gives C:\a, then C:\b;c, then an empty entry. After a
    // quote that is not closed, the rest of the value is one folder.
    if (quotes && c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      folders.push_back(std::move(current));
      // A moved-from string has no certain content, so it is cleared before the next folder is
      // collected.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  // The last folder has no separator after it. An empty value therefore gives one empty entry,
  // which find_claude skips.
  folders.push_back(std::move(current));
  return folders;
}

const std::vector<std::string_view>& claude_names() {
#if defined(_WIN32)
  // The order decides only within one folder; an earlier PATH folder with claude.cmd wins over a
  // later one with claude.exe.
  static const std::vector<std::string_view> names = {"claude.exe", "claude.cmd", "claude.bat"};
#else
  static const std::vector<std::string_view> names = {"claude"};
#endif
  return names;
}

std::optional<std::string> find_claude(const Host& host) {
  auto value = variable(host, "PATH");
  if (!value) return std::nullopt;
  for (const auto& folder : split_path_list(*value, kPathListSeparator)) {
    // An empty or relative entry means the current folder, which an attacker may choose.
    const fs::path dir = fs_path(folder);
    // On Windows an absolute path needs both a drive or share and a root, so \tools and C:tools
    // are skipped as well.
    if (folder.empty() || !dir.is_absolute()) continue;
    for (std::string_view name : claude_names()) {
      const fs::path candidate = dir / fs_path(name);
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec)) return path_text(candidate);
    }
  }
  return std::nullopt;
}

// An error means that the run itself failed, as when it could not start. A claude that ends with
// another exit code than 0 is a normal result with success false, and the caller decides what that
// means.
std::expected<ClaudeRun, std::string> run_claude(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const Host& host) {
  const auto home = variable(host, "USERPROFILE");
  // claude runs in the user's folder; a missing one would be blamed on claude itself.
  if (home && !home->empty()) {
    std::error_code ec;
    if (!fs::is_directory(fs_path(*home), ec))
      return std::unexpected(
          format("cannot run {}: the folder {} (USERPROFILE) does not exist", program, *home));
  }
  auto run = sys::run_program(program, args, home, host.claude_time_limit);
  if (!run) return std::unexpected(std::move(run.error()));
  ClaudeRun result{decoded(run->out), run->success};
  const std::string err = decoded(run->err);
  if (!err.empty()) {
    // The line feed goes only between two non-empty texts: "ok" and "warn" give "ok\nwarn", while
    // "warn" alone stays as it is.
    if (!result.output.empty()) result.output.push_back('\n');
    result.output += err;
  }
  return result;
}

McpClientStatus claude_code_status(const Host& host) {
  auto claude = find_claude(host);
  if (!claude) return {};
  auto run = run_claude(*claude, kGetArgs, host);
  // Built after the run, because the path that run_claude needs is moved into detail here. The
  // client counts as available even when the run fails.
  McpClientStatus s{true, false, std::move(claude), std::nullopt};
  if (!run) {
    s.error = std::move(run.error());
  } else {
    // A failing "mcp get" is read as not registered and not as an error, so its output is dropped.
    s.registered = run->success;
  }
  return s;
}

std::expected<std::string, std::string> claude_code_unregister(const Host& host) {
  auto claude = find_claude(host);
  if (!claude) return std::unexpected(std::string(kNotOnPath));
  auto run = run_claude(*claude, kRemoveArgs, host);
  if (!run) return std::unexpected(std::move(run.error()));
  // The output of claude is the only explanation of the failure, so it goes into the error.
  if (!run->success) return std::unexpected(format("claude mcp remove failed: {}", run->output));
  return std::move(run->output);
}

// Runs claude up to three times: get, remove, add. Each run has the full time limit, so with the
// default of 60 seconds the caller may be blocked for about 180.
std::expected<std::string, std::string> claude_code_register(const std::string& server_path,
                                                             const Host& host) {
  auto claude = find_claude(host);
  if (!claude) return std::unexpected(std::string(kNotOnPath));
  // The remove run's outcome does not stop the registration; it only tells, with the get run
  // before it, whether a working registration is gone should the add fail.
  auto before = run_claude(*claude, kGetArgs, host);
  auto removed = run_claude(*claude, kRemoveArgs, host);
  // Both runs must have succeeded: without the first there was no known registration to lose,
  // without the second it is not known to be gone.
  const bool lost = before && before->success && removed && removed->success;
  const std::string_view lost_note = lost ? "; the earlier registration was removed" : "";
  // The "--" ends the options of claude, so the server path after it is taken as the command to
  // register.
  std::vector<std::string> add = {"mcp", "add",      "--scope", "user", std::string(kServerName),
                                  "--",  server_path};
  auto run = run_claude(*claude, add, host);
  if (!run) return std::unexpected(format("{}{}", run.error(), lost_note));
  if (!run->success)
    return std::unexpected(format("claude mcp add failed: {}{}", run->output, lost_note));
  return std::move(run->output);
}

// ---- Claude Desktop ----------------------------------------------------------------------------

std::optional<std::string> claude_desktop_config_path(const Host& host) {
  // The folders under Packages come first and APPDATA is the fallback. Only the Claude folder has
  // to exist; the configuration file itself may be missing and is then created by the first
  // registration.
  if (auto local = variable(host, "LOCALAPPDATA")) {
    const fs::path packages = fs_path(*local) / "Packages";
    std::error_code ec;
    fs::directory_iterator it(packages, fs::directory_options::skip_permission_denied, ec);
    // A missing Packages folder or an error while stepping sets ec, which ends the loop and leads
    // on to APPDATA.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = path_text(it->path().filename());
      // Windows folder names ignore case, so the copy is lowered for the test: Claude_abc matches,
      // ClaudeX does not. The path returned keeps the real spelling.
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (!name.starts_with("claude_")) continue;
      const fs::path folder = it->path() / "LocalCache" / "Roaming" / "Claude";
      if (is_dir(folder)) return path_text(folder / fs_path(kConfigFileName));
    }
  }
  if (auto roaming = variable(host, "APPDATA")) {
    const fs::path folder = fs_path(*roaming) / "Claude";
    if (is_dir(folder)) return path_text(folder / fs_path(kConfigFileName));
  }
  return std::nullopt;
}

std::expected<std::string, std::string> read_config(const std::string& path) {
  auto bytes = sys::read_file(fs_path(path));
  if (!bytes) return std::unexpected(format("cannot read {}: {}", path, io_text(bytes.error())));
  if (!*bytes) return std::string();
  // Refused instead of repaired, because the text is written back later and a repair would change
  // the user's own values.
  if (!core::text::is_valid_utf8(**bytes))
    return std::unexpected(format("cannot read {}: the file is not valid UTF-8", path));
  return std::move(**bytes);
}

// The file a configuration path names: a symbolic link is followed (a chain of them too, each
// relative to its own folder), so the edit goes to the file it points to and the link stays.
fs::path followed(fs::path p) {
  // The bound ends a cycle of links, where the path reached by then is returned. is_symlink looks
  // at the link itself, so a link whose target does not exist yet is followed too.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(p, ec)) break;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    // A link /a/x.json that holds ../b/y.json gives /a/../b/y.json; taken alone, the target would
    // be resolved against the current folder.
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

// The order protects the configuration: backup first, then the new text in a temporary file, then
// the rename. Until that rename the configuration is untouched, so a failure before it leaves the
// old content in place.
std::expected<void, std::string> write_config(const std::string& path, std::string_view text) {
  const fs::path config = followed(fs_path(path));
  const fs::path backup = sibling(config, ".json.bak");
  const fs::path temporary = sibling(config, ".json.kesp-tmp");
  // The backup is written whole beside it and then renamed into place, so it is either the
  // configuration as it was or the backup of before; never a part of a file.
  auto current = sys::read_file(config);
  if (!current)
    return std::unexpected(
        format("cannot read {}: {}", path_text(config), io_text(current.error())));
  // A configuration that does not exist yet has nothing to back up, and a backup from before stays
  // as it is.
  if (*current) {
    const fs::path backup_temporary = sibling(config, ".json.bak.kesp-tmp");
    auto written = sys::write_flushed(backup_temporary, **current);
    // The same variable takes both results, so a failed write and a failed rename share one
    // cleanup and one message.
    if (written) written = sys::replace(backup_temporary, backup);
    if (!written) {
      sys::remove_quietly(backup_temporary);
      return std::unexpected(
          format("cannot write {}: {}", path_text(backup), io_text(written.error())));
    }
  }
  if (auto written = sys::write_flushed(temporary, text); !written) {
    sys::remove_quietly(temporary);
    return std::unexpected(
        format("cannot write {}: {}", path_text(temporary), io_text(written.error())));
  }
  if (auto replaced = sys::replace(temporary, config); !replaced) {
    sys::remove_quietly(temporary);
    return std::unexpected(format("cannot replace {}: {}", path, io_text(replaced.error())));
  }
  return {};
}

McpClientStatus claude_desktop_status(const Host& host) {
  auto path = claude_desktop_config_path(host);
  if (!path) return {};
  McpClientStatus s{true, false, std::nullopt, std::nullopt};
  auto text = read_config(*path);
  if (!text) {
    s.error = std::move(text.error());
    return s;
  }
  auto entry = read_server_entry(*text);
  if (!entry) {
    s.error = std::move(entry.error().message);
  } else if (*entry) {
    // An entry counts as registered even when its command is empty; whether the program it names
    // exists is not checked.
    s.registered = true;
    s.detail = std::move(**entry);
  }
  return s;
}

std::expected<std::string, std::string> claude_desktop_register(const std::string& server_path,
                                                                const Host& host) {
  auto path = claude_desktop_config_path(host);
  if (!path) return std::unexpected(std::string("Claude Desktop is not installed for this user"));
  auto text = read_config(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  // JSON text has to be UTF-8, so the path is made valid before it becomes the command.
  auto changed = set_server_entry(*text, core::text::to_valid_utf8(server_path));
  if (!changed) return std::unexpected(std::move(changed.error().message));
  if (auto written = write_config(*path, *changed); !written)
    return std::unexpected(std::move(written.error()));
  return std::move(*path);
}

std::expected<bool, std::string> claude_desktop_unregister(const Host& host) {
  auto path = claude_desktop_config_path(host);
  // No Claude Desktop means nothing to remove, which is a normal false here, while
  // claude_desktop_register reports it as an error.
  if (!path) return false;
  auto text = read_config(*path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto changed = remove_server_entry(*text);
  if (!changed) return std::unexpected(std::move(changed.error().message));
  // Without a change nothing is written, so the backup of an earlier edit is not replaced by a
  // copy of the same file.
  if (!*changed) return false;
  if (auto written = write_config(*path, **changed); !written)
    return std::unexpected(std::move(written.error()));
  return true;
}

}  // namespace kesp::windows::mcp_setup
