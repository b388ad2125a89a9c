/*
 * Holds the parts both platforms share: the rule that picks the data folder and a forwarded
 * elevation check.
 */
#include "windows/misc/misc.hpp"

#include "core/os/elevation.hpp"

namespace kesp::windows::misc {

std::filesystem::path data_dir_from(const std::optional<std::string>& program_data,
                                    const std::filesystem::path& fallback_root) {
  // An empty value counts as unset; joined, it would give the relative path "kesp".
  if (program_data && !program_data->empty()) return std::filesystem::path(*program_data) / "kesp";
  return fallback_root / "kesp";
}

bool is_elevated(std::uint32_t pid) { return core::os::process_elevated(pid); }

}  // namespace kesp::windows::misc
