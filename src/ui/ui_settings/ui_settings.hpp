// The per-user view settings of kesp-ui in APPDATA\kesp\ui-settings.json: the online lookup
// templates and the stored sort of each sortable table. Nothing here reaches the service.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/record.hpp"
#include "ui/lookups/lookups.hpp"
#include "ui/sorting/sort_table.hpp"

namespace kesp::ui::ui_settings {

struct UiSettings {
  lookups::LookupTemplates lookups;
  sorting::SortMap sort;
  // Set when the file read with a warning: the next save first keeps that file as
  // "ui-settings.json.bad", so what the user wrote by hand is not lost to the defaults.
  bool keep_bad_file = false;

  // The settings themselves; the file's bookkeeping is not part of them.
  friend bool operator==(const UiSettings& a, const UiSettings& b) {
    return a.lookups == b.lookups && a.sort == b.sort;
  }
};

struct ReadResult {
  UiSettings settings;
  std::optional<std::string> warning;
};

// The stand-in of the per-user folder where there is no Windows: when APPDATA is unset (or
// empty), it becomes $XDG_CONFIG_HOME, else ~/.config (nothing without HOME). kesp-ui calls it
// once at start, before any thread runs. Nothing on Windows.
void use_config_home_as_appdata();

// APPDATA\kesp\ui-settings.json; none without APPDATA (or with an empty one).
[[nodiscard]] std::optional<std::filesystem::path> path();

[[nodiscard]] lookups::LookupTemplates default_lookups();

// Never fails: what cannot be read becomes the defaults and a warning ("cannot read {}: {}",
// "{} is not valid: {}" or "{}: invalid lookup templates replaced by the defaults: {}"). A
// missing file gives the defaults and no warning. Reading never writes.
[[nodiscard]] ReadResult read(const std::filesystem::path& file);

// The settings of a new main window: read from path(), a warning printed as "kesp-ui: {}" on
// `diagnostics`; the defaults without a path.
[[nodiscard]] UiSettings load(std::ostream& diagnostics);
[[nodiscard]] UiSettings load();

// The file's text: two-space indented JSON, `lookups` first, `sort` only when it has entries, no
// line break at the end.
[[nodiscard]] std::string to_text(const UiSettings& settings);

// Creates the folder, writes the text to a temporary file of its own beside `file`, flushes it to
// the disk and renames it over `file`. When `settings.keep_bad_file` is set, the file in place is
// first renamed to "ui-settings.json.bad" (replacing an older one), said on `diagnostics`, and
// the mark is cleared. The error is the operating system's text.
[[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& file,
                                                    UiSettings& settings,
                                                    std::ostream& diagnostics);
[[nodiscard]] std::expected<void, std::string> save(const std::filesystem::path& file,
                                                    UiSettings& settings);

// The path as messages show it (UTF-8).
[[nodiscard]] std::string path_text(const std::filesystem::path& p);

}  // namespace kesp::ui::ui_settings

namespace kesp::ui::ui_settings {

// The sort map as the settings file holds it: read leniently (SortSpec::from_json), written as an
// object of table name to {"column", "desc"}.
struct SortMapCodec {
  static core::json::Status read(core::json::Reader& r, sorting::SortMap& out);
  static void write(core::json::Writer& w, const sorting::SortMap& map);
};

}  // namespace kesp::ui::ui_settings

namespace kesp::core::json {

template <>
struct RecordTraits<ui::ui_settings::UiSettings> {
  using S = ui::ui_settings::UiSettings;
  static constexpr std::string_view name = "UiSettings";
  static constexpr auto fields = std::tuple{
      with_default("lookups", &S::lookups),
      with_default<ui::ui_settings::SortMapCodec>("sort", &S::sort, Omit::Empty),
  };
};

}  // namespace kesp::core::json
