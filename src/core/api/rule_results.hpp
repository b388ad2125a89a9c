#pragma once

// Results of the rule and wildcard methods, and the shared list and delete wrappers.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/api/rule_bodies.hpp"
#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/alert.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::api {

struct RuleReview {
  std::string id;  // "review:..."
  model::ReviewState state = model::ReviewState::Pending;

  friend bool operator==(const RuleReview&, const RuleReview&) = default;
};

// One firewall rule as the clients see it. Unlike RuleSpec, ports, addresses and description are
// always written, also when empty.
struct RuleView {
  std::string id;
  model::Owner owner = model::Owner::Kesp;
  std::optional<model::Origin> origin;
  std::optional<uuid::Uuid> wildcard_id;
  std::string firewall_name;
  std::string name;
  std::optional<std::string> program;
  std::optional<std::string> service;
  model::Direction direction = model::Direction::Out;
  model::Action action = model::Action::Allow;
  model::Protocol protocol = model::Protocol::any();
  std::string local_ports;
  std::string remote_ports;
  std::string remote_addresses;
  bool enabled = true;
  std::string description;
  std::string grouping;
  std::optional<bool> program_exists;
  std::optional<std::uint64_t> revision;
  std::optional<time::Timestamp> expires_at;
  bool until_restart = false;  // written only when true
  std::optional<RuleReview> review;

  friend bool operator==(const RuleView&, const RuleView&) = default;
};

struct RulesListResult {
  std::uint64_t total = 0;  // matches before offset and limit
  std::vector<RuleView> items;

  friend bool operator==(const RulesListResult&, const RulesListResult&) = default;
};

// The order of `rules.list`: kesp's rules (test group included) before those of other programs,
// each group by firewall name lower-cased; equal keys keep the backend's order.
void sort_rules(std::vector<RuleView>& rules);

template <class T>
struct ItemsResult {
  std::vector<T> items;

  friend bool operator==(const ItemsResult&, const ItemsResult&) = default;
};

struct WildcardView {
  uuid::Uuid id;
  WildcardSpec spec;  // written in place, with the body's omissions
  std::string base;
  bool broad = false;
  std::uint64_t revision = 0;
  time::Timestamp created_at;
  time::Timestamp updated_at;
  model::ClientRef created_by;
  std::uint64_t derived_count = 0;

  friend bool operator==(const WildcardView&, const WildcardView&) = default;
};

struct PreviewResult {
  std::string base;
  bool broad = false;
  std::uint64_t total = 0;
  bool truncated = false;
  bool scan_complete = true;
  std::vector<std::string> matches;

  friend bool operator==(const PreviewResult&, const PreviewResult&) = default;
};

struct DeleteResult {
  bool deleted = false;
  std::optional<std::uint64_t> derived_removed;  // only from wildcards.delete
};

struct CleanupResult {
  std::uint64_t removed = 0;
};

// While one lives on a thread, the result values made there are kept as their compact text
// (json::raw_text), which is what a reply writes of a value read from that text: for a host that
// only sends the replies on, as the service's engine thread does. Scopes nest.
class TextResults {
 public:
  TextResults() { ++depth_; }
  ~TextResults() { --depth_; }
  TextResults(const TextResults&) = delete;
  TextResults& operator=(const TextResults&) = delete;
  [[nodiscard]] static bool active() { return depth_ > 0; }

 private:
  static inline thread_local int depth_ = 0;
};

// The reply value of a result record; fails only when the written text does not read back. V stays
// json::Value (a return type that waits for the call, so this header goes without value.hpp).
template <class T, class V = json::Value>
Result<V> to_result_value(const T& record) {
  // `auto` keeps the text's type, and so the parse below, waiting for the call like V.
  auto text = json::to_text(record);
  // The writer's text always reads back, so only a reader of the value needs it read.
  if (TextResults::active()) return json::raw_text<V>(text);
  auto v = json::parse(text);
  if (!v) return err(KespError::from_json_error(v.error()));
  return std::move(*v);
}

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::RuleReview> {
  static constexpr std::string_view name = "RuleReview";
  static constexpr auto fields = std::tuple{
      required("id", &api::RuleReview::id),
      required("state", &api::RuleReview::state),
  };
};

template <>
struct RecordTraits<api::RuleView> {
  using V = api::RuleView;
  static constexpr std::string_view name = "RuleView";
  static constexpr auto fields = std::tuple{
      required("id", &V::id),
      required("owner", &V::owner),
      optional_field("origin", &V::origin),
      optional_field("wildcard_id", &V::wildcard_id),
      required("firewall_name", &V::firewall_name),
      required("name", &V::name),
      optional_field("program", &V::program),
      optional_field("service", &V::service),
      required("direction", &V::direction),
      required("action", &V::action),
      required("protocol", &V::protocol),
      required("local_ports", &V::local_ports),
      required("remote_ports", &V::remote_ports),
      required("remote_addresses", &V::remote_addresses),
      required("enabled", &V::enabled),
      required("description", &V::description),
      required("grouping", &V::grouping),
      optional_field("program_exists", &V::program_exists),
      optional_field("revision", &V::revision),
      optional_field("expires_at", &V::expires_at),
      with_default("until_restart", &V::until_restart, Omit::Empty),
      optional_field("review", &V::review),
  };
};

template <>
struct RecordTraits<api::RulesListResult> {
  static constexpr std::string_view name = "RulesListResult";
  static constexpr auto fields = std::tuple{
      required<SizeCodec>("total", &api::RulesListResult::total),
      required("items", &api::RulesListResult::items),
  };
};

template <class T>
struct RecordTraits<api::ItemsResult<T>> {
  static constexpr std::string_view name = "ItemsResult";
  static constexpr auto fields = std::tuple{required("items", &api::ItemsResult<T>::items)};
};

template <>
struct RecordTraits<api::WildcardView> {
  using V = api::WildcardView;
  static constexpr std::string_view name = "WildcardView";
  static constexpr auto fields = std::tuple{
      required("id", &V::id),
      flatten(&V::spec),
      required("base", &V::base),
      required("broad", &V::broad),
      required("revision", &V::revision),
      required("created_at", &V::created_at),
      required("updated_at", &V::updated_at),
      required("created_by", &V::created_by),
      required<SizeCodec>("derived_count", &V::derived_count),
  };
};

template <>
struct RecordTraits<api::PreviewResult> {
  using P = api::PreviewResult;
  static constexpr std::string_view name = "PreviewResult";
  static constexpr auto fields = std::tuple{
      required("base", &P::base),
      required("broad", &P::broad),
      required<SizeCodec>("total", &P::total),
      required("truncated", &P::truncated),
      with_default("scan_complete", &P::scan_complete),
      required("matches", &P::matches),
  };
};

template <>
struct RecordTraits<api::DeleteResult> {
  static constexpr std::string_view name = "DeleteResult";
  static constexpr auto fields = std::tuple{
      required("deleted", &api::DeleteResult::deleted),
      optional_field("derived_removed", &api::DeleteResult::derived_removed),
  };
};

template <>
struct RecordTraits<api::CleanupResult> {
  static constexpr std::string_view name = "CleanupResult";
  static constexpr auto fields = std::tuple{required("removed", &api::CleanupResult::removed)};
};

}  // namespace kesp::core::json
