/*
 * Four one-field records, each paired with a RecordTraits specialisation that gives its record
 * name and ties the member to its key. The two halves are kept in step by hand: a member added to
 * a struct also has to be listed in its `fields` tuple.
 */
#pragma once

// The small result records the dispatcher builds itself from plain results of the operations.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/json/record.hpp"

namespace kesp::core::api {

struct QueuedResult {
  bool queued = false;
};

struct EnabledResult {
  bool enabled = false;
};

// Starts at zero, so a record that was never filled reports nothing acknowledged.
struct AckResult {
  std::uint64_t acknowledged = 0;
};

struct HashAllowResult {
  std::uint64_t removed_matches = 0;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

// The key is a literal beside the member pointer, so renaming the member leaves the key unchanged.
template <>
struct RecordTraits<api::QueuedResult> {
  static constexpr std::string_view name = "QueuedResult";
  static constexpr auto fields = std::tuple{required("queued", &api::QueuedResult::queued)};
};

template <>
struct RecordTraits<api::EnabledResult> {
  static constexpr std::string_view name = "EnabledResult";
  static constexpr auto fields = std::tuple{required("enabled", &api::EnabledResult::enabled)};
};

template <>
struct RecordTraits<api::AckResult> {
  static constexpr std::string_view name = "AckResult";
  static constexpr auto fields =
      std::tuple{required("acknowledged", &api::AckResult::acknowledged)};
};

template <>
struct RecordTraits<api::HashAllowResult> {
  static constexpr std::string_view name = "HashAllowResult";
  static constexpr auto fields =
      std::tuple{required("removed_matches", &api::HashAllowResult::removed_matches)};
};

}  // namespace kesp::core::json
