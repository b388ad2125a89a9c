#pragma once

// The filter lists that ship with the service: the table the service starts them from and the
// clients name them by.

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enums.hpp"

namespace kesp::core::model {

struct BuiltinList {
  std::string_view id;
  std::string_view name;
  std::string_view url;
  ListKind kind = ListKind::Ip;
  bool keeps_days = false;  // matches are kept for a while after they left the list
};

inline constexpr std::array<BuiltinList, 5> kBuiltinLists = {{
    {"spamhaus-drop-v4", "Spamhaus DROP (IPv4)", "https://www.spamhaus.org/drop/drop_v4.json",
     ListKind::Ip, false},
    {"spamhaus-drop-v6", "Spamhaus DROP (IPv6)", "https://www.spamhaus.org/drop/drop_v6.json",
     ListKind::Ip, false},
    {"firehol-level1", "FireHOL Level 1",
     "https://raw.githubusercontent.com/firehol/blocklist-ipsets/master/firehol_level1.netset",
     ListKind::Ip, false},
    {"feodo", "abuse.ch Feodo Tracker",
     "https://feodotracker.abuse.ch/downloads/ipblocklist_recommended.txt", ListKind::Ip, false},
    {"malwarebazaar", "abuse.ch MalwareBazaar",
     "https://mb-api.abuse.ch/v2/files/exports/{auth_key}/recent.csv", ListKind::Hash, true},
}};

// Who hands out the key that MalwareBazaar's address takes, and where it is had (free).
inline constexpr std::string_view kKeyProviderName = "abuse.ch";
inline constexpr std::string_view kKeyProviderPage = "https://auth.abuse.ch/";

// The built-in list with that id, compared exactly.
[[nodiscard]] constexpr std::optional<BuiltinList> builtin_list(std::string_view id) {
  for (const BuiltinList& list : kBuiltinLists) {
    if (list.id == id) return list;
  }
  return std::nullopt;
}

}  // namespace kesp::core::model
