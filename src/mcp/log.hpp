#pragma once

// The log of kesp-mcp: plain lines on standard error (standard output carries MCP), filtered by
// the directives of KESP_LOG ("warn" when unset or unreadable).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::mcp::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "level", "target=level" or a bare "target", separated by commas; "off" silences. The longest
// target that prefixes an event's target decides, the bare level the rest.
class Filter {
 public:
  [[nodiscard]] static std::optional<Filter> parse(std::string_view directives);
  [[nodiscard]] bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<Level> max;  // none: off
  };
  std::vector<Directive> directives_;  // longest target first
  std::optional<Level> default_max_ = Level::Warn;
};

// Installs the filter from KESP_LOG.
void init_from_env();
void init(Filter filter);
[[nodiscard]] bool enabled(Level level, std::string_view target);
// "TIME LEVEL target: message"
void write(Level level, std::string_view target, std::string_view message);

}  // namespace kesp::mcp::log
