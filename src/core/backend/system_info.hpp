#pragma once

// Facts about programs and the system. Every operation answers; "no answer" is an empty result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/timestamp.hpp"

namespace kesp::core::backend {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  // The signer's display name; none when unsigned, unverifiable or unknown.
  [[nodiscard]] virtual std::optional<std::string> signer(std::string_view program_path) = 0;
  // The services hosted by the process; empty when none or unknown.
  [[nodiscard]] virtual std::vector<std::string> services(std::uint32_t pid) = 0;
  // When the system last started.
  [[nodiscard]] virtual time::Timestamp boot_time() = 0;
};

}  // namespace kesp::core::backend
