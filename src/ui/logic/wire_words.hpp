// The service's words for six enumerations, as table cells and sort keys show them.
#pragma once

#include <string>

#include "core/model/enums.hpp"

namespace kesp::ui::logic {

[[nodiscard]] std::string client_kind_text(core::model::ClientKind kind);
[[nodiscard]] std::string object_type_text(core::model::ObjectType type);
[[nodiscard]] std::string owner_text(core::model::Owner owner);
[[nodiscard]] std::string action_text(core::model::Action action);
[[nodiscard]] std::string alert_kind_text(core::model::AlertKind kind);
[[nodiscard]] std::string direction_text(core::model::Direction direction);

}  // namespace kesp::ui::logic
