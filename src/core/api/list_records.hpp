/*
 * Carries filter-list requests and replies as plain values and tells the JSON record layer how to
 * read and write them. A request fills a params struct through its RecordTraits entry and a reply
 * goes out through its own, with ListView nested in ListsView and the two check records in
 * ListCheckResult. A new member needs a place in the struct and an entry in the matching `fields`
 * tuple, or it does not reach the wire. Types are checked on reading but ranges are not, so the
 * code that uses the values applies the limits.
 */
#pragma once

// Params and results of the filter-list methods.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/codec_time_uuid.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"
#include "core/model/list_source.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::api {

// The bounds of a list's update interval (an hour count outside them counts as the nearest) and
// of the days a hash list keeps hashes.
inline constexpr std::uint32_t kListMaxIntervalHours = 720;
// The params below hold whatever fits their type: a keep_days of 1000 still arrives here as 1000.
inline constexpr std::uint32_t kListMaxKeepDays = 365;

// The Ip initialiser matters only to a value built in code, because a request without `kind` is
// refused.
struct ListAddParams {
  std::string name;
  std::string url;
  model::ListKind kind = model::ListKind::Ip;
  std::optional<std::uint32_t> interval_hours;
  std::optional<std::uint32_t> keep_days;
  std::optional<std::string> auth_key;
  bool enabled = true;
};

// A partial change: only the id has to be sent, and an empty optional means the client said
// nothing about that setting.
struct ListConfigureParams {
  std::string id;
  std::optional<std::uint32_t> interval_hours;
  std::optional<std::uint32_t> keep_days;
  std::optional<std::string> auth_key;
  // A null auth_key reads the same as a missing one, so it cannot ask for removal; this flag is
  // the separate way to say it.
  bool clear_auth_key = false;
};

// Both members are required on the wire, so a request that forgets `enabled` fails instead of
// switching the list off through the initialiser.
struct ListSetEnabledParams {
  std::string id;
  bool enabled = false;
};

// `{}` reads without error. The record does not tie `content` to `id`, so the operation has to
// decide about each combination.
struct ListUpdateParams {
  std::optional<std::string> id;
  std::optional<std::string> content;
};

// One filter list as the clients see it; the key itself is never in it.
struct ListView {
  std::string id;
  std::string name;
  std::string url;
  model::ListKind kind = model::ListKind::Ip;
  bool enabled = false;
  bool builtin = false;
  std::uint32_t interval_hours = 0;
  std::optional<std::uint32_t> keep_days;
  bool has_auth_key = false;
  model::ListState state = model::ListState::Disabled;
  model::ListStatus status;
  std::uint64_t rules = 0;
  std::optional<time::Timestamp> next_update;
  bool updating = false;

  // Compares every member, timing included: two views that differ just in next_update are unequal.
  friend bool operator==(const ListView&, const ListView&) = default;
};

struct ListsView {
  std::vector<ListView> items;
  std::vector<std::string> exceptions;
  std::vector<std::string> protected_ranges;  // "protected" on the wire
  std::optional<std::string> paused;
  bool conflict = false;
  std::optional<std::string> updater;
  // Why no list is downloaded while the service runs without downloads; absent otherwise.
  std::optional<std::string> downloads_off;

  friend bool operator==(const ListsView&, const ListsView&) = default;
};

struct ListUpdateResult {
  std::vector<std::string> queued;
};

struct ListExceptionsResult {
  std::vector<std::string> exceptions;
};

struct ListCheckParams {
  std::optional<std::string> address;
  std::optional<std::string> sha256;
};

// One address looked up in the ip lists.
struct AddressCheck {
  std::string address;
  std::vector<std::string> lists;
  bool is_protected = false;  // "protected" on the wire
  bool excepted = false;
  // Stored as given, not worked out here from lists, is_protected and excepted; whoever fills the
  // record keeps them consistent.
  bool blocked = false;

  friend bool operator==(const AddressCheck&, const AddressCheck&) = default;
};

// One SHA-256 looked up in the hash lists.
struct HashCheck {
  std::string sha256;
  std::vector<std::string> lists;
  bool excepted = false;

  friend bool operator==(const HashCheck&, const HashCheck&) = default;
};

// Each part is there exactly when it was asked about.
struct ListCheckResult {
  std::optional<AddressCheck> address;
  std::optional<HashCheck> sha256;

