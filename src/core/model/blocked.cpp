/*
 * Connects the field tables of the header to the generic JSON code: the status goes through
 * json::to_value, the connection through RecordCodec, whose read status is passed on unchanged.
 */
#include "core/model/blocked.hpp"

#include "core/json/value.hpp"

namespace kesp::core::model {

json::Value BlockEventsStatus::to_value() const { return json::to_value(*this); }

}  // namespace kesp::core::model

namespace kesp::core::json {

Status Codec<model::BlockedConnection>::read(Reader& r, model::BlockedConnection& out) {
  return RecordCodec<model::BlockedConnection>::read(r, out);
}

void Codec<model::BlockedConnection>::write(Writer& w, const model::BlockedConnection& v) {
  RecordCodec<model::BlockedConnection>::write(w, v);
}

}  // namespace kesp::core::json
