#pragma once

// The reply of profile.get, profile.set and profile.release: the managed profile, whether it is
// in force, the firewall's live policies, the saved original state and a pending return.

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/profile_state.hpp"

namespace kesp::core::api {

struct ProfileView {
  std::optional<model::Profile> profile;
  bool applied = false;
  bool conflict = false;
  std::vector<model::NetworkPolicy> policies;
  std::optional<model::Snapshot> snapshot;
  std::optional<model::ProfileReturn> returns;

  friend bool operator==(const ProfileView&, const ProfileView&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::ProfileView> {
  using V = api::ProfileView;
  static constexpr std::string_view name = "ProfileView";
  static constexpr auto fields = std::tuple{
      optional_field("profile", &V::profile, Omit::Never),
      required("applied", &V::applied),
      required("conflict", &V::conflict),
      required("policies", &V::policies),
      optional_field("snapshot", &V::snapshot, Omit::Never),
      optional_field("returns", &V::returns),
  };
};

}  // namespace kesp::core::json
