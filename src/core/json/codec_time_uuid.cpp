/*
 * Reads timestamps and UUIDs from JSON strings and writes them back as quoted text; a text that
 * does not parse is reported through the reader, so its message gains a position when there is
 * one.
 */
#include "core/json/codec_time_uuid.hpp"

namespace kesp::core::json {

Status Codec<time::Timestamp>::read(Reader& r, time::Timestamp& out) {
  auto s = r.read_string_view("an RFC 3339 formatted date and time string");
  if (!s) return std::unexpected(s.error());
  auto t = time::Timestamp::parse_rfc3339(*s);
  if (!t) return fail(r.error(t.error()).message);
  out = *t;
  return {};
}

void Codec<time::Timestamp>::write(Writer& w, const time::Timestamp& v) {
  // Time texts never need escaping.
  std::string s = "\"";
  v.append_to(s);
  s.push_back('"');
  w.raw(s);
}

Status Codec<uuid::Uuid>::read(Reader& r, uuid::Uuid& out) {
  auto s = r.read_string_view("a formatted UUID string");
  if (!s) return std::unexpected(s.error());
  auto id = uuid::Uuid::parse(*s);
  if (!id) return fail(r.error("UUID parsing failed: " + id.error()).message);
  out = *id;
  return {};
}

void Codec<uuid::Uuid>::write(Writer& w, const uuid::Uuid& v) {
  std::string s = "\"";
  v.append_to(s);
  s.push_back('"');
  w.raw(s);
}

Expected<uuid::Uuid> KeyCodec<uuid::Uuid>::parse(const std::string& key) {
  auto id = uuid::Uuid::parse(key);
  // The position is left out here because the map codec passes this message through the reader's
  // own error call, which adds it.
  if (!id) return std::unexpected(Error{"UUID parsing failed: " + id.error()});
  return *id;
}

}  // namespace kesp::core::json
