// The KESP_LOG directives every kesp program reads: "level", "target=level" or a bare "target"
// (everything of it), separated by commas; "off" silences. The longest target that is a prefix
// of an event's target decides; the bare level applies to the rest. Each program has its own
// sink; this only says which events pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::core::text {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

class LogFilter {
 public:
  // Everything at `default_max` or above passes; none: nothing passes.
  explicit LogFilter(std::optional<LogLevel> default_max) : default_max_(default_max) {}

  // Nothing when the text does not read as a whole. `otherwise` is the level for targets no
  // directive names when the text has no bare level.
  [[nodiscard]] static std::optional<LogFilter> parse(std::string_view directives,
                                                      std::optional<LogLevel> otherwise);

  [[nodiscard]] bool enabled(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    std::optional<LogLevel> max;  // none: off
  };
  std::vector<Directive> directives_;  // longest target first
  std::optional<LogLevel> default_max_;
};

}  // namespace kesp::core::text
