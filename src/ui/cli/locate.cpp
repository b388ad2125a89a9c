/*
 * Finds the command-line program by swapping the file name in kesp-ui's own path, and checks it
 * again before a run. locate keeps its first result, even an empty one, while program_for_run
 * looks on disk at each call.
 */
#include "ui/cli/locate.hpp"

#include <mutex>

#include "core/text/format.hpp"

namespace kesp::ui::cli {

std::optional<std::string> locate_beside(std::string_view own_path) {
#if defined(_WIN32)
  const std::size_t cut = own_path.find_last_of("\\/");
#else
  const std::size_t cut = own_path.find_last_of('/');
#endif
  if (cut == std::string_view::npos) return std::nullopt;
  // The separator stays: "/opt/kesp-ui" has cut 4, which leaves "/opt/" to take the file name.
  std::string path(own_path.substr(0, cut + 1));
  path += program_file_name();
  if (followed_kind(path) != EntryKind::File) return std::nullopt;
  return path;
}

const std::optional<std::string>& locate() {
  static std::once_flag once;
  static std::optional<std::string> found;
  std::call_once(once, [] {
    if (auto own = own_program_path()) found = locate_beside(*own);
  });
  return found;
}

std::expected<std::string, std::string> program_for_run(std::string_view program) {
  const auto own = own_program_path();
  if (!own) return std::unexpected(std::string("the folder of kesp-ui cannot be found"));
  const auto beside = locate_beside(*own);
  if (!beside || *beside != program) {
    return std::unexpected(
        core::text::format("it is not the {} beside kesp-ui", program_file_name()));
  }
  // locate_beside accepts a link that leads to a file, so the entry itself is tested here too.
  if (!is_plain_file(program)) {
    return std::unexpected(std::string("it is not a regular file (a link or reparse point)"));
  }
  return *beside;
}

}  // namespace kesp::ui::cli
