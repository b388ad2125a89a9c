/*
 * Keeps the text of each list in a file of its own, named after the list's id. Loading, saving and
 * removing check the id before a path is built from it. A load answers trouble with no text, while
 * saving and removing return an error.
 */
#include "core/lists/file_list_store.hpp"

#include <system_error>

#include "core/store/write_atomic.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::lists {

namespace {

api::KespError bad_id() { return api::KespError::invalid_field("id", "invalid list id"); }

}  // namespace

bool is_store_id(std::string_view id) noexcept {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Result<FileListStore> FileListStore::create(std::filesystem::path folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that already exists sets no error, so a store can be opened on it again.
  if (ec) return err(api::KespError::from_io_error(ec.message()));
  return FileListStore(std::move(folder));
}

std::filesystem::path FileListStore::file_of(std::string_view id) const {
  return folder_ / (std::string(id) + ".txt");
}

std::optional<std::string> FileListStore::load(std::string_view id) {
  if (!is_store_id(id)) return std::nullopt;
  auto text = store::read_if_exists(file_of(id));
  // The order matters: each dereference relies on the check before it.
  if (!text || !*text || !text::is_valid_utf8(**text)) return std::nullopt;
  return std::move(*text);
}

Status FileListStore::save(std::string_view id, std::string_view text) {
  if (!is_store_id(id)) return err(bad_id());
  return store::write_atomic(file_of(id), text);
}

Status FileListStore::remove(std::string_view id) {
  if (!is_store_id(id)) return err(bad_id());
  std::error_code ec;
  // Removing a missing file returns false without setting ec, so it counts as success.
  std::filesystem::remove(file_of(id), ec);
  if (ec) return err(api::KespError::from_io_error(ec.message()));
  return {};
}

}  // namespace kesp::core::lists
