/*
 * Builds JSON request params one key at a time. The order of the calls becomes the key order of
 * the output, and each function ends in `put`, unless an optional value is absent. All of them
 * return the object they were given, so calls can be chained.
 */
#include "cli/commands/rules_params.hpp"

#include "core/json/codec.hpp"
#include "core/json/codec_time_uuid.hpp"

namespace kesp::cli::params {

namespace json = core::json;

namespace {

// ordered_json keeps the place of a key that is assigned again.
Params& put(Params& p, std::string_view key, json::Value v) {
  // A value that is not an object is dropped and replaced by an empty one, since only an object
  // can take a key.
  if (!p.is_object()) p = Params::object();
  p[std::string(key)] = std::move(v);
  return p;
}

}  // namespace

Params& put_text(Params& p, std::string_view key, std::string_view value) {
  return put(p, key, json::Value(std::string(value)));
}

Params& put_object(Params& p, std::string_view key, Params value) {
  return put(p, key, std::move(value));
}

Params& put_bool(Params& p, std::string_view key, bool value) {
  return put(p, key, json::Value(value));
}

Params& put_u64(Params& p, std::string_view key, std::uint64_t value) {
  return put(p, key, json::Value(value));
}

Params& put_i32(Params& p, std::string_view key, std::int32_t value) {
  return put(p, key, json::Value(static_cast<std::int64_t>(value)));
}

Params& put_opt_u64(Params& p, std::string_view key, std::optional<std::uint64_t> value) {
  // When absent, a value put earlier under the same key stays as it was.
  return value ? put_u64(p, key, *value) : p;
}

Params& put_opt_u32(Params& p, std::string_view key, std::optional<std::uint32_t> value) {
  return value ? put_u64(p, key, *value) : p;
}

Params& put_opt_time(Params& p, std::string_view key,
                     const std::optional<core::time::Timestamp>& value) {
  return value ? put(p, key, json::Value(value->to_string())) : p;
}

Params& put_text_list(Params& p, std::string_view key, const std::vector<std::string>& values) {
  // Made an array up front, so no values give [] and not null.
  json::Value a = json::Value::array();
  for (const auto& v : values) a.push_back(v);
  return put(p, key, std::move(a));
}

Params& put_action(Params& p, std::string_view key, core::model::Action value) {
  return put_text(p, key, json::enum_text(value));
}

Params& put_direction(Params& p, std::string_view key, core::model::Direction value) {
  return put_text(p, key, json::enum_text(value));
}

Params& put_protocol(Params& p, std::string_view key, const core::model::Protocol& value) {
  // The codec chooses text or number: 47 stays 47, while ICMPv6 becomes "icmpv6".
  return put(p, key, json::to_value(value));
}

}  // namespace kesp::cli::params
