/*
 * Names the temporary file that write_atomic uses when the caller gives none.
 */
#include "core/store/write_atomic.hpp"

namespace kesp::core::store {

std::filesystem::path temp_path(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension("json.tmp");
  return tmp;
}

}  // namespace kesp::core::store
