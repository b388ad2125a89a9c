// The identity of one selectable table row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "core/uuid/uuid.hpp"

namespace kesp::ui::row_menu {

// In their declared order (0 to 10). Notification, wildcard and alert rows are keyed by a UUID,
// every other kind by a text (a rule by its id text).
enum class RowKind : std::uint8_t {
  Blocked,
  Notification,
  Rule,
  Wildcard,
  Alert,
  ChangeLog,
  List,
  Hash,
  Program,
  Remote,
  Connection,
};

[[nodiscard]] constexpr bool keyed_by_uuid(RowKind kind) {
  return kind == RowKind::Notification || kind == RowKind::Wildcard || kind == RowKind::Alert;
}

class RowKey {
 public:
  using Payload = std::variant<core::uuid::Uuid, std::string>;

  // A key of a UUID kind; `kind` must be one of them.
  static RowKey of_uuid(RowKind kind, core::uuid::Uuid id) { return RowKey(kind, id); }
  // A key of a text kind; `kind` must be one of them.
  static RowKey of_text(RowKind kind, std::string text) { return RowKey(kind, std::move(text)); }
  static RowKey rule(std::string id) { return of_text(RowKind::Rule, std::move(id)); }

  [[nodiscard]] RowKind kind() const { return kind_; }
  [[nodiscard]] const Payload& payload() const { return payload_; }
  // The payload of a text kind, or of a UUID kind; null for the other.
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&payload_); }
  [[nodiscard]] const core::uuid::Uuid* uuid() const {
    return std::get_if<core::uuid::Uuid>(&payload_);
  }

  // Same kind and same payload: the UUID's bytes, or the text's length and bytes.
  friend bool operator==(const RowKey&, const RowKey&) = default;

 private:
  RowKey(RowKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  RowKind kind_;
  Payload payload_;
};

}  // namespace kesp::ui::row_menu
