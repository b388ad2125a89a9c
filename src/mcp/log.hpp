#pragma once

// The log of kesp-mcp: plain lines on standard error (standard output carries MCP), filtered by
// the directives of KESP_LOG ("warn" when unset or unreadable).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/log_filter.hpp"

namespace kesp::mcp::log {

using Level = core::text::LogLevel;

using Filter = core::text::LogFilter;

// The directives of KESP_LOG (core/text/log_filter.hpp); with targets only, the rest logs
// warnings.
[[nodiscard]] std::optional<Filter> parse_filter(std::string_view directives);

// Installs the filter from KESP_LOG.
void init_from_env();
void init(Filter filter);
[[nodiscard]] bool enabled(Level level, std::string_view target);
// "TIME LEVEL target: message"
void write(Level level, std::string_view target, std::string_view message);

}  // namespace kesp::mcp::log
