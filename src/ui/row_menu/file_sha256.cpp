/*
 * Runs the whole details read for the path and passes on just the hash from it.
 */
#include "ui/row_menu/file_sha256.hpp"

#include "windows/details/details.hpp"

namespace kesp::ui::row_menu {

std::optional<std::string> file_sha256(std::string_view path) {
  const auto details = windows::details::read_program_details(path);
  if (!details) return std::nullopt;
  return details->sha256;
}

}  // namespace kesp::ui::row_menu
