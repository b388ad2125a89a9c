#pragma once

// Where the list caches are kept between updates, one text per list id. The engine starts with
// the in-memory form; the host swaps in the folder-backed one once the data directory is known.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/error.hpp"

namespace kesp::core::lists {

class ListStore {
 public:
  virtual ~ListStore() = default;
  [[nodiscard]] virtual std::optional<std::string> load(std::string_view id) = 0;
  [[nodiscard]] virtual Status save(std::string_view id, std::string_view text) = 0;
  // An id without a text is success.
  [[nodiscard]] virtual Status remove(std::string_view id) = 0;
};

// Never fails; copies share one map.
class MemoryListStore final : public ListStore {
 public:
  MemoryListStore() : shared_(std::make_shared<Shared>()) {}

  std::optional<std::string> load(std::string_view id) override;
  Status save(std::string_view id, std::string_view text) override;
  Status remove(std::string_view id) override;

 private:
  struct Shared {
    std::mutex mu;
    std::map<std::string, std::string, std::less<>> texts;
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace kesp::core::lists
