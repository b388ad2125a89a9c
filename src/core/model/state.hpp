#pragma once

// The root record of state.json: everything the service keeps between runs except the alerts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/json/render_cache.hpp"
#include "core/model/guard_state.hpp"
#include "core/model/lists_state.hpp"
#include "core/model/managed_rule.hpp"
#include "core/model/profile_state.hpp"
#include "core/model/settings.hpp"
#include "core/model/stamped_vector.hpp"
#include "core/model/wildcard_rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::model {

// The layout version this build writes and reads; 0 is read as well.
inline constexpr std::uint32_t kSchemaVersion = 1;

struct State {
  std::uint32_t schema_version = kSchemaVersion;  // kept as read, written back unchanged
  Settings settings;
  StampedVector<ManagedRule> rules;
  std::vector<WildcardRule> wildcards;
  StampedVector<DerivedRule> derived;
  // Per derived rule, the recent times it was found changed outside kesp, oldest first.
  std::map<uuid::Uuid, std::vector<time::Timestamp>> restore_attempts;
  std::optional<Snapshot> snapshot;
  ProfileState profile_state;
  ListsState lists;
  GuardState guard;
  // Program key -> when the monitor first reported the program.
  std::map<std::string, time::Timestamp> seen_programs;
  std::optional<time::Timestamp> monitor_since;

  friend bool operator==(const State&, const State&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

// A stamped list read and written by the codec `C` of its vector.
template <class C>
struct Stamped {
  template <class T>
  static Status read(Reader& r, model::StampedVector<T>& out) {
    std::vector<T> items;
    if (auto st = C::read(r, items); !st) return st;
    out = std::move(items);
    return {};
  }
  template <class T>
  static void write(Writer& w, const model::StampedVector<T>& v) {
    C::write(w, v);
  }
};

template <>
struct RecordTraits<model::State> {
  using S = model::State;
  static constexpr std::string_view name = "State";
  static constexpr auto fields = std::tuple{
      required("schema_version", &S::schema_version),
      with_default("settings", &S::settings),
      with_default<Stamped<CachedRecords<model::ManagedRule>>>("rules", &S::rules),
      with_default<CachedRecords<model::WildcardRule>>("wildcards", &S::wildcards),
      with_default<Stamped<CachedRecords<model::DerivedRule>>>("derived", &S::derived),
      with_default("restore_attempts", &S::restore_attempts),
      optional_field("snapshot", &S::snapshot, Omit::Never),
      with_default("profile_state", &S::profile_state),
      with_default("lists", &S::lists),
      with_default("guard", &S::guard),
      with_default("seen_programs", &S::seen_programs, Omit::Empty),
      optional_field("monitor_since", &S::monitor_since),
  };
};

// The whole document's codec is compiled once, in state.cpp.
template <>
struct Codec<model::State> {
  static Status read(Reader& r, model::State& out);
  static void write(Writer& w, const model::State& v);
};

}  // namespace kesp::core::json
