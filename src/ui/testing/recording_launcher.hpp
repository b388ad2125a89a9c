// Test support: a launcher that records what it was asked to open instead of starting anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/shell/shell.hpp"

namespace kesp::ui::testing {

class RecordingLauncher final : public shell::Launcher {
 public:
  std::expected<void, std::string> open(const shell::Location& location) override {
    opened.push_back(location);
    if (failure) return std::unexpected(*failure);
    return {};
  }

  std::vector<shell::Location> opened;
  std::optional<std::string> failure;
};

}  // namespace kesp::ui::testing
