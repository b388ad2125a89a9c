#pragma once

// The desktop's reading of wildcard rules. A wildcard view holds its rule's keys, its body's keys
// and `derived_count` side by side in one object; it is read in passes (the count, then the rule's
// own seven keys, then the body's eleven), which fixes which fault is reported when there are
// several. There is no array form.

#include <vector>

#include "core/api/rule_results.hpp"
#include "core/json/error.hpp"
#include "core/json/value.hpp"
#include "core/model/alert.hpp"
#include "core/model/rule.hpp"
#include "core/model/wildcard_rule.hpp"
#include "ui/wire/buffered_value.hpp"

namespace kesp::ui::wire {

// The reply of wildcards.create and wildcards.update; anything but an object is refused as
// "struct WildcardView".
[[nodiscard]] core::json::Expected<core::api::WildcardView> wildcard_view_from_value(
    core::json::Value value);
[[nodiscard]] core::json::Expected<core::api::WildcardView> wildcard_view_from_object(
    core::json::Value::object_t object);
// An array whose every element is a wildcard view object.
[[nodiscard]] core::json::Expected<std::vector<core::api::WildcardView>>
wildcard_view_list_from_value(core::json::Value value);
// The reply of wildcards.list, as an object or a one-element array.
[[nodiscard]] core::json::Expected<core::api::ItemsResult<core::api::WildcardView>>
wildcard_items_from_value(core::json::Value value);

// The rule and its body from the pairs collected from one view object, in the object's order;
// pairs of neither are dropped.
[[nodiscard]] core::json::Expected<core::model::WildcardRule> wildcard_rule_from_object(
    BufferedEntries entries);

// `created_by` of a view: an object, or an array of two or three elements.
[[nodiscard]] core::json::Expected<core::model::ClientRef> client_ref_from_buffered(
    BufferedValue value);
// A protocol by name or by number, as every record reads it.
[[nodiscard]] core::json::Expected<core::model::Protocol> protocol_from_buffered(
    BufferedValue value);
// `direction` and `action` of a view: a name, or an object whose one key names the value and
// holds null or an empty object.
[[nodiscard]] core::json::Expected<core::model::Direction> direction_from_buffered(
    BufferedValue value);
[[nodiscard]] core::json::Expected<core::model::Action> action_from_buffered(BufferedValue value);

}  // namespace kesp::ui::wire
