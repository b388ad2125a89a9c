/*
 * Hands the root record to RecordCodec by name, since calling Codec<model::State> here would
 * recurse into itself.
 */
#include "core/model/state.hpp"

namespace kesp::core::json {

Status Codec<model::State>::read(Reader& r, model::State& out) {
  return RecordCodec<model::State>::read(r, out);
}

void Codec<model::State>::write(Writer& w, const model::State& v) {
  RecordCodec<model::State>::write(w, v);
}

}  // namespace kesp::core::json
