/*
 * Keeps the monitor's documents either in a shared in-memory map or as one ".json" file each in a
 * folder. Both stores offer the same operations, and both treat a missing document as an empty
 * result on load and as success on remove. set_aside renames a document to a free name that no
 * longer reads as a document, so its content survives while the original name can be written
 * afresh. A FileMonitorStore comes from open, which creates the folder first.
 */
#include "core/monitor/monitor_store.hpp"

#include <algorithm>
#include <system_error>

#include "core/os/file_kind.hpp"
#include "core/store/state_store.hpp"
#include "core/store/write_atomic.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::monitor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".json";
constexpr std::string_view kAsideSuffix = ".bad";
// A folder holding this many set-aside copies of one document has a problem no further copy
// helps with.
constexpr int kMaxAsideCopies = 1000;

api::KespError io_error(const std::error_code& ec) {
  return api::KespError::from_io_error(ec.message());
}

// Gives ".bad" for the first copy, then ".bad-2", ".bad-3" and so on.
std::string aside_suffix(int copy) {
  std::string suffix(kAsideSuffix);
  if (copy > 1) suffix += "-" + std::to_string(copy);
  return suffix;
}

api::KespError no_aside_name(std::string_view name) {
  return api::KespError::from_io_error("no free name to set " + std::string(name) + " aside");
}

}  // namespace

// ---- MemoryMonitorStore

Result<std::optional<std::string>> MemoryMonitorStore::load(std::string_view name) {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->docs.find(name);
  if (it == shared_->docs.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryMonitorStore::save(std::string_view name, std::string_view text) {
  std::lock_guard lock(shared_->mu);
  shared_->docs.insert_or_assign(std::string(name), std::string(text));
  return {};
}

Result<std::vector<std::string>> MemoryMonitorStore::list() {
  std::lock_guard lock(shared_->mu);
  std::vector<std::string> names;
  names.reserve(shared_->docs.size());
  // The map is ordered by key, so the names come out sorted without a further step.
  for (const auto& [name, text] : shared_->docs) names.push_back(name);
  return names;
}

Status MemoryMonitorStore::remove(std::string_view name) {
  std::lock_guard lock(shared_->mu);
  if (auto it = shared_->docs.find(name); it != shared_->docs.end()) shared_->docs.erase(it);
  return {};
}

// Gives the new name, or nothing when there is no such document. The lock is held throughout, so
// no other copy of the store can take the chosen name in between.
Result<std::optional<std::string>> MemoryMonitorStore::set_aside(std::string_view name) {
  std::lock_guard lock(shared_->mu);
  auto& docs = shared_->docs;
  auto it = docs.find(name);
  if (it == docs.end()) return std::optional<std::string>();
  // "usage-2025-03-01.bad" is no document name: its date does not read.
  for (int copy = 1; copy <= kMaxAsideCopies; ++copy) {
    std::string aside = std::string(name) + aside_suffix(copy);
    if (docs.contains(aside)) continue;
    // The text has to leave the entry before the erase, which destroys it.
    std::string text = std::move(it->second);
    docs.erase(it);
    docs.emplace(aside, std::move(text));
    return std::optional<std::string>(std::move(aside));
  }
  return err(no_aside_name(name));
}

// ---- FileMonitorStore

Result<FileMonitorStore> FileMonitorStore::open(fs::path folder) {
  std::error_code ec;
  // A folder that already exists is no error.
  fs::create_directories(folder, ec);
  if (ec) return err(io_error(ec));
  return FileMonitorStore(std::move(folder));
}

fs::path FileMonitorStore::file_of(std::string_view name) const {
  return folder_ / (std::string(name) + std::string(kExtension));
}

Result<std::optional<std::string>> FileMonitorStore::load(std::string_view name) {
  auto text = store::read_if_exists(file_of(name));
  if (!text) return err(text.error());
  // The result wraps an optional: a missing file gives an empty one, which skips the check and is
  // returned as it is.
  if (*text && !text::is_valid_utf8(**text))
    return err(api::KespError::from_io_error("stream did not contain valid UTF-8"));
  return std::move(*text);
}

Status FileMonitorStore::save(std::string_view name, std::string_view text) {
  return store::write_atomic(file_of(name), text);
}

Result<std::vector<std::string>> FileMonitorStore::list() {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return err(io_error(ec));
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return err(io_error(ec));
    const std::string file = store::path_text(it->path().filename());
    // ".json" alone is a hidden name without an extension.
    if (file.size() <= kExtension.size() || !file.ends_with(kExtension)) continue;
    std::string name = file.substr(0, file.size() - kExtension.size());
    if (!text::is_valid_utf8(name)) continue;
    // A separate code, so that a failed query about one entry is not taken for a failure of the
    // listing. Such an entry stays in the list; one known to be something other than a regular
    // file is noted and left out.
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) && !kind_ec) {
      os::note_not_regular(it->path());
      continue;
    }
    names.push_back(std::move(name));
  }
  // A failed increment turns the iterator into the end iterator and so ends the loop; without this
  // check a partial list would pass for a complete one.
  if (ec) return err(io_error(ec));
  // Directory order is unspecified, while the interface promises names sorted by bytes.
  std::sort(names.begin(), names.end());
  return names;
}

Status FileMonitorStore::remove(std::string_view name) {
  std::error_code ec;
  // Removing a file that is not there sets no error, which makes a missing name a success.
  fs::remove(file_of(name), ec);
  if (ec) return err(io_error(ec));
  return {};
}

Result<std::optional<std::string>> FileMonitorStore::set_aside(std::string_view name) {
  const fs::path from = file_of(name);
  std::error_code ec;
  // False can mean absent or not readable; the error code tells the two apart.
  if (!fs::exists(from, ec)) {
    if (ec) return err(io_error(ec));
    return std::optional<std::string>();
  }
  for (int copy = 1; copy <= kMaxAsideCopies; ++copy) {
    fs::path to = from;
    // Appends to the file name itself, where the / operator would add a path component. The
    // result, such as "usage-2025-03-01.json.bad", no longer ends in ".json", so list() passes it
    // by.
    to += aside_suffix(copy);
    const bool taken = fs::exists(to, ec);
    if (ec) return err(io_error(ec));
    if (taken) continue;
    // The engine thread is the folder's one user, so the name stays free until the rename.
    fs::rename(from, to, ec);
    if (ec) return err(io_error(ec));
    // Unlike the memory store, this returns the file's name with its extension, not a name that
    // load() would take.
    return std::optional<std::string>(store::path_text(to.filename()));
  }
  return err(no_aside_name(store::path_text(from.filename())));
}

}  // namespace kesp::core::monitor
