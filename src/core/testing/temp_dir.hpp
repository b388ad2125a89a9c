#pragma once

// Test support: a fresh folder of its own under the system's temporary folder, removed with
// everything in it when the object goes (rights a test took away are given back first).

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/uuid/uuid.hpp"

namespace kesp::core::testing {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix)
      : path_(std::filesystem::temp_directory_path() /
              (std::string(prefix) + uuid::Uuid::new_v4().to_string())) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kesp::core::testing
