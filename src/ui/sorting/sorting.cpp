/*
 * Sorts the rows of the five tables in place by the column a SortSpec names. Each public function
 * gives sort_rows its table and a lambda that turns a row and a column index into a SortKey;
 * sort_rows finds the index, builds the keys, orders positions with compare_keys and then moves
 * the rows. The lambdas' case numbers are positions in the column arrays of SortTable, with the
 * last column under default, so both must change together.
 */
#include "ui/sorting/sorting.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>

#include "core/text/unicode.hpp"

namespace kesp::ui::sorting {

namespace {

namespace text = core::text;
using core::json::enum_text;

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Lowercase keys make case irrelevant: "Zoo" comes after "apple", though its capital has the
// smaller byte.
SortKey lower(std::string_view s) { return SortKey::of_text(text::to_lower(s)); }

// Missing when absent or blank; the key text is the untrimmed value.
SortKey lower_unless_blank(const std::optional<std::string>& s) {
  if (!s || blank(*s)) return SortKey::missing();
  return lower(*s);
}

SortKey lower_unless_blank(std::string_view s) {
  if (blank(s)) return SortKey::missing();
  return lower(s);
}

// Enum words are compared as they are spelled, without lowercasing.
SortKey word(std::string_view w) { return SortKey::of_text(std::string(w)); }

SortKey millis(const core::time::Timestamp& t) {
  return SortKey::of_number(SortNumber::of(t.unix_millis()));
}

SortKey count(std::uint64_t n) { return SortKey::of_number(SortNumber::of_unsigned(n)); }

// Keys first, then a stable sort of the positions, then every row moved once into its place.
template <class Row, class KeyOf>
void sort_rows(std::vector<Row>& rows, const SortSpec& spec, SortTable table, KeyOf key_of) {
  const auto cols = table.columns();
  const auto found = std::find_if(cols.begin(), cols.end(),
                                  [&](const SortColumn& c) { return c.key == spec.column; });
  // An unknown column leaves the rows in the order they came in, and fewer than two rows need no
  // sorting.
  if (found == cols.end() || rows.size() < 2) return;
  const auto column = static_cast<std::size_t>(found - cols.begin());
  std::vector<SortKey> keys;
  keys.reserve(rows.size());
  // Each key is built once per row and not at every comparison, which matters where it is a
  // lowercased copy of text. keys[i] belongs to rows[i] until the rows are moved.
  for (const Row& row : rows) keys.push_back(key_of(row, column));
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Rows with equal keys keep their incoming order, also when descending, because the direction is
  // applied inside the comparison and the result is not reversed afterwards.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_keys(keys[a], keys[b], spec.desc) < 0;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  // The order holds each position exactly once, so no row is moved from twice. Keys b, c, a give
  // the order 2, 0, 1.
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace

std::strong_ordering compare_keys(const SortKey& a, const SortKey& b, bool desc) {
  using Kind = SortKey::Kind;
  const bool a_missing = a.kind == Kind::Missing;
  const bool b_missing = b.kind == Kind::Missing;
  // Decided before desc is looked at, so missing values come last in both directions.
  if (a_missing || b_missing) {
    if (a_missing && b_missing) return std::strong_ordering::equal;
    return a_missing ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  std::strong_ordering order = std::strong_ordering::equal;
  // Text and numbers are never compared by value: ascending, text comes before numbers, and desc
  // turns that round.
  if (a.kind != b.kind) {
    order = a.kind == Kind::Text ? std::strong_ordering::less : std::strong_ordering::greater;
  } else if (a.kind == Kind::Text) {
    // std::string compares as unsigned bytes, which is code point order for UTF-8.
    const int c = a.text.compare(b.text);
    order = c < 0 ? std::strong_ordering::less
                  : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  } else {
    order = a.number <=> b.number;
  }
  // Comparing zero with the ordering swaps less and greater and leaves equal alone, so ties remain
  // ties for the stable sort.
  if (desc) return 0 <=> order;
  return order;
}

void sort_change_log(std::vector<core::audit::AuditEntry>& rows, const SortSpec& spec) {
  sort_rows(rows, spec, SortTable::ChangeLog, [](const core::audit::AuditEntry& e, std::size_t c) {
    switch (c) {
      case 0:
        return millis(e.time);
      case 1:
        return lower(e.action);
      case 2: {
        // Kind first, then name, so clients are grouped by kind and ordered by name within it.
        std::string t(enum_text(e.client.kind));
        t += ' ';
        t += e.client.name;
        return lower(t);
      }
      case 3: {
        std::string t(enum_text(e.object.type));
        // Without an id the key is the type alone, a prefix of the keys with one, so such entries
        // lead their type when ascending.
        if (e.object.id) {
          t += ' ';
          t += *e.object.id;
        }
        return lower(t);
      }
      default:
        return lower_unless_blank(e.reason);
    }
  });
}

void sort_rules(std::vector<core::api::RuleView>& rows, const SortSpec& spec) {
  sort_rows(rows, spec, SortTable::Rules, [](const core::api::RuleView& r, std::size_t c) {
    switch (c) {
      case 0:
        return lower(r.name);
      case 1:
        return lower_unless_blank(r.program);
      case 2:
        return word(enum_text(r.direction));
      case 3:
        return word(enum_text(r.action));
      case 4:
        return word(enum_text(r.owner));
      case 5:
        // Enabled is 1 and disabled 0, so the column's first direction, descending, puts the
        // enabled rules on top.
        return count(r.enabled ? 1 : 0);
      default:
        // The ports are compared as text, so "443" comes before "80".
        return lower_unless_blank(std::string_view(r.remote_ports));
    }
  });
}

void sort_blocked(std::vector<core::model::BlockedConnection>& rows, const SortSpec& spec) {
  sort_rows(rows, spec, SortTable::Blocked,
            [](const core::model::BlockedConnection& b, std::size_t c) {
              switch (c) {
                case 0:
                  return millis(b.time);
                case 1:
                  return lower_unless_blank(b.program);
                case 2:
                  return lower_unless_blank(std::string_view(b.remote_address));
                case 3:
                  // Compared as a number, so 80 comes before 443; a connection without a port goes
                  // last either way.
                  return b.remote_port ? count(*b.remote_port) : SortKey::missing();
                default:
                  return count(b.count);
              }
            });
}

void sort_network_programs(std::vector<core::api::ProgramTraffic>& rows, const SortSpec& spec) {
  sort_rows(rows, spec, SortTable::NetworkPrograms,
            [](const core::api::ProgramTraffic& p, std::size_t c) {
              switch (c) {
                case 0:
                  return lower(p.label);
                case 1:
                  return count(p.received);
                default:
                  return count(p.sent);
              }
            });
}

void sort_network_connections(std::vector<core::model::ConnectionEntry>& rows,
                              const SortSpec& spec) {
  sort_rows(rows, spec, SortTable::NetworkConnections,
            [](const core::model::ConnectionEntry& e, std::size_t c) {
              switch (c) {
                case 0:
                  return millis(e.last);
                case 1:
                  return lower(e.label);
                case 2:
                  return e.direction ? word(enum_text(*e.direction)) : SortKey::missing();
                case 3:
                  // This test comes first, so a row with `other` set counts as missing even if it
                  // has a host or an address.
                  if (e.other) return SortKey::missing();
                  // A host takes precedence over the address. A blank one is still a text key and
                  // does not fall back to the address.
                  if (e.host) return lower(*e.host);
                  return lower_unless_blank(std::string_view(e.remote_address));
                case 4:
                  // Port 0 is treated as no port, which puts it last in both directions instead of
                  // first when ascending.
                  return e.port != 0 ? count(e.port) : SortKey::missing();
                case 5:
                  return count(e.received);
                case 6:
                  return count(e.sent);
                default:
                  return count(e.connections);
              }
            });
}

}  // namespace kesp::ui::sorting
