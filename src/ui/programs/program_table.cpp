/*
 * Turns a path into its table key, and does the blocking read: the details first, then the icon.
 */
#include "ui/programs/program_table.hpp"

#include "core/text/unicode.hpp"

namespace kesp::ui::programs {

std::string program_key(std::string_view path) { return core::text::to_lower(path); }

ProgramRead read_program(std::string_view path) {
  return ProgramRead{windows::details::read_program_details(path),
                     details::program_icon(path, details::kStoreIconSize)};
}

}  // namespace kesp::ui::programs
