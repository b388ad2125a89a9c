/*
 * Loads and saves the view settings as JSON. Reading turns the bytes of a file into settings and
 * an optional warning, with defaults in place of what cannot be used. A warning sets
 * keep_bad_file, which travels inside the settings to the next save, and that save moves the old
 * file aside before it writes. Callers therefore hand the settings they loaded on to save(), which
 * takes them by reference to clear the mark.
 */
#include "ui/ui_settings/ui_settings.hpp"

#include <iostream>
#include <system_error>
#include <vector>

#include "core/json/codec.hpp"
#include "core/os/error.hpp"
#include "core/store/write_atomic.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/ui_settings/appdata.hpp"

namespace kesp::ui::ui_settings {

core::json::Status SortMapCodec::read(core::json::Reader& r, sorting::SortMap& out) {
  auto map = sorting::SortSpec::from_json(r);
  if (!map) return std::unexpected(map.error());
  // Assigned only after the whole map has been read, so an error leaves `out` as it was.
  out = std::move(*map);
  return {};
}

void SortMapCodec::write(core::json::Writer& w, const sorting::SortMap& map) {
  w.begin_object();
  for (const auto& [table, spec] : map) {
    w.key(table);
    core::json::Codec<sorting::SortSpec>::write(w, spec);
  }
  w.end_object();
}

namespace {

namespace fs = std::filesystem;
namespace json = core::json;
using core::text::format;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kIoPrefix = "I/O error: ";

// The store words its failures "I/O error: {os text}"; the settings' callers show the system's
// own text.
std::string os_text(const core::api::KespError& e) {
  std::string_view m = e.message;
  if (m.starts_with(kIoPrefix)) m.remove_prefix(kIoPrefix.size());
  return std::string(m);
}

std::string error_code_text(const std::error_code& ec) {
  // The system's message may hold bytes in a local encoding, so it is made valid UTF-8 before it
  // goes into a text.
  return core::os::with_os_error(core::text::to_valid_utf8(ec.message()), ec.value());
}

bool missing(const fs::path& p) {
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link still counts as present. A failure other
  // than "not found" also gives false.
  return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

fs::path sibling(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  // Appends to the name without a separator, where `/` would add a path component:
  // "ui-settings.json" becomes "ui-settings.json.bad".
  out += fs::path(std::string(suffix));
  return out;
}

// Keeps a file that read with a warning before the first save replaces it.
std::expected<void, std::string> keep_bad(const fs::path& file, std::ostream& diagnostics) {
  const fs::path bad = sibling(file, ".bad");
  std::error_code ec;
  fs::rename(file, bad, ec);
  if (ec) {
    if (missing(file)) return {};  // gone meanwhile: nothing left to keep
    return std::unexpected(
        format("cannot keep {} as {}: {}", path_text(file), path_text(bad), error_code_text(ec)));
  }
  diagnostics << "kesp-ui: the settings file that could not be read is kept as " << path_text(bad)
              << '\n';
  return {};
}

}  // namespace

std::string path_text(const fs::path& p) {
#if defined(_WIN32)
  return core::text::narrow(p.native());
#else
  return p.native();
#endif
}

std::optional<fs::path> path() {
  auto folder = detail::appdata_folder();
  if (!folder) return std::nullopt;
  return *folder / "kesp" / "ui-settings.json";
}

lookups::LookupTemplates default_lookups() { return lookups::LookupTemplates{}; }

ReadResult read(const fs::path& file) {
  ReadResult out;
  // Two layers: the outer one holds a read error, the inner one is empty when there is no file.
  auto content = core::store::read_if_exists(file);
  if (!content) {
    // A folder that is not there yet is a file that is not there.
    if (missing(file)) return out;
    out.warning = format("cannot read {}: {}", path_text(file), os_text(content.error()));
  } else if (!*content) {
    return out;
  } else if (!core::text::is_valid_utf8(**content)) {
    out.warning = format("cannot read {}: stream did not contain valid UTF-8", path_text(file));
  } else {
    // Only a view, so `content` has to outlive the parsing.
    std::string_view text = **content;
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    auto parsed = json::from_text<UiSettings>(text);
    if (!parsed) {
      out.warning = format("{} is not valid: {}", path_text(file), parsed.error().message);
    } else {
      out.settings = std::move(*parsed);
      // Replaces the invalid templates in place and returns their kinds; valid templates and the
      // sort map stay as read.
      const auto replaced = out.settings.lookups.validate_all();
      if (!replaced.empty()) {
        std::string labels;
        for (lookups::LookupKind kind : replaced) {
          if (!labels.empty()) labels += ", ";
          labels += lookups::kind_label(kind);
        }
        out.warning = format("{}: invalid lookup templates replaced by the defaults: {}",
                             path_text(file), labels);
      }
    }
  }
  // Covers replaced templates as well: the rejected text now exists only in the file, and a plain
  // save would overwrite it.
  out.settings.keep_bad_file = out.warning.has_value();
  return out;
}

UiSettings load(std::ostream& diagnostics) {
  const auto file = path();
  if (!file) return UiSettings{};
  auto result = read(*file);
  if (result.warning) diagnostics << "kesp-ui: " << *result.warning << '\n';
  // A member of a local is not moved by a plain return, so the move is spelled out.
  return std::move(result.settings);
}

UiSettings load() { return load(std::cerr); }

std::string to_text(const UiSettings& settings) {
  return json::to_text(settings, json::Layout::Pretty);
}

std::expected<void, std::string> save(const fs::path& file, UiSettings& settings,
                                      std::ostream& diagnostics) {
  std::error_code ec;
  // A bare file name has no parent, and then there is no folder to make.
  if (const fs::path dir = file.parent_path(); !dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(error_code_text(ec));
  }
  if (settings.keep_bad_file) {
    if (auto kept = keep_bad(file, diagnostics); !kept) return kept;
    // Cleared once the old file is out of the way, even if the write below fails. A failed rename
    // returns earlier and leaves the mark set, so the next save tries again.
    settings.keep_bad_file = false;
  }
  // A name of its own per save: two windows saving at once never write into one temporary file.
  const fs::path temp = sibling(file, "." + core::uuid::Uuid::new_v4().to_string() + ".tmp");
  if (auto st = core::store::write_atomic(file, to_text(settings), temp); !st)
    return std::unexpected(os_text(st.error()));
  return {};
}

std::expected<void, std::string> save(const fs::path& file, UiSettings& settings) {
  return save(file, settings, std::cerr);
}

}  // namespace kesp::ui::ui_settings
