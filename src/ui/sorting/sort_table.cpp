/*
 * Holds the fixed column tables and names behind SortTable, and reads the stored sorts back
 * against them. from_json takes each entry by its table name, decodes it as a SortSpec and keeps
 * it only if find_column knows its column in that table. The arrays are tied together by position:
 * names follow the Id values, and the order of columns is what the row sorting goes by.
 */
#include "ui/sorting/sort_table.hpp"

#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace kesp::ui::sorting {

namespace {

// Position matters in each of these column arrays: the sort functions switch on a column's index,
// here 0 for program, 1 for download and 2 for upload. Moving or inserting an entry needs the same
// change in the matching switch.
constexpr std::array<SortColumn, 3> kNetworkPrograms = {{
    {"program", "Program", false},
    {"download", "Download", true},
    {"upload", "Upload", true},
}};

constexpr std::array<SortColumn, 8> kNetworkConnections = {{
    {"last", "Last", true},
    {"program", "Program", false},
    {"direction", "Dir", false},
    {"remote", "Host or address", false},
    {"port", "Port", false},
    {"download", "Download", true},
    {"upload", "Upload", true},
    {"connections", "Conn.", true},
}};

constexpr std::array<SortColumn, 5> kChangeLog = {{
    {"time", "Time", true},
    {"action", "Action", false},
    {"client", "Client", false},
    {"object", "Object", false},
    {"reason", "Reason", false},
}};

constexpr std::array<SortColumn, 7> kRules = {{
    {"name", "Name", false},
    {"program", "Program", false},
    {"direction", "Direction", false},
    {"action", "Action", false},
    {"owner", "Owner", false},
    {"enabled", "Enabled", true},
    {"remote_ports", "Remote ports", false},
}};

constexpr std::array<SortColumn, 5> kBlocked = {{
    {"time", "Time", true},
    {"program", "Program", false},
    {"remote", "Remote address", false},
    {"port", "Remote port", false},
    {"count", "Attempts", true},
}};

// Indexed by the Id value, so the order must be that of the enum.
constexpr std::array<std::string_view, SortTable::kCount> kNames = {
    "network_programs", "network_connections", "change_log", "rules", "blocked"};

constexpr std::array<SortTable, SortTable::kCount> kAll = {
    SortTable::NetworkPrograms, SortTable::NetworkConnections, SortTable::ChangeLog,
    SortTable::Rules, SortTable::Blocked};

}  // namespace

std::optional<SortTable> SortTable::parse(std::string_view name) {
  for (SortTable t : kAll)
    if (t.name() == name) return t;
  return std::nullopt;
}

std::span<const SortTable> SortTable::all() { return kAll; }

std::string_view SortTable::name() const { return kNames[id_]; }

std::span<const SortColumn> SortTable::columns() const {
  switch (id_) {
    case NetworkPrograms:
      return kNetworkPrograms;
    case NetworkConnections:
      return kNetworkConnections;
    case ChangeLog:
      return kChangeLog;
    case Rules:
      return kRules;
    case Blocked:
      break;
  }
  // Blocked leaves the switch to end here, so every path returns a table.
  return kBlocked;
}

const SortColumn* SortTable::find_column(std::string_view key) const {
  for (const SortColumn& c : columns())
    if (c.key == key) return &c;
  return nullptr;
}

core::json::Expected<SortMap> SortSpec::from_json(core::json::Reader& r) {
  // The value is read whole before it is judged, so one of the wrong shape is still consumed from
  // the reader.
  auto value = r.read_value();
  if (!value) return std::unexpected(value.error());
  SortMap out;
  if (!value->is_object()) return out;
  for (const auto& [key, entry] : value->items()) {
    const auto table = SortTable::parse(key);
    if (!table) continue;
    auto spec = core::json::from_value<SortSpec>(entry);
    // The spec is tested first because a failed one must not be dereferenced. A column of another
    // table is dropped too: "owner" is valid for rules but not for blocked.
    if (!spec || table->find_column(spec->column) == nullptr) continue;
    // If a table name came up twice, the later valid entry would replace the earlier one.
    out.insert_or_assign(key, std::move(*spec));
  }
  return out;
}

}  // namespace kesp::ui::sorting
