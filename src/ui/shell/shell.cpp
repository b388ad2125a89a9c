/*
 * Turns a program's path into what Explorer is to open, and starts it through a Launcher.
 * find_location refuses anything but a plain local path, asks the probe whether the path exists,
 * and otherwise climbs with parent_folder until a folder does. open_file_location then passes the
 * Location on and folds the launcher's error text into a ShellError. file_url stands apart from
 * that path and only encodes bytes.
 */
#include "ui/shell/shell.hpp"

#include <algorithm>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "windows/details/details.hpp"

namespace kesp::ui::shell {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The length of the root of a local path: "X:\" (3), "\\?\X:\" (7), "/" (1); 0 for others.
std::size_t root_length(std::string_view path) {
  using windows::details::PathForm;
  switch (windows::details::path_form(path)) {
    case PathForm::Drive:
      return 3;
    case PathForm::VerbatimDrive:
      return 7;
    case PathForm::Native:
      return 1;
    default:
      return 0;
  }
}

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

ShellError refused() { return {ShellError::Kind::Refused, std::string(kNotLocal)}; }

}  // namespace

std::optional<std::string> parent_folder(std::string_view path) {
  // The clamp keeps the root within the path, so the substr and index below stay in range even if
  // the path were shorter than its root.
  const std::size_t root = std::min(root_length(path), path.size());
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) --end;
  if (end <= root) return std::nullopt;
  // For "C:\x\y.exe" the root is 3 and the cut 4, which gives "C:\x". For "C:\x" the last
  // separator is at 2, inside the root, so the root "C:\" is returned with its separator.
  std::size_t cut = path.substr(0, end).find_last_of("\\/");
  if (cut == std::string_view::npos || cut < root) {
    if (root == 0) return std::nullopt;
    return std::string(path.substr(0, root));
  }
  // Empty parts ("a\\\\b") are no folders of their own.
  while (cut > root && is_separator(path[cut - 1])) --cut;
  return std::string(path.substr(0, std::max(cut, root)));
}

std::expected<Location, ShellError> find_location(std::string_view path,
                                                  const ExistsProbe& exists) {
  // Explorer's argument is taken as it is written: a quote could end the path and start
  // options of its own, and a control character has no place in a file name.
  if (path.find('"') != std::string_view::npos || core::text::has_control(path) ||
      !windows::details::is_local_file_path(path)) {
    return std::unexpected(refused());
  }
  Location location;
  location.path = std::string(path);
  if (exists(path)) {
    location.select = true;
    // A root has no parent, so an existing "C:\" serves as its own folder.
    location.folder = parent_folder(path).value_or(location.path);
    location.argument = core::text::format("/select,\"{}\"", path);
    return location;
  }
  // Each step yields a shorter path and the root yields none, so the walk ends. The nearest
  // existing folder wins.
  for (auto folder = parent_folder(path); folder; folder = parent_folder(*folder)) {
    if (!exists(*folder)) continue;
    // The argument has to be built before the folder is moved from on the next line.
    location.argument = core::text::format("\"{}\"", *folder);
    location.folder = std::move(*folder);
    return location;
  }
  return std::unexpected(
      ShellError{ShellError::Kind::NotFound,
                 core::text::format("neither {} nor any of its folders exists", path)});
}

std::expected<void, ShellError> open_file_location(std::string_view path, Launcher& launcher,
                                                   const ExistsProbe& exists) {
  auto location = find_location(path, exists);
  if (!location) return std::unexpected(std::move(location.error()));
  // A refused or missing path has returned by now, so the launcher only sees locations that passed
  // the probe.
  if (auto started = launcher.open(*location); !started) {
    return std::unexpected(ShellError{ShellError::Kind::Start, std::move(started.error())});
  }
  return {};
}

std::string file_url(std::string_view local_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (char c : local_path) {
    if (unreserved(c)) {
      url += c;
      continue;
    }
    // A plain char may be negative, and its shifted value would then index outside kHex. As
    // unsigned, 0xC3 splits into 12 and 3 and becomes "%C3".
    const auto byte = static_cast<unsigned char>(c);
    url += '%';
    url += kHex[byte >> 4];
    url += kHex[byte & 0x0F];
  }
  return url;
}

std::expected<void, ShellError> open_file_location(std::string_view path) {
  return open_file_location(path, system_launcher(), path_exists);
}

}  // namespace kesp::ui::shell
