#include "windows/misc/data_trust.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "core/text/format.hpp"

namespace kesp::windows::misc {

namespace {

namespace fs = std::filesystem;
using core::text::format;

constexpr std::array<std::string_view, 7> kTopFiles = {
    "state.json", "alerts.json",       "firewall-intent.jsonl", "reset-request.json",
    "secret.key", "kesp-service.lock", "state.json.tmp"};

// An entry whose rights keep the service from looking at it is someone else's doing too.
constexpr std::string_view kUnreadable = "cannot be looked at";

std::string trust_path_text(const fs::path& p) {
  const auto u8 = p.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

core::api::KespError trust_io_error(const fs::path& p, const std::error_code& ec) {
  return core::api::KespError::from_io_error(
      format("cannot set aside {}: {}", trust_path_text(p), ec.message()));
}

// The stamp's folder, made once for the first entry that needs it; a second start within the
// same stamp gets a name of its own.
struct AsideFolder {
  fs::path data_dir;
  std::string stamp;
  std::optional<fs::path> made;

  core::Result<fs::path> get() {
    if (made) return *made;
    const fs::path root = data_dir / kUntrustedFolder;
    std::error_code ec;
    // The service's alone: what it holds stays out of its makers' reach.
    if (fs::create_directory(root, ec)) fs::permissions(root, fs::perms::owner_all, ec);
    if (ec) return core::err(trust_io_error(root, ec));
    for (int n = 1;; ++n) {
      fs::path candidate = root / (n == 1 ? stamp : format("{}-{}", stamp, n));
      if (fs::create_directory(candidate, ec)) {
        made = candidate;
        return candidate;
      }
      if (ec) return core::err(trust_io_error(candidate, ec));
    }
  }

  // Moves `from` to `rel` below the stamp's folder; answers its new place in the data folder.
  core::Result<std::string> move(const fs::path& from, const fs::path& rel) {
    auto folder = get();
    if (!folder) return core::err(folder.error());
    const fs::path target = *folder / rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (!ec) fs::rename(from, target, ec);
    if (ec) return core::err(trust_io_error(rel, ec));
    return trust_path_text(fs::path(kUntrustedFolder) / folder->filename() / rel);
  }
};

core::Status sweep(const fs::path& dir, const fs::path& relative, AsideFolder& aside,
                   std::vector<SetAside>& out) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  if (ec) return core::err(trust_io_error(relative.empty() ? dir : relative, ec));
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) {
    const fs::path rel = relative / name;
    if (rel == kUntrustedFolder) continue;  // checked first, never looked into
    const auto facts = entry_facts(dir / name);
    const Expected expected =
        relative.empty() ? expected_kind(trust_path_text(name)) : Expected::Any;
    if (auto why = facts ? distrust(*facts, expected) : std::string(kUnreadable)) {
      auto moved = aside.move(dir / name, rel);
      if (!moved) return core::err(moved.error());
      out.push_back(SetAside{trust_path_text(rel), std::move(*why), std::move(*moved)});
    } else if (facts->kind == EntryKind::Folder) {
      if (auto st = sweep(dir / name, rel, aside, out); !st) return st;
    }
  }
  return {};
}

}  // namespace

Expected expected_kind(std::string_view top_level_name) {
  for (const auto name : kTopFiles)
    if (name == top_level_name) return Expected::File;
  return Expected::Any;
}

std::optional<std::string> distrust(const EntryFacts& facts, Expected expected) {
  if (facts.kind == EntryKind::Link) return "a link";
  if (!facts.owned_by_service) return "owned by another account";
  if (facts.writable_by_others) return "writable by other accounts";
  if (facts.kind == EntryKind::File && facts.hard_links > 1)
    return format("a file with {} hard links", facts.hard_links);
  if (expected == Expected::File && facts.kind == EntryKind::Folder)
    return "a folder where a file belongs";
  return std::nullopt;
}

core::Result<std::vector<SetAside>> set_aside_untrusted(const fs::path& dir,
                                                        std::string_view stamp) {
  std::vector<SetAside> out;
  AsideFolder aside{dir, std::string(stamp), std::nullopt};
  // An untrusted folder someone else made steps aside under a name of its own, to be moved into
  // the one made next.
  const fs::path untrusted = dir / kUntrustedFolder;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(untrusted, ec))) {
    const auto facts = entry_facts(untrusted);
    std::optional<std::string> why =
        facts ? distrust(*facts, Expected::Any) : std::string(kUnreadable);
    if (!why && facts->kind != EntryKind::Folder) why = "no folder where one belongs";
    if (why) {
      const fs::path stepped = dir / format("{}.{}", kUntrustedFolder, stamp);
      fs::rename(untrusted, stepped, ec);
      if (ec) return core::err(trust_io_error(kUntrustedFolder, ec));
      auto moved = aside.move(stepped, kUntrustedFolder);
      if (!moved) return core::err(moved.error());
      out.push_back(SetAside{std::string(kUntrustedFolder), std::move(*why), std::move(*moved)});
    }
  }
  if (auto st = sweep(dir, {}, aside, out); !st) return core::err(st.error());
  return out;
}

std::string aside_stamp(core::time::Timestamp t) {
  const auto c = t.to_civil();
  return format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
}

std::string set_aside_text(const SetAside& moved) {
  return format(
      "moved {} out of the data folder, unused: {}; it is kept as {} for an administrator to "
      "check",
      moved.entry, moved.reason, moved.kept_as);
}

}  // namespace kesp::windows::misc
