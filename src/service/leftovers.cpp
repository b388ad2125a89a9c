/*
 * Deletes the temporary files that unfinished writes left in the data folder and in three of its
 * subfolders, without going deeper. Each name is judged by the rule of its folder, and the result
 * lists what was removed and what could not be. Matching goes by name alone, not by age or owner,
 * so call this while no write to these folders is under way.
 */
#include "service/leftovers.hpp"

#include <array>
#include <string_view>
#include <system_error>

#include "core/lists/file_list_store.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::service::app {

namespace fs = std::filesystem;

namespace {

// write_atomic's temporary of a ".json" or ".txt" target: its extension becomes "json.tmp".
constexpr std::string_view kJsonTemp = ".json.tmp";
constexpr std::string_view kSummaryTemp = ".summary.tmp";
// The key file's private name while it is made, with the maker's process id.
constexpr std::string_view kKeyTemp = "secret.key.tmp.";

// Empty means no match, both when the suffix is missing and when the name is nothing but the
// suffix: "a.json.tmp" gives "a", ".json.tmp" gives nothing.
std::string_view stem_before(std::string_view name, std::string_view suffix) {
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return {};
  return name.substr(0, name.size() - suffix.size());
}

bool all_digits(std::string_view s) {
  // Without this, a key file name that ends before its process id would pass.
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string leftover_path_text(const fs::path& p) {
  const auto u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

}  // namespace

bool is_leftover_temporary(std::string_view sub, std::string_view name) {
  if (sub.empty()) {
    return name == "state.json.tmp" || name == "alerts.json.tmp" ||
           (name.starts_with(kKeyTemp) && all_digits(name.substr(kKeyTemp.size())));
  }
  if (sub == "blocked") return core::time::parse_date(stem_before(name, kSummaryTemp)).has_value();
  if (sub == "monitor") return !stem_before(name, kJsonTemp).empty();
  if (sub == "lists") return core::lists::is_store_id(stem_before(name, kJsonTemp));
  return false;
}

LeftoverCleanup remove_leftover_temporaries(const fs::path& data_dir) {
  LeftoverCleanup out;
  constexpr std::array<std::string_view, 4> kFolders = {"", "blocked", "monitor", "lists"};
  for (const std::string_view sub : kFolders) {
    const fs::path folder = sub.empty() ? data_dir : data_dir / sub;
    std::error_code ec;
    // A folder that cannot be opened sets ec and skips the loop, so a missing subfolder is no
    // failure and the next one still gets its turn.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = leftover_path_text(it->path().filename());
      if (!is_leftover_temporary(sub, name)) continue;
      // A folder of that name is nobody's temporary file.
      std::error_code kind_ec;
      // symlink_status does not follow links, so a link to a folder is removed as a link.
      if (fs::is_directory(it->symlink_status(kind_ec))) continue;
      std::error_code remove_ec;
      // False without an error means the file was already gone, which counts as neither removed
      // nor failed.
      if (fs::remove(it->path(), remove_ec)) {
        out.removed.push_back(it->path());
      } else if (remove_ec) {
        out.failures.push_back(leftover_path_text(it->path()) + ": " + remove_ec.message());
      }
    }
  }
  return out;
}

}  // namespace kesp::service::app
