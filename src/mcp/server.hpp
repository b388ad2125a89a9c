#pragma once

// The server object and its answers to the host's MCP requests.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/envelope.hpp"
#include "core/api/version.hpp"
#include "core/json/value.hpp"
#include "mcp/peer.hpp"
#include "mcp/tools/result.hpp"
#include "mcp/tools/service.hpp"

namespace kesp::mcp {

inline constexpr std::string_view kServerName = "kesp";
inline constexpr std::string_view kPreferredVersion = "2026-07-28";
inline constexpr std::string_view kMetaRevision = "2026-07-28";
inline constexpr std::array<std::string_view, 5> kKnownVersions = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

// The keys that the protocol defines for `_meta`.
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities =
    "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

inline constexpr std::int32_t kUnsupportedVersion = -32022;

[[nodiscard]] std::string_view instructions();
// The version an `initialize` asking for `requested` is answered with.
[[nodiscard]] std::string negotiate_version(std::string_view requested);

using Reply = std::expected<core::json::Value, tools::McpError>;

class McpServer {
 public:
  explicit McpServer(std::string pipe_name, tools::Connector connector = {});

  // Server information with the preferred version.
  [[nodiscard]] core::json::Value get_info() const;
  // One request (params null when absent) and its answer: a result or a JSON-RPC error.
  [[nodiscard]] Reply handle_request(std::string_view method, const core::json::Value& params);

  [[nodiscard]] Peer& peer() { return peer_; }
  [[nodiscard]] tools::ServiceLink& service() { return link_; }

 private:
  Reply initialize(const core::json::Value& params);
  Reply call_tool(const core::json::Value& params);
  std::string session_revision() const;

  Peer peer_;
  tools::ServiceLink link_;
};

}  // namespace kesp::mcp
