// The five tables the user may sort, their columns, and the stored sort of each: a SortSpec per
// table name in the "sort" object of ui-settings.json.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/record.hpp"

namespace kesp::ui::sorting {

struct SortColumn {
  std::string_view key;     // what the `column` of a SortSpec holds
  std::string_view label;   // header and menu text
  bool desc_first = false;  // a newly chosen column starts descending
};

struct SortSpec;
// Table name to its sort, in ascending byte order of the name.
using SortMap = std::map<std::string, SortSpec, std::less<>>;

struct SortSpec {
  std::string column;
  bool desc = false;

  // The `sort` value of the settings file. Fails only on malformed JSON text; a value that is
  // not an object gives no entries, and an entry whose table is unknown, whose value is not a
  // SortSpec (an object with `column` and `desc`, or [column, desc]) or whose column is not one
  // of its table's is dropped on its own.
  [[nodiscard]] static core::json::Expected<SortMap> from_json(core::json::Reader& r);

  friend bool operator==(const SortSpec&, const SortSpec&) = default;
};

class SortTable {
 public:
  enum Id : std::uint8_t { NetworkPrograms, NetworkConnections, ChangeLog, Rules, Blocked };
  static constexpr std::size_t kCount = 5;

  constexpr SortTable(Id id) : id_(id) {}  // NOLINT(google-explicit-constructor)

  // The stored names, exactly: "network_programs", "network_connections", "change_log",
  // "rules", "blocked".
  [[nodiscard]] static std::optional<SortTable> parse(std::string_view name);
  [[nodiscard]] static std::span<const SortTable> all();

  [[nodiscard]] constexpr Id id() const { return id_; }
  [[nodiscard]] std::string_view name() const;
  [[nodiscard]] std::span<const SortColumn> columns() const;
  // The column of that exact key.
  [[nodiscard]] const SortColumn* find_column(std::string_view key) const;

  friend constexpr bool operator==(SortTable, SortTable) = default;

 private:
  Id id_;
};

}  // namespace kesp::ui::sorting

namespace kesp::core::json {

template <>
struct RecordTraits<ui::sorting::SortSpec> {
  using S = ui::sorting::SortSpec;
  static constexpr std::string_view name = "SortSpec";
  static constexpr auto fields = std::tuple{
      required("column", &S::column),
      required("desc", &S::desc),
  };
};

}  // namespace kesp::core::json
