#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/log_filter.hpp"

namespace kesp::service::logging {

using Level = core::text::LogLevel;

using Filter = core::text::LogFilter;

// The directives of KESP_LOG (core/text/log_filter.hpp); with targets only, the rest logs
// errors. Nothing when the text does not read as a whole.
[[nodiscard]] std::optional<Filter> parse_filter(std::string_view directives);
// KESP_LOG, or "info" when it is unset or cannot be read.
[[nodiscard]] Filter filter_from_env();

struct Field {
  std::string_view name;
  std::string value;
};

// Sets up the process's one logger: the day's file "service-YYYY-MM-DD.log" (local date) in
// `folder` when given and it can be made, and standard error when `console` is set, coloured
// only when it is a terminal and NO_COLOR is unset or empty. A second call is ignored; a folder
// or file that cannot be made leaves no file output. False when an output asked for is missing
// (a second call answers for the first).
bool init(const std::optional<std::filesystem::path>& folder, bool console);

// Whether an event would be written (so callers can skip building costly texts).
[[nodiscard]] bool enabled(Level level, std::string_view target);
// One event: the target is the module path ("kesp_service::app"); fields follow the message
// as name=value.
void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

// Test support: every event that passes the filter also goes to `hook` as its line (target,
// ": ", message, fields); an empty hook removes it. Set it before the threads that log start
// and remove it after they end.
using TestHook = std::function<void(Level, std::string_view line)>;
void set_test_hook(TestHook hook);

// The file name for a local date text: "service-2025-03-14.log".
[[nodiscard]] std::string file_name(std::string_view local_date);

}  // namespace kesp::service::logging
