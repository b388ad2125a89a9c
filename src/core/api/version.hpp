#pragma once

// What the service and its clients agree on before the first request: the release, the protocol
// and the pipe they meet on.

#include <cstdint>
#include <string_view>

#ifndef KESP_VERSION
#error "KESP_VERSION comes from the project version in the top CMakeLists.txt"
#endif

namespace kesp::core::api {

// The release of every program of this build ("kesp-mcp 0.2.0", hello's server_version).
inline constexpr std::string_view kServerVersion = KESP_VERSION;
// The protocol the service speaks and its clients ask for in `hello`.
inline constexpr std::uint32_t kProtocolVersion = 1;
// The pipe of the service when no --pipe is given.
inline constexpr std::string_view kDefaultPipeName = "kesp";

}  // namespace kesp::core::api
