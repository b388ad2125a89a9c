#pragma once

// Temporary files that a killed service left in its data directory. Each of kesp's writers
// names its temporary after its target ("state.json.tmp", "2025-03-01.summary.tmp"); at start,
// with the data directory's lock held, no writer is under way, so whatever carries one of those
// names is a leftover. Other names are never touched.

#include <filesystem>
#include <string>
#include <vector>

namespace kesp::service::app {

struct LeftoverCleanup {
  std::vector<std::filesystem::path> removed;
  std::vector<std::string> failures;  // "PATH: reason"
};

// Removes the leftover temporaries of the data directory and its folders.
[[nodiscard]] LeftoverCleanup remove_leftover_temporaries(const std::filesystem::path& data_dir);

// Whether `name` is the temporary of one of kesp's files in the folder `sub` of the data
// directory ("" for the data directory itself).
[[nodiscard]] bool is_leftover_temporary(std::string_view sub, std::string_view name);

}  // namespace kesp::service::app
