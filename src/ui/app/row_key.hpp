// The key of one table row of the main window: a kind, and the row's UUID (notifications,
// wildcards, alerts) or its text (every other kind).
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/uuid/uuid.hpp"

namespace kesp::ui::app {

struct RowKey {
  enum Kind : std::uint8_t {
    Notification = 1,
    Rule = 2,
    Wildcard = 3,
    Alert = 4,
    ChangeLog = 5,
  };

  std::uint8_t kind = Rule;
  std::variant<core::uuid::Uuid, std::string> value;

  static RowKey rule(std::string id) { return {Rule, std::move(id)}; }

  friend bool operator==(const RowKey&, const RowKey&) = default;
};

}  // namespace kesp::ui::app
