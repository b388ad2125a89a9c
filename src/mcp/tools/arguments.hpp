#pragma once

// Tool arguments held to the tool's published input schema before anything reads them, so that
// what the schema refuses is refused, in the words of the schema: the key, the value and what the
// key takes.

#include <optional>
#include <span>
#include <string_view>

#include "core/api/short_id.hpp"
#include "core/json/value.hpp"
#include "mcp/tools/result.hpp"

namespace kesp::mcp::tools {

// An argument that holds an id of a kind the service reads as a UUID; the clients also take the
// short form (core/api/short_id).
struct IdArgument {
  std::string_view key;
  core::api::IdKind kind;
  std::string_view listed_by;  // the tool that lists the ids
};

// The first fault of `args` against `schema` (an input schema of schema.hpp): a key the schema
// does not name, then, property by property in the schema's order, a required one that is
// missing, a value of another type, outside its enumeration or range, or an id of `ids` in no
// form of its kind. Nested records are checked alike; a key inside one is named after both
// ("outer.inner").
[[nodiscard]] std::optional<ArgError> check_arguments(const core::json::Value& schema,
                                                      const core::json::Value& args,
                                                      std::span<const IdArgument> ids = {});

}  // namespace kesp::mcp::tools
