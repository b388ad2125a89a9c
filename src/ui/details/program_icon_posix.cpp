// No shell gives icons here: views draw their empty box.
#include "ui/details/program_icon.hpp"

namespace kesp::ui::details {

std::optional<FileIcon> program_icon(std::string_view path, std::int32_t size) {
  (void)path;
  (void)size;
  return std::nullopt;
}

}  // namespace kesp::ui::details
