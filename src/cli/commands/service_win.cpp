#include <array>
#include <fstream>

#include "cli/commands/service.hpp"

namespace kesp::cli::commands::service {

std::optional<std::string> not_a_program(const std::filesystem::path& resolved) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(resolved, ec)) return std::string("not a program file");
  // Every image the service manager can start begins with the DOS header's "MZ".
  std::array<char, 2> head{};
  std::ifstream in(resolved, std::ios::binary);
  if (!in.read(head.data(), head.size()) || head[0] != 'M' || head[1] != 'Z')
    return std::string("not an executable program (no Windows program image)");
  return std::nullopt;
}

}  // namespace kesp::cli::commands::service
