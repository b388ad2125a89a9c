/*
 * Turns enumeration values into text in two ways. Wire words mostly come from the name tables the
 * JSON layer holds, so cells and records agree; action and direction are two-way choices made
 * here. The badge label is a separate wording and never feeds back into the wire words.
 */
#include "ui/logic/wire_words.hpp"

#include <cstddef>

#include "core/model/enum_names.hpp"

namespace kesp::ui::logic {

namespace {

// The word the record writers use; empty for a value outside the table.
template <class E>
std::string word(E value) {
  // The value itself is the index, so the table must list names in enumerator order.
  const auto& names = core::json::EnumTraits<E>::names;
  const auto i = static_cast<std::size_t>(value);
  return i < names.size() ? std::string(names[i]) : std::string();
}

}  // namespace

std::string client_kind_text(core::model::ClientKind kind) { return word(kind); }
std::string object_type_text(core::model::ObjectType type) { return word(type); }
std::string owner_text(core::model::Owner owner) { return word(owner); }
std::string alert_kind_text(core::model::AlertKind kind) { return word(kind); }

// Any value other than Allow reads as "block".
std::string action_text(core::model::Action action) {
  return action == core::model::Action::Allow ? "allow" : "block";
}

std::string direction_text(core::model::Direction direction) {
  return direction == core::model::Direction::In ? "in" : "out";
}

std::string alert_kind_label(core::model::AlertKind kind) {
  using K = core::model::AlertKind;
  switch (kind) {
    case K::DriftAdopted:
      return "Change adopted";
    case K::DriftRestored:
      return "Restored";
    case K::Conflict:
      return "Conflict";
    case K::ApplyFailed:
      return "Not applied";
    case K::BlockEventsUnavailable:
      return "Block events off";
    case K::ForeignRuleAdopted:
      return "Rule adopted";
    case K::HashMatch:
      return "Malware hash";
    case K::UnreviewedRules:
      return "To review";
  }
  // Reached only by a value outside the cases; without a default label, compilers can warn about
  // an unhandled new kind.
  return "Alert";
}

}  // namespace kesp::ui::logic
