#pragma once

// The tool catalogue: per tool a descriptor for tools/list and an entry for tools/call.

#include <map>
#include <span>
#include <string_view>

#include "core/json/value.hpp"
#include "mcp/peer.hpp"
#include "mcp/tools/arguments.hpp"
#include "mcp/tools/result.hpp"
#include "mcp/tools/schema.hpp"
#include "mcp/tools/service.hpp"

namespace kesp::mcp::tools {

enum class ToolKind : std::uint8_t { ReadOnly, AdditiveWrite, DestructiveWrite, PlainWrite };

// What a tool's entry receives from a tools/call.
struct ToolContext {
  ServiceLink& link;
  const Peer& peer;
  const core::json::Value* arguments;  // null when the call carried none
};

using Entry = ToolOutcome (*)(const ToolContext&);

struct Route {
  std::string_view name;
  std::string_view description;
  ToolKind kind = ToolKind::ReadOnly;
  SharedSchema input_schema;
  Entry entry = nullptr;
  std::span<const IdArgument> ids;  // the arguments that hold ids, checked with the schema

  // {name, description, inputSchema, annotations}
  [[nodiscard]] core::json::Value descriptor() const;
};

// Ordered by name, byte for byte: tools/list publishes it in this order.
using Catalogue = std::map<std::string_view, Route>;

// Built per tools/list and tools/call.
[[nodiscard]] Catalogue tool_router();

[[nodiscard]] core::json::Value annotations(ToolKind kind);

}  // namespace kesp::mcp::tools
