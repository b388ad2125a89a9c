// The service's words for six enumerations, as table cells and sort keys show them, and the
// alert badge's words for people.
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

// What a person reads for an alert's kind on its badge, in the words the window uses elsewhere:
// "Block events off", "To review", "Malware hash".
[[nodiscard]] std::string alert_kind_label(core::model::AlertKind kind);

}  // namespace kesp::ui::logic
