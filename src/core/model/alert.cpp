#include "core/model/alert.hpp"

#include <utility>

namespace kesp::core::model {

json::Value ObjectRef::to_value() const { return json::to_value(*this); }
std::string ObjectRef::to_json() const { return json::to_text(*this, json::Layout::Compact); }
std::string ObjectRef::to_json_pretty() const { return json::to_text(*this, json::Layout::Pretty); }

ClientRef ClientRef::service() {
  return ClientRef{ClientKind::Service, std::string(kServiceClientName), current_process_id()};
}

json::Value ClientRef::to_value() const { return json::to_value(*this); }
std::string ClientRef::to_json() const { return json::to_text(*this, json::Layout::Compact); }
std::string ClientRef::to_json_pretty() const { return json::to_text(*this, json::Layout::Pretty); }

Alert Alert::raise(AlertKind kind, ObjectRef object, std::string message) {
  return Alert{uuid::Uuid::new_v4(), time::Timestamp::now(), kind,
               std::move(object),    std::move(message),     AlertState::Open};
}

json::Value Alert::to_value() const { return json::to_value(*this); }
std::string Alert::to_json_pretty() const { return json::to_text(*this, json::Layout::Pretty); }

}  // namespace kesp::core::model
