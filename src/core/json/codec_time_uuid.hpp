/*
 * Lets timestamps and UUIDs serve as values, and UUIDs as map keys, in the general codec
 * templates.
 */
#pragma once

#include "core/json/codec.hpp"
#include "core/time/timestamp.hpp"
#include "core/uuid/uuid.hpp"

namespace kesp::core::json {

template <>
struct Codec<time::Timestamp> {
  static Status read(Reader& r, time::Timestamp& out);
  static void write(Writer& w, const time::Timestamp& v);
};

template <>
struct Codec<uuid::Uuid> {
  static Status read(Reader& r, uuid::Uuid& out);
  static void write(Writer& w, const uuid::Uuid& v);
};

template <>
struct KeyCodec<uuid::Uuid> {
  static Expected<uuid::Uuid> parse(const std::string& key);
  // Returned by value; the map writer uses it within one full expression, while the temporary
  // still lives.
  static std::string text(const uuid::Uuid& k) { return k.to_string(); }
};

}  // namespace kesp::core::json
