#pragma once

// The handshake every connection opens with: what a client says about itself and what the
// service answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/api/version.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"

namespace kesp::core::api {

struct HelloParams {
  std::uint32_t protocol_version = 0;
  model::ClientKind client_kind = model::ClientKind::Cli;
  std::string client_name;

  friend bool operator==(const HelloParams&, const HelloParams&) = default;
};

// The service fills every field; a client keeps what it read with the connection and checks
// nothing in it.
struct HelloResult {
  std::string server_version = std::string(kServerVersion);
  std::uint32_t protocol_version = kProtocolVersion;
  bool enabled = false;
  bool mcp_write_enabled = false;
  bool mcp_enabled = true;  // older services leave it out
  std::string rule_group;
  std::string backend;

  friend bool operator==(const HelloResult&, const HelloResult&) = default;
};

}  // namespace kesp::core::api

namespace kesp::core::json {

template <>
struct RecordTraits<api::HelloParams> {
  using P = api::HelloParams;
  static constexpr std::string_view name = "HelloParams";
  static constexpr auto fields = std::tuple{
      required("protocol_version", &P::protocol_version),
      required("client_kind", &P::client_kind),
      required("client_name", &P::client_name),
  };
};

template <>
struct RecordTraits<api::HelloResult> {
  using R = api::HelloResult;
  static constexpr std::string_view name = "HelloResult";
  static constexpr auto fields = std::tuple{
      required("server_version", &R::server_version),
      required("protocol_version", &R::protocol_version),
      required("enabled", &R::enabled),
      required("mcp_write_enabled", &R::mcp_write_enabled),
      with_default("mcp_enabled", &R::mcp_enabled),
      required("rule_group", &R::rule_group),
      required("backend", &R::backend),
  };
};

}  // namespace kesp::core::json
