#pragma once

// Test support: the service's answer to a client's hello, as the one line a fake service sends.

#include <string>

namespace kesp::ipc::testing {

inline const std::string kHelloOk =
    R"({"jsonrpc":"2.0","id":1,"result":{"server_version":"0.2.0","protocol_version":1,)"
    R"("enabled":true,"mcp_write_enabled":false,"mcp_enabled":true,"rule_group":"kesp",)"
    R"("backend":"memory"}})"
    "\n";

}  // namespace kesp::ipc::testing
