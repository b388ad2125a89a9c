// "Open file location": Explorer opens the folder of a program with the file selected, or the
// nearest folder that still exists. The argument and the folder walk are here; starting Explorer
// (here a URL opener for the folder) goes through a launcher.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::ui::shell {

struct ShellError {
  enum class Kind : std::uint8_t {
    Refused,   // the path is not a plain local path
    NotFound,  // neither the path nor a folder of it exists
    Start,     // the launcher could not start (the system's text)
  };
  Kind kind = Kind::Start;
  std::string message;
};

inline constexpr std::string_view kNotLocal = "not a local path";

// What to open: the path given, the folder that opens (the path's own folder when it is
// selected) and Explorer's argument for it.
struct Location {
  std::string path;
  std::string folder;
  bool select = false;   // the path exists and is selected in `folder`
  std::string argument;  // `/select,"PATH"` or `"FOLDER"`, appended to Explorer's command line
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the viewer without waiting for it; the error is the system's text.
  [[nodiscard]] virtual std::expected<void, std::string> open(const Location& location) = 0;
};

// Explorer by its full path on Windows; here the desktop's URL opener on the folder.
[[nodiscard]] Launcher& system_launcher();

// Whether a path exists (its file-system information can be read): drive paths through
// KESP_DRIVES here.
using ExistsProbe = std::function<bool(std::string_view)>;
[[nodiscard]] bool path_exists(std::string_view path);

// The next folder up, separators at its end dropped (a drive's root keeps its own); none at the
// root.
[[nodiscard]] std::optional<std::string> parent_folder(std::string_view path);

// The location for `path`: refused ("not a local path") when it holds a double quote or a
// control character or is no local drive path; "neither {} nor any of its folders exists" when
// nothing of it is there.
[[nodiscard]] std::expected<Location, ShellError> find_location(std::string_view path,
                                                                const ExistsProbe& exists);

[[nodiscard]] std::expected<void, ShellError> open_file_location(std::string_view path,
                                                                 Launcher& launcher,
                                                                 const ExistsProbe& exists);
// With the system's launcher and probe.
[[nodiscard]] std::expected<void, ShellError> open_file_location(std::string_view path);

// "file://" and a local path, percent-encoded but for unreserved characters and "/": what the
// stand-in's URL opener is given.
[[nodiscard]] std::string file_url(std::string_view local_path);

}  // namespace kesp::ui::shell
