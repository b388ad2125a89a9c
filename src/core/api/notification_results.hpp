/*
 * Defines the two answer records and their JSON field tables, reusing the notification and rule
 * records for the nested parts. Conversion of a list goes through the table here for the outer
 * object and through the Notification table for each item.
 */
#pragma once

// Results of notifications.list and notifications.decide.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/api/notification.hpp"
#include "core/api/rule_results.hpp"
#include "core/json/record.hpp"

namespace kesp::core::api {

struct NotificationsListResult {
  bool enabled = false;
  bool available = false;
  std::vector<Notification> items;  // oldest first
  std::vector<std::string> exceptions;

  friend bool operator==(const NotificationsListResult&, const NotificationsListResult&) = default;
};

// No rule for a program that was ignored.
struct DecideResult {
  std::optional<RuleView> rule;

  friend bool operator==(const DecideResult&, const DecideResult&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

// `exceptions` is the one key a reader may find missing; it then takes its default.
template <>
struct RecordTraits<api::NotificationsListResult> {
  using R = api::NotificationsListResult;
  static constexpr std::string_view name = "NotificationsListResult";
  static constexpr auto fields = std::tuple{
      required("enabled", &R::enabled),
      required("available", &R::available),
      required("items", &R::items),
      with_default("exceptions", &R::exceptions),
  };
};

template <>
struct RecordTraits<api::DecideResult> {
  static constexpr std::string_view name = "DecideResult";
  // Omit::Never keeps the key when there is no rule: the answer holds `"rule":null` rather than an
  // empty object.
  static constexpr auto fields =
      std::tuple{optional_element("rule", &api::DecideResult::rule, Omit::Never)};
};

}  // namespace kesp::core::json
