// Here "Explorer" is the desktop's URL opener (xdg-open) on the folder's file:// address; it
// cannot select a file, so the file's folder opens.
#include <sys/stat.h>

#include "core/os/drives.hpp"
#include "ui/shell/shell.hpp"
#include "windows/details/details.hpp"
#include "windows/process/run.hpp"

namespace kesp::ui::shell {

namespace {

// The local path a drive path or a native path names here.
std::optional<std::string> local_path(std::string_view path) {
  using windows::details::PathForm;
  switch (windows::details::path_form(path)) {
    case PathForm::Native:
      return std::string(path);
    case PathForm::Drive:
    case PathForm::VerbatimDrive: {
      auto root = core::os::drives::root();
      if (!root) return std::nullopt;
      return core::os::drives::to_local(path, *root);
    }
    default:
      return std::nullopt;
  }
}

class UrlOpener final : public Launcher {
 public:
  std::expected<void, std::string> open(const Location& location) override {
    auto local = local_path(location.folder);
    if (!local) return std::unexpected(std::string("the folder has no local path here"));
    return windows::process::start_program("xdg-open", {file_url(*local)});
  }
};

}  // namespace

bool path_exists(std::string_view path) {
  auto local = local_path(path);
  struct stat st {};
  return local && ::stat(local->c_str(), &st) == 0;
}

Launcher& system_launcher() {
  static UrlOpener opener;
  return opener;
}

}  // namespace kesp::ui::shell
