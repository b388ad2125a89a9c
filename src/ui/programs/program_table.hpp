// The core of the program store: one entry per program path, keyed by the path in lower case, so
// each file's details and icon are read once per run whatever letter case the views use. The
// UI entity around it starts the reads in the background and keeps it for the run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "ui/details/program_icon.hpp"
#include "windows/details/details.hpp"

namespace kesp::ui::programs {

// The path lower-cased by the full Unicode mapping (a final capital sigma becomes "ς"); nothing
// else changes, so paths that differ in more than letter case are different keys.
[[nodiscard]] std::string program_key(std::string_view path);

// What the background read of one program gives.
struct ProgramRead {
  windows::details::SharedDetails details;
  std::optional<details::FileIcon> icon;
};

// The details (the platform's reader) and the icon at the store's size. Blocking.
[[nodiscard]] ProgramRead read_program(std::string_view path);

// `Image` is what the toolkit draws: made once per path, from a usable icon only.
template <class Image>
struct ProgramEntry {
  windows::details::SharedDetails details;  // null while the read runs
  std::shared_ptr<const Image> icon;        // null while it runs, and for good without an icon
};

template <class Image>
class ProgramTable {
 public:
  using Entry = ProgramEntry<Image>;
  using MakeImage = std::function<std::optional<Image>(const details::FileIcon&)>;

  [[nodiscard]] const Entry* lookup(std::string_view path) const {
    auto it = entries_.find(program_key(path));
    return it == entries_.end() ? nullptr : &it->second;
  }

  // A new entry and true (the caller starts its read) for a path whose key has none; false and
  // nothing changes for an empty path or a key already there.
  bool request(std::string_view path) {
    if (path.empty()) return false;
    return entries_.try_emplace(program_key(path)).second;
  }

  // Stores a read's result (adding the entry when it is missing); an icon that is no usable
  // image is stored as none.
  void finish(std::string_view path, ProgramRead read, const MakeImage& make_image) {
    Entry& entry = entries_[program_key(path)];
    entry.details = std::move(read.details);
    entry.icon.reset();
    if (read.icon && details::usable(*read.icon)) {
      if (auto image = make_image(*read.icon)) {
        entry.icon = std::make_shared<const Image>(std::move(*image));
      }
    }
  }

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace kesp::ui::programs
