/*
 * Holds the service's switches and tuning values in a plain struct whose member initialisers are
 * the defaults, and describes it to the JSON record codec through a tuple pairing key names with
 * members. A read leaves the initialiser's value in place for an absent key, and a write follows
 * the tuple, so its order is the order of the written keys. A new member needs a tuple entry too,
 * or it is neither read nor written.
 */
#pragma once

// The service's persistent switches and tuning values; also the whole reply of settings.get.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/profile_state.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::model {

inline constexpr std::string_view kDefaultRuleGroup = "kesp";

struct Settings {
  bool enabled = true;
  std::string rule_group = std::string(kDefaultRuleGroup);
  bool mcp_write_enabled = false;
  bool mcp_enabled = true;
  std::uint64_t orphan_grace_secs = 3600;
  std::uint64_t rescan_interval_secs = 600;
  std::uint64_t reconcile_interval_secs = 30;
  std::optional<Profile> profile;
  bool notifications_enabled = true;
  std::uint64_t ignore_secs = 600;
  bool learning = false;
  std::optional<time::Timestamp> learning_until;
  std::vector<std::string> learning_excluded;
  std::optional<ProfileReturn> profile_return;
  std::vector<std::string> notify_exceptions;
  bool monitor_enabled = true;

  friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

template <>
struct RecordTraits<model::Settings> {
  using S = model::Settings;
  static constexpr std::string_view name = "Settings";
  // Order matters for reading too, because a record may come as an array: `[false]` sets `enabled`
  // and leaves the rest at their defaults. An unset `profile` is written as null, while the other
  // two optionals and the two lists are left out when they hold nothing.
  static constexpr auto fields = std::tuple{
      with_default("enabled", &S::enabled),
      with_default("rule_group", &S::rule_group),
      with_default("mcp_write_enabled", &S::mcp_write_enabled),
      with_default("mcp_enabled", &S::mcp_enabled),
      with_default("orphan_grace_secs", &S::orphan_grace_secs),
      with_default("rescan_interval_secs", &S::rescan_interval_secs),
      with_default("reconcile_interval_secs", &S::reconcile_interval_secs),
      optional_field("profile", &S::profile, Omit::Never),
      with_default("notifications_enabled", &S::notifications_enabled),
      with_default("ignore_secs", &S::ignore_secs),
      with_default("learning", &S::learning),
      optional_field("learning_until", &S::learning_until),
      with_default("learning_excluded", &S::learning_excluded, Omit::Empty),
      optional_field("profile_return", &S::profile_return),
      with_default("notify_exceptions", &S::notify_exceptions, Omit::Empty),
      with_default("monitor_enabled", &S::monitor_enabled),
  };
};

}  // namespace kesp::core::json
