#pragma once

// The one entry point that turns the `result` of a reply into the record a call expects. Every
// record is read by the service's own field table; wildcard views, whose keys lie flat in one
// object, are read in passes (wildcard_view.hpp).

#include <type_traits>
#include <utility>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "ui/wire/wildcard_view.hpp"

namespace kesp::ui::wire {

// Errors carry no position: a value has none. The value is taken whole because the wildcard
// readers consume it; the field tables read it in place.
template <class T>
core::json::Expected<T> read_reply(
    core::json::Value value) {  // NOLINT(performance-unnecessary-value-param)
  if constexpr (std::is_same_v<T, core::api::WildcardView>) {
    return wildcard_view_from_value(std::move(value));
  } else if constexpr (std::is_same_v<T, core::api::ItemsResult<core::api::WildcardView>>) {
    return wildcard_items_from_value(std::move(value));
  } else if constexpr (std::is_same_v<T, std::vector<core::api::WildcardView>>) {
    return wildcard_view_list_from_value(std::move(value));
  } else {
    return core::json::from_value<T>(value);
  }
}

}  // namespace kesp::ui::wire
