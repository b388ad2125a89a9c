/*
 * Keeps list texts in a shared map, taking its mutex for the whole of each call so that copies of
 * a store can be used from several threads.
 */
#include "core/lists/list_store.hpp"

namespace kesp::core::lists {

std::optional<std::string> MemoryListStore::load(std::string_view id) {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->texts.find(id);
  if (it == shared_->texts.end()) return std::nullopt;
  // Copied while the lock is held, so later saves cannot change it.
  return it->second;
}

Status MemoryListStore::save(std::string_view id, std::string_view text) {
  std::lock_guard lock(shared_->mu);
  shared_->texts.insert_or_assign(std::string(id), std::string(text));
  return {};
}

Status MemoryListStore::remove(std::string_view id) {
  std::lock_guard lock(shared_->mu);
  if (auto it = shared_->texts.find(id); it != shared_->texts.end()) shared_->texts.erase(it);
  return {};
}

}  // namespace kesp::core::lists