  friend bool operator==(const ListCheckResult&, const ListCheckResult&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

// The helper picks the rule for a missing key: required refuses it, optional_field leaves the
// optional empty, with_default keeps the struct's initialiser. A null is fine for optional_field
// but a type error for with_default.
template <>
struct RecordTraits<api::ListAddParams> {
  using P = api::ListAddParams;
  // Shown in read errors, such as `expected struct ListAddParams with 7 elements`, so a rename
  // changes those messages.
  static constexpr std::string_view name = "ListAddParams";
  // This is also the positional order when params come as an array: name, url and kind alone are
  // enough, because the rest may be missing. A field inserted in the middle shifts the ones after
  // it.
  static constexpr auto fields = std::tuple{
      required("name", &P::name),
      required("url", &P::url),
      required("kind", &P::kind),
      optional_field("interval_hours", &P::interval_hours),
      optional_field("keep_days", &P::keep_days),
      optional_field("auth_key", &P::auth_key),
      with_default("enabled", &P::enabled),
  };
};

template <>
struct RecordTraits<api::ListConfigureParams> {
  using P = api::ListConfigureParams;
  static constexpr std::string_view name = "ListConfigureParams";
  static constexpr auto fields = std::tuple{
      required("id", &P::id),
      optional_field("interval_hours", &P::interval_hours),
      optional_field("keep_days", &P::keep_days),
      optional_field("auth_key", &P::auth_key),
      with_default("clear_auth_key", &P::clear_auth_key),
  };
};

template <>
struct RecordTraits<api::ListSetEnabledParams> {
  using P = api::ListSetEnabledParams;
  static constexpr std::string_view name = "ListSetEnabledParams";
  static constexpr auto fields = std::tuple{
      required("id", &P::id),
      required("enabled", &P::enabled),
  };
};

template <>
struct RecordTraits<api::ListUpdateParams> {
  using P = api::ListUpdateParams;
  static constexpr std::string_view name = "ListUpdateParams";
  static constexpr auto fields = std::tuple{
      optional_field("id", &P::id),
      optional_field("content", &P::content),
  };
};

template <>
struct RecordTraits<api::ListView> {
  using V = api::ListView;
  static constexpr std::string_view name = "ListView";
  // has_auth_key, rules and updating fall back to false, 0 and false, so a reply without them
  // still reads.
  static constexpr auto fields = std::tuple{
      required("id", &V::id),
      required("name", &V::name),
      required("url", &V::url),
      required("kind", &V::kind),
      required("enabled", &V::enabled),
      required("builtin", &V::builtin),
      required("interval_hours", &V::interval_hours),
      optional_field("keep_days", &V::keep_days),
      with_default("has_auth_key", &V::has_auth_key),
      required("state", &V::state),
      required("status", &V::status),
      with_default<SizeCodec>("rules", &V::rules),
      optional_field("next_update", &V::next_update),
      with_default("updating", &V::updating),
  };
};

template <>
struct RecordTraits<api::ListsView> {
  using V = api::ListsView;
  static constexpr std::string_view name = "ListsView";
  // `protected` is a C++ keyword, so the member cannot carry the wire name and the two are paired
  // by hand here.
  static constexpr auto fields = std::tuple{
      required("items", &V::items),
      required("exceptions", &V::exceptions),
      required("protected", &V::protected_ranges),
      optional_field("paused", &V::paused),
      with_default("conflict", &V::conflict),
      optional_field("updater", &V::updater),
      optional_field("downloads_off", &V::downloads_off),
  };
};

template <>
struct RecordTraits<api::ListUpdateResult> {
  static constexpr std::string_view name = "ListUpdateResult";
  static constexpr auto fields = std::tuple{required("queued", &api::ListUpdateResult::queued)};
};

template <>
struct RecordTraits<api::ListExceptionsResult> {
  static constexpr std::string_view name = "ListExceptionsResult";
  static constexpr auto fields =
      std::tuple{required("exceptions", &api::ListExceptionsResult::exceptions)};
};

template <>
struct RecordTraits<api::ListCheckParams> {
  using P = api::ListCheckParams;
  static constexpr std::string_view name = "ListCheckParams";
  static constexpr auto fields = std::tuple{
      optional_field("address", &P::address),
      optional_field("sha256", &P::sha256),
  };
};

template <>
struct RecordTraits<api::AddressCheck> {
  using V = api::AddressCheck;
  static constexpr std::string_view name = "AddressCheck";
  // Two entries share a line, but the positional order runs left to right: address, lists,
  // protected, excepted, blocked.
  static constexpr auto fields = std::tuple{
      required("address", &V::address),        required("lists", &V::lists),
      required("protected", &V::is_protected), required("excepted", &V::excepted),
      required("blocked", &V::blocked),
  };
};

template <>
struct RecordTraits<api::HashCheck> {
  using V = api::HashCheck;
  static constexpr std::string_view name = "HashCheck";
  static constexpr auto fields = std::tuple{
      required("sha256", &V::sha256),
      required("lists", &V::lists),
      required("excepted", &V::excepted),
  };
};

template <>
struct RecordTraits<api::ListCheckResult> {
  using V = api::ListCheckResult;
  static constexpr std::string_view name = "ListCheckResult";
  static constexpr auto fields = std::tuple{
      optional_field("address", &V::address),
      optional_field("sha256", &V::sha256),
  };
};

}  // namespace kesp::core::json
