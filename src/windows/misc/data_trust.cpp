/*
 * Judges the entries of the data folder and moves the refused ones to "untrusted/STAMP" under
 * their own relative paths. A move goes from sweep through Batch::move to Level::get, so folders
 * and the record are made only once an entry needs them. The record on disk links the later calls:
 * unreported_set_asides reads it back, and set_asides_reported renames it so that the batch is not
 * told again. Callers therefore set aside, read what is unreported, raise the alerts, and only
 * then mark them as told.
 */
#include "windows/misc/data_trust.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "core/text/format.hpp"

namespace kesp::windows::misc {

namespace {

namespace fs = std::filesystem;
using core::text::format;

// A top-level name that is not listed here counts as Expected::Any, so a folder under that name is
// not refused for being a folder.
constexpr std::array<std::string_view, 7> kTopFiles = {
    "state.json", "alerts.json",       "firewall-intent.jsonl", "reset-request.json",
    "secret.key", "kesp-service.lock", "state.json.tmp"};

// An entry whose rights keep the service from looking at it is someone else's doing too.
constexpr std::string_view kUnreadable = "cannot be looked at";
constexpr std::string_view kUnreported = ".unreported";
constexpr std::string_view kReported = ".list";
// Names a planted entry could take first are passed over one by one; this many is no accident.
constexpr int kMaxTakenNames = 1000000;

// The generic form has '/' between names on each platform, so recorded paths look alike and
// path_of can turn them back.
std::string trust_path_text(const fs::path& p) {
  const auto u8 = p.generic_u8string();
  return std::string(u8.begin(), u8.end());
}

core::api::KespError trust_error(const fs::path& p, std::string_view why) {
  return core::api::KespError::from_io_error(
      format("cannot set aside {}: {}", trust_path_text(p), why));
}

// A record line holds an entry's path with the bytes that could break the line escaped, a tab,
// and the reason.
std::string escape_name(std::string_view raw) {
  // A raw newline would end the record line and a raw tab would cut the path short. The backslash
  // is escaped too, so a name that holds the literal characters \x0a reads back as itself. Bytes
  // from 0x80 up stay as they are, which keeps UTF-8 names whole.
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f || c == '\\') {
      out += format("\\x{:02x}", b);
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescape_name(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // An escape takes four characters, so three must follow the backslash. In "a\x09b" it stands
    // at 1 of 6: the digits give 0, then 9, a tab; i moves to 4 and the loop goes on at 'b'. A cut
    // or malformed escape voids the whole name.
    if (i + 3 >= text.size() || text[i + 1] != 'x') return std::nullopt;
    unsigned value = 0;
    for (const char h : text.substr(i + 2, 2)) {
      value <<= 4U;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<unsigned>(h - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    out += static_cast<char>(value);
    i += 3;
  }
  return out;
}

// Going through u8string makes the path read the bytes as UTF-8; a plain char string would be
// taken in the native encoding on Windows.
fs::path path_of(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

struct Batch;

// One folder of the batch, made when the first entry that needs it moves.
struct Level {
  // Null marks the top level, whose folder comes from Batch::folder and whose name stays empty.
  Level* parent = nullptr;
  fs::path name;  // below the parent
  // get() hands out pointers into this member, so a Level must stay where it is while they are in
  // use.
  std::optional<TrustDir> made;
  Batch* batch = nullptr;  // the top level's

  core::Result<const TrustDir*> get();
};

// The batch of one call: "untrusted/STAMP" and its record, made for the first entry that moves.
struct Batch {
  const TrustDir& top;
  std::string stamp;
  std::optional<TrustDir> untrusted;
  std::optional<AppendFile> record;
  std::string name;
  Level level;

  core::Result<const TrustDir*> folder() {
    if (level.made) return &*level.made;
    if (!untrusted) {
      auto made = top.make_folder(kUntrustedFolder, true);
      if (!made) return core::err(made.error());
      if (*made) {
        untrusted = std::move(**made);
      } else {
        auto there = top.open_folder(kUntrustedFolder);
        if (!there) return core::err(there.error());
        untrusted = std::move(*there);
      }
    }
    for (int n = 1; n <= kMaxTakenNames; ++n) {
      // The first try is the bare stamp, then "STAMP-2", "STAMP-3" and so on.
      std::string candidate = n == 1 ? stamp : format("{}-{}", stamp, n);
      auto made = untrusted->make_folder(candidate, true);
      if (!made) return core::err(made.error());
      if (!*made) continue;
      auto file = untrusted->make_file(candidate + std::string(kUnreported));
      if (!file) return core::err(file.error());
      if (!*file) continue;  // an empty folder stays behind
      // Members are set only once both the folder and its record exist, so a set level.made means
      // that move() can use record without checking it.
      record = std::move(**file);
      name = std::move(candidate);
      level.made = std::move(**made);
      return &*level.made;
    }
    return core::err(trust_error(kUntrustedFolder, "every name is taken"));
  }

  // Notes `rel` in the record, then moves `name` of `from` into `into`.
  core::Result<SetAside> move(const TrustDir& from, const fs::path& entry, const fs::path& rel,
                              Level& into, std::string why) {
    // This comes before the append because the first get() of a batch is also what makes the
    // record.
    auto dest = into.get();
    if (!dest) return core::err(dest.error());
    const std::string rel_text = trust_path_text(rel);
    if (auto st = record->append(escape_name(rel_text) + "\t" + why + "\n"); !st)
      return core::err(st.error());
    // The new name comes from rel, not entry: a stepped-aside "untrusted.STAMP" moves with rel
    // "untrusted" and so gets its old name back inside the batch.
    auto moved = from.move(entry, **dest, rel.filename());
    if (!moved) return core::err(moved.error());
    if (!*moved) return core::err(trust_error(rel, "its place in the untrusted folder is taken"));
    return SetAside{rel_text, std::move(why), format("{}/{}/{}", kUntrustedFolder, name, rel_text),
                    name};
  }
};

// Makes missing folders from the top down. When "a/b/c" is the first entry refused, b asks a, a
// asks the batch for "untrusted/STAMP", then a and b are made in turn. Each level keeps its
// folder, so a later "a/b/d" lands in the same one.
core::Result<const TrustDir*> Level::get() {
  if (made) return &*made;
  if (parent == nullptr) return batch->folder();
  auto above = parent->get();
  if (!above) return core::err(above.error());
  auto folder = (*above)->make_folder(name, false);
  if (!folder) return core::err(folder.error());
  if (!*folder) return core::err(trust_error(name, "its place in the untrusted folder is taken"));
  made = std::move(**folder);
  return &*made;
}

core::Status sweep(const TrustDir& dir, const fs::path& relative, Level& level, Batch& batch,
                   std::vector<SetAside>& out) {
  // The names are read in full before anything moves, so moves cannot disturb the listing. An
  // error ends the sweep at once; entries moved before it stay moved and recorded.
  auto names = dir.names();
  if (!names) return core::err(names.error());
  for (const fs::path& name : *names) {
    const fs::path rel = relative / name;
    // Only the top-level folder matches; a nested "a/untrusted" has a longer rel and is swept like
    // the rest.
    if (rel == kUntrustedFolder) continue;  // checked first, never looked into
    const auto facts = dir.facts(name);
    // The service's file names count only at the top, so "a/state.json" may be a folder.
    const Expected expected =
        relative.empty() ? expected_kind(trust_path_text(name)) : Expected::Any;
    std::optional<std::string> why = facts ? distrust(*facts, expected) : std::string(kUnreadable);
    std::optional<TrustDir> sub;
    // Opened before the verdict, so that a folder which cannot be opened is moved aside instead of
    // failing the whole sweep.
    if (!why && facts->kind == EntryKind::Folder) {
      auto opened = dir.open_folder(name);
      if (opened) {
        sub = std::move(*opened);
      } else {
        why = std::string(kUnreadable);
      }
    }
    if (why) {
      auto moved = batch.move(dir, name, rel, level, std::move(*why));
      if (!moved) return core::err(moved.error());
      out.push_back(std::move(*moved));
    } else if (sub) {
      // Points at the caller's level, which outlives this recursion. It costs nothing on disk
      // unless something below is refused.
      Level below{&level, name, std::nullopt, &batch};
      if (auto st = sweep(*sub, rel, below, batch, out); !st) return st;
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

// The first match gives the reason, so a file of another account with 3 hard links is told as
// "owned by another account". Hard links count for files only, since a folder's link count can
// exceed one through its subfolders alone.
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

core::Result<std::vector<SetAside>> set_aside_untrusted(const TrustDir& dir,
                                                        std::string_view stamp) {
  std::vector<SetAside> out;
  Batch batch{dir, std::string(stamp), std::nullopt, std::nullopt, {}, {}};
  // Set afterwards because the level is part of the batch it points to; neither may move from here
  // on.
  batch.level.batch = &batch;
  // An untrusted folder someone else made steps aside under a free name of its own, to be moved
  // into the one made next. Whatever names were planted first are passed over.
  if (dir.has(kUntrustedFolder)) {
    const auto facts = dir.facts(kUntrustedFolder);
    std::optional<std::string> why =
        facts ? distrust(*facts, Expected::Any) : std::string(kUnreadable);
    // A file of the service's own passes distrust, yet no batch could be made below it.
    if (!why && facts->kind != EntryKind::Folder) why = "no folder where one belongs";
    if (why) {
      std::optional<std::string> stepped;
      for (int n = 1; n <= kMaxTakenNames && !stepped; ++n) {
        std::string candidate = n == 1 ? format("{}.{}", kUntrustedFolder, stamp)
                                       : format("{}.{}-{}", kUntrustedFolder, stamp, n);
        auto moved = dir.move(kUntrustedFolder, dir, candidate);
        if (!moved) return core::err(moved.error());
        if (*moved) stepped = std::move(candidate);
      }
      if (!stepped) return core::err(trust_error(kUntrustedFolder, "every name is taken"));
      // The name "untrusted" is free now, so this move can make a new folder there. The old one
      // ends up as "untrusted/STAMP/untrusted".
      auto moved = batch.move(dir, *stepped, kUntrustedFolder, batch.level, std::move(*why));
      if (!moved) return core::err(moved.error());
      out.push_back(std::move(*moved));
    }
  }
  if (auto st = sweep(dir, {}, batch.level, batch, out); !st) return core::err(st.error());
  return out;
}

core::Result<std::vector<SetAside>> set_aside_untrusted(const fs::path& dir,
                                                        std::string_view stamp) {
  auto opened = TrustDir::open(dir);
  if (!opened) return core::err(opened.error());
  return set_aside_untrusted(*opened, stamp);
}

core::Result<std::vector<SetAside>> unreported_set_asides(const TrustDir& dir) {
  std::vector<SetAside> out;
  if (!dir.has(kUntrustedFolder)) return out;
  auto untrusted = dir.open_folder(kUntrustedFolder);
  if (!untrusted) return core::err(untrusted.error());
  auto names = untrusted->names();
  if (!names) return core::err(names.error());
  for (const fs::path& file : *names) {
    const std::string file_name = trust_path_text(file);
    if (!file_name.ends_with(kUnreported)) continue;
    // "20250301T101500Z.unreported" less its 11-character suffix leaves the batch folder's name.
    const std::string batch = file_name.substr(0, file_name.size() - kUnreported.size());
    const auto facts = untrusted->facts(file);
    // A record has to pass the same test as other entries before its text is read; one that fails
    // is passed over without an error.
    if (!facts || facts->kind != EntryKind::File || distrust(*facts, Expected::File)) continue;
    auto text = untrusted->read_file(file);
    if (!text) return core::err(text.error());
    auto folder = untrusted->open_folder(path_of(batch));
    if (!folder) continue;  // nothing of it moved
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto nl = rest.find('\n');
      if (nl == std::string_view::npos) break;  // cut off before the entry moved
      const std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl + 1);
      // Names have their tabs escaped, so the first tab is the separator. In "alerts.json", tab,
      // "a link", it stands at 11 and the reason starts at 12.
      const auto tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      const auto entry = unescape_name(line.substr(0, tab));
      // The line was written before its move, so only the entry's presence in the batch folder
      // shows that the move took place.
      if (!entry || !folder->has(path_of(*entry))) continue;
      out.push_back(SetAside{*entry, std::string(line.substr(tab + 1)),
                             format("{}/{}/{}", kUntrustedFolder, batch, *entry), batch});
    }
  }
  return out;
}

core::Status set_asides_reported(const fs::path& dir, std::span<const SetAside> told) {
  std::vector<std::string> batches;
  // There is one item per entry but one record per batch, so each batch is collected once. With
  // nothing told, the disk is not touched.
  for (const SetAside& moved : told)
    if (std::find(batches.begin(), batches.end(), moved.batch) == batches.end())
      batches.push_back(moved.batch);
  if (batches.empty()) return {};
  auto top = TrustDir::open(dir);
  if (!top) return core::err(top.error());
  auto untrusted = top->open_folder(kUntrustedFolder);
  if (!untrusted) return core::err(untrusted.error());
  for (const std::string& batch : batches) {
    const fs::path record = path_of(batch + std::string(kUnreported));
    auto renamed = untrusted->move(record, *untrusted, path_of(batch + std::string(kReported)));
    if (!renamed) return core::err(renamed.error());
    // The ".list" name is taken. The record must still go, or the next start would tell the same
    // entries again.
    if (!*renamed) {
      if (auto st = untrusted->remove_file(record); !st) return st;
    }
  }
  return {};
}

std::string aside_stamp(core::time::Timestamp t) {
  const auto c = t.to_civil();
  // Fixed widths make the names sort by time, and there is no ':', which Windows does not allow in
  // file names.
  return format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
}

std::string set_aside_text(const SetAside& moved) {
  return format(
      "moved {} out of the data folder, unused: {}; it is kept as {} for an administrator to "
      "check",
      moved.entry, moved.reason, moved.kept_as);
}

SetAsideReport set_aside_report(std::span<const SetAside> moved) {
  std::map<std::string, std::size_t> per_batch;
  // Counted per batch before any text is made, because the count decides where each entry goes.
  // Ten entries of one batch give ten alerts; eleven give one alert and eleven log lines; two
  // batches of six give twelve alerts.
  for (const SetAside& m : moved) ++per_batch[m.batch];
  SetAsideReport report;
  for (const SetAside& m : moved) {
    if (per_batch[m.batch] <= kAlertEachUpTo) {
      report.alerts.push_back(set_aside_text(m));
    } else {
      report.log_lines.push_back(set_aside_text(m));
    }
  }
  for (const auto& [batch, count] : per_batch) {
    if (count <= kAlertEachUpTo) continue;
    report.alerts.push_back(format(
        "moved {} entries out of the data folder, unused: none could be trusted; they are kept "
        "in {}/{} for an administrator to check, and the service log names each and why",
        count, kUntrustedFolder, batch));
  }
  return report;
}

}  // namespace kesp::windows::misc
