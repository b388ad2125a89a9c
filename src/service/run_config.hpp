#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/api/error.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::service {

// The firewall a run drives; the order is the help's order of values.
enum class BackendKind : std::uint8_t { Memory, Windows };

// "memory" / "windows": the value of --backend and the backend's own name.
std::string_view backend_name(BackendKind kind);
// The help text of each value.
std::string_view backend_help(BackendKind kind);

struct RunConfig {
  std::string pipe;  // without the \\.\pipe\ prefix
  std::optional<std::filesystem::path> data_dir;
  BackendKind backend = BackendKind::Memory;
  bool test_group = false;
  bool dev_trust_admin = false;
  bool elevated = false;
  bool block_events = true;
  bool downloads = true;
  // The checks made before anything is created; the first failure wins.
  [[nodiscard]] core::Status validate() const;
};

}  // namespace kesp::service
