/*
 * Holds what is known about one downloaded list: its settings in one struct and, nested in it, the
 * outcome of its downloads. The field tables below tell the JSON layer how to read and write both,
 * so a new member is stored only once it stands in the struct and in its table. Defaults come from
 * the member initialisers, which stay in force when a key with a default is missing.
 */
#pragma once

// A filter list that the service downloads, with the outcome of its downloads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

inline constexpr std::uint32_t kDefaultIntervalHours = 24;

struct ListStatus {
  // An unset time says that no such event is recorded, which a plain timestamp could not tell from
  // a real time.
  std::optional<time::Timestamp> last_attempt;
  std::optional<time::Timestamp> last_success;
  std::optional<time::Timestamp> last_change;
  std::uint64_t entries = 0;
  std::optional<std::string> version;
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  std::optional<std::string> error;
  std::optional<time::Timestamp> error_time;
  bool unchanged = false;

  friend bool operator==(const ListStatus&, const ListStatus&) = default;
};

struct ListSource {
  std::string id;
  std::string name;
  std::string url;
  ListKind kind = ListKind::Ip;
  bool enabled = false;
  bool builtin = false;
  std::uint32_t interval_hours = kDefaultIntervalHours;
  std::optional<std::uint32_t> keep_days;
  // Always in its protected form once the engine has started (store/key_protection.hpp); never
  // shown to a client, a log or the audit.
  std::optional<std::string> auth_key;
  ListStatus status;

  friend bool operator==(const ListSource&, const ListSource&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::ListStatus> {
  using S = model::ListStatus;
  static constexpr std::string_view name = "ListStatus";
  // The order here is the order of the keys in the output. `entries` and `unchanged` are written
  // even at 0 and false, while unset optional fields are left out.
  static constexpr auto fields = std::tuple{
      optional_field("last_attempt", &S::last_attempt),
      optional_field("last_success", &S::last_success),
      optional_field("last_change", &S::last_change),
      with_default<SizeCodec>("entries", &S::entries),
      optional_field("version", &S::version),
      optional_field("etag", &S::etag),
      optional_field("last_modified", &S::last_modified),
      optional_field("error", &S::error),
      optional_field("error_time", &S::error_time),
      with_default("unchanged", &S::unchanged),
  };
};

template <>
struct RecordTraits<model::ListSource> {
  using S = model::ListSource;
  static constexpr std::string_view name = "ListSource";
  // Text without `interval_hours` reads as 24 and text without `status` as a fresh one, but `kind`
  // has to be present although the struct gives it a default.
  static constexpr auto fields = std::tuple{
      required("id", &S::id),
      required("name", &S::name),
      required("url", &S::url),
      required("kind", &S::kind),
      with_default("enabled", &S::enabled),
      with_default("builtin", &S::builtin),
      with_default("interval_hours", &S::interval_hours),
      optional_field("keep_days", &S::keep_days),
      optional_field("auth_key", &S::auth_key),
      with_default("status", &S::status),
  };
};

}  // namespace kesp::core::json
