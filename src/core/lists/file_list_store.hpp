#pragma once

// The list caches kept in one folder of the data directory, one file "<id>.txt" per list, so a
// list has its last content again after a restart without a new download.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/lists/list_store.hpp"

namespace kesp::core::lists {

// 1 to 40 characters, each a lower-case ASCII letter, a digit or '-': such an id can only name
// a file inside the folder.
[[nodiscard]] bool is_store_id(std::string_view id) noexcept;

class FileListStore final : public ListStore {
 public:
  // Creates the folder and its missing parents ("I/O error: ..." when it cannot).
  [[nodiscard]] static Result<FileListStore> create(std::filesystem::path folder);

  // None for a bad id, a missing or unreadable file, or text that is not UTF-8.
  std::optional<std::string> load(std::string_view id) override;
  // Replaces the file atomically; a bad id is refused before any file is touched.
  Status save(std::string_view id, std::string_view text) override;
  // A missing file is success.
  Status remove(std::string_view id) override;

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  explicit FileListStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  [[nodiscard]] std::filesystem::path file_of(std::string_view id) const;

  std::filesystem::path folder_;
};

}  // namespace kesp::core::lists
