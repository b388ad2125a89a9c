#pragma once

// Alerts, and the references to who made a change and what it was about.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/value_fwd.hpp"
#include "core/model/enum_names.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::model {

// What an alert or an audit entry is about; no id for the system as a whole.
struct ObjectRef {
  ObjectType type = ObjectType::System;
  std::optional<std::string> id;

  static ObjectRef system() { return ObjectRef{ObjectType::System, std::nullopt}; }

  json::Value to_value() const;
  std::string to_json() const;         // compact layout
  std::string to_json_pretty() const;  // pretty layout

  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

// Who made a change.
struct ClientRef {
  ClientKind kind = ClientKind::Cli;
  std::string name;
  std::optional<std::uint32_t> pid;

  // The running service itself: kind "service", name "kesp-service", this process's id.
  static ClientRef service();

  json::Value to_value() const;
  std::string to_json() const;
  std::string to_json_pretty() const;

  friend bool operator==(const ClientRef&, const ClientRef&) = default;
};

inline constexpr std::string_view kServiceClientName = "kesp-service";

// The id of the current process (read from the system at each call).
std::uint32_t current_process_id();

// The kind's name in mixed case ("DriftAdopted"), as logs and event texts show it.
[[nodiscard]] std::string_view alert_kind_name(AlertKind kind);
// ObjectRef { kind: Rule, id: Some("...") }: the object as logs and event texts show it.
[[nodiscard]] std::string object_debug_text(const ObjectRef& object);

struct Alert {
  uuid::Uuid id;
  time::Timestamp time;
  AlertKind kind = AlertKind::DriftAdopted;
  ObjectRef object;
  std::string message;
  AlertState state = AlertState::Open;

  // A new open alert with a random id, raised now.
  static Alert raise(AlertKind kind, ObjectRef object, std::string message);

  json::Value to_value() const;
  std::string to_json_pretty() const;

  friend bool operator==(const Alert&, const Alert&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::ObjectRef> {
  static constexpr std::string_view name = "ObjectRef";
  static constexpr auto fields = std::tuple{
      required("type", &model::ObjectRef::type),
      optional_field("id", &model::ObjectRef::id),
  };
};

template <>
struct RecordTraits<model::ClientRef> {
  static constexpr std::string_view name = "ClientRef";
  static constexpr auto fields = std::tuple{
      required("kind", &model::ClientRef::kind),
      required("name", &model::ClientRef::name),
      optional_field("pid", &model::ClientRef::pid),
  };
};

template <>
struct RecordTraits<model::Alert> {
  static constexpr std::string_view name = "Alert";
  static constexpr auto fields = std::tuple{
      required("id", &model::Alert::id),           required("time", &model::Alert::time),
      required("kind", &model::Alert::kind),       required("object", &model::Alert::object),
      required("message", &model::Alert::message), required("state", &model::Alert::state),
  };
};

}  // namespace kesp::core::json
