/*
 * Makes the typed path absolute, reads the program's details in this process and prints them as
 * JSON or as padded lines. Paths are resolved purely as text: the root is split off, the remaining
 * segments are resolved, and both are joined again. Windows forms and forms relative to a folder
 * take separate routes. The command itself uses the absolute_path overload without a folder, which
 * is defined per platform.
 */
#include "cli/commands/program.hpp"

#include <vector>

#include "cli/output.hpp"
#include "core/os/drives.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::program {

namespace details = windows::details;

namespace {

// Adds a separator after the root only if it lacks one: "/" and "opt" give "/opt", while
// "\\server\share" gets one inserted. A trailing separator needs at least one part, so "/" stays
// "/".
std::string joined(std::string root, const std::vector<std::string_view>& parts, char sep,
                   bool trailing) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || (!root.empty() && root.back() != sep)) root.push_back(sep);
    root.append(parts[i]);
  }
  if (trailing && !parts.empty()) root.push_back(sep);
  return root;
}

}  // namespace

std::string windows_full_path(std::string_view path) {
  if (path.starts_with("\\\\?\\")) return std::string(path);
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  const bool trailing = p.size() > 1 && p.back() == '\\';
  std::string root;
  std::string_view rest;
  // For "C:/Tools/./old/../x.exe" the root is "C:\" and the rest "\Tools\.\old\..\x.exe", which
  // gives "C:\Tools\x.exe".
  if (p.size() >= 2 && p[1] == ':') {
    root = p.substr(0, 2) + "\\";
    rest = std::string_view(p).substr(2);
  } else if (p.starts_with("\\\\.\\")) {
    // Tested before the share form, which would otherwise take "." for a server name.
    root = "\\\\.\\";
    rest = std::string_view(p).substr(4);
  } else if (p.starts_with("\\\\")) {
    // The server and share are the root that ".." never leaves.
    const std::size_t server_end = p.find('\\', 2);
    const std::size_t share_end =
        server_end == std::string::npos ? std::string::npos : p.find('\\', server_end + 1);
    // Nothing follows the share, or there is none, so there is nothing to resolve; only the
    // slashes have changed.
    if (share_end == std::string::npos) return p;
    root = p.substr(0, share_end);
    rest = std::string_view(p).substr(share_end);
  } else {
    return p;
  }
  return joined(root, core::os::drives::resolved_segments(rest, '\\'), '\\', trailing);
}

std::expected<std::string, std::string> absolute_path(std::string_view path, std::string_view cwd) {
  if (path.empty()) return std::unexpected(std::string(kEmptyPath));
  switch (details::path_form(path)) {
    case details::PathForm::Relative:
    case details::PathForm::Native:
      break;
    default:
      return windows_full_path(path);
  }
  std::string full =
      path.starts_with('/') ? std::string(path) : std::string(cwd) + "/" + std::string(path);
  const bool trailing = full.size() > 1 && full.back() == '/';
  return joined("/", core::os::drives::resolved_segments(full, '/'), '/', trailing);
}

std::string text_lines(const details::ProgramDetails& d) {
  std::string out;
  for (const auto& [label, value] : details::to_text(d)) {
    out += label;
    // The sizes are unsigned, so without this test a label longer than the width would wrap to a
    // huge count.
    if (label.size() < kLabelWidth) out.append(kLabelWidth - label.size(), ' ');
    out += output::safe(value);
    out += '\n';
  }
  return out;
}

CliStatus program(const CliContext& ctx, const Program& args) {
  auto full = absolute_path(args.path);
  if (!full) {
    return std::unexpected(CliError::usage(
        core::text::format("invalid path '{}': {}", output::safe(args.path), full.error())));
  }
  const details::SharedDetails d = details::read_program_details(*full);
  if (ctx.json) {
    output::print_json(true, d->to_value());
  } else {
    output::out() << text_lines(*d);
  }
  return {};
}

CliStatus run(const CliContext& ctx, const args::Matches& matches) {
  auto args = Program::from_matches(matches);
  if (!args) return std::unexpected(CliError::usage(std::move(args.error().message)));
  return program(ctx, *args);
}

}  // namespace kesp::cli::commands::program
