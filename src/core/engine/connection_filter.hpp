#pragma once

// Which connection entries connections.list returns. The filter reads a few fields of an entry
// through EntryView, so it works on the monitor's ConnectionEntry without depending on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/timestamp.hpp"

namespace kesp::core::engine::connections {

// The filters of connections.list.
struct FilterParams {
  std::optional<std::string> program;
  std::optional<std::string> text;
  bool internet_only = false;
};

// The fields of a connection entry that the filter reads; the texts must outlive the view.
struct EntryView {
  std::string_view key;
  std::string_view label;
  std::optional<std::string_view> program;
  std::string_view remote_address;
  std::optional<std::string_view> host;
  std::uint16_t port = 0;
  time::Timestamp last;
};

// Any record with the fields of a connection entry (key, label, program, remote_address, host,
// port, last).
template <class Entry>
[[nodiscard]] EntryView view_of(const Entry& e) {
  EntryView v{e.key, e.label, std::nullopt, e.remote_address, std::nullopt, e.port, e.last};
  if (e.program) v.program = std::string_view(*e.program);
  if (e.host) v.host = std::string_view(*e.host);
  return v;
}

// The params made ready once (needles trimmed and lower-cased) for many entries.
class ConnectionFilter {
 public:
  ConnectionFilter(time::Timestamp since, const FilterParams& params);

  [[nodiscard]] bool keep(const EntryView& entry) const;

 private:
  time::Timestamp since_;
  std::optional<std::string> program_;  // lower case
  std::optional<std::string> text_;     // lower case
  bool internet_only_ = false;
};

// Keep the entry or not: seen since `since`, matching the program and text filters, and to an
// internet address when asked.
[[nodiscard]] bool filter_entry(time::Timestamp since, const FilterParams& params,
                                const EntryView& entry);

// Case-insensitive search of `text` (trimmed) in the label, program, remote address and host, or
// equality with the port's decimal text. An empty text matches.
[[nodiscard]] bool matches_text(const EntryView& entry, std::string_view text);

// Neither loopback nor a local, link-local, shared, multicast or reserved address; a text that is
// no address counts as internet.
[[nodiscard]] bool is_internet_address(std::string_view remote_address);

}  // namespace kesp::core::engine::connections
