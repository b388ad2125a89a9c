#pragma once

// Small helpers shared by the rule, wildcard and filter-list operations of the engine; not for
// other areas.

#include <string>
#include <string_view>

#include "core/api/error.hpp"
#include "core/model/alert.hpp"
#include "core/model/enums.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::engine::rules_internal {

// The owner of the rules this service makes, from its rule group.
[[nodiscard]] inline model::Owner own_owner(std::string_view rule_group) {
  return text::iequals_ascii(rule_group, "kesp-test") ? model::Owner::KespTest : model::Owner::Kesp;
}

[[nodiscard]] inline model::ObjectRef rule_object(const uuid::Uuid& id) {
  return model::ObjectRef{model::ObjectType::Rule, id.to_string()};
}

[[nodiscard]] inline model::ObjectRef wildcard_object(const uuid::Uuid& id) {
  return model::ObjectRef{model::ObjectType::Wildcard, id.to_string()};
}

[[nodiscard]] inline model::ObjectRef derived_object(const uuid::Uuid& id) {
  return model::ObjectRef{model::ObjectType::Derived, id.to_string()};
}

[[nodiscard]] inline model::ObjectRef list_object(std::string_view id) {
  return model::ObjectRef{model::ObjectType::List, std::string(id)};
}

}  // namespace kesp::core::engine::rules_internal
