// The params builder for the requests of kesp that the service's records would write otherwise
// (another key order, a key always sent): a JSON object whose keys keep their insertion order.
// Putting a key again replaces its value in place; the optional forms leave the object alone when
// the value is absent, so an option that was not given never shows up as a null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/model/enums.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::cli::params {

using Params = core::json::Value;

[[nodiscard]] inline Params empty() { return Params::object(); }

Params& put_text(Params& p, std::string_view key, std::string_view value);
Params& put_object(Params& p, std::string_view key, Params value);
Params& put_bool(Params& p, std::string_view key, bool value);
Params& put_u64(Params& p, std::string_view key, std::uint64_t value);
Params& put_i32(Params& p, std::string_view key, std::int32_t value);
Params& put_opt_u64(Params& p, std::string_view key, std::optional<std::uint64_t> value);
Params& put_opt_u32(Params& p, std::string_view key, std::optional<std::uint32_t> value);
// RFC 3339 in UTC, with 3, 6 or 9 fraction digits only when the sub-second part needs them.
Params& put_opt_time(Params& p, std::string_view key,
                     const std::optional<core::time::Timestamp>& value);
// An array of strings, also when empty.
Params& put_text_list(Params& p, std::string_view key, const std::vector<std::string>& values);
Params& put_action(Params& p, std::string_view key, core::model::Action value);
Params& put_direction(Params& p, std::string_view key, core::model::Direction value);
// "any", "tcp", "udp", "icmpv4", "icmpv6", or the protocol number as a JSON number.
Params& put_protocol(Params& p, std::string_view key, const core::model::Protocol& value);

}  // namespace kesp::cli::params
