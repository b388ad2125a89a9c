/*
 * Writes filtered log lines to standard error. One mutex guards both the installed filter and the
 * output, so init can change the filter while other threads log, and lines do not mix.
 */
#include "mcp/log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/time/timestamp.hpp"

namespace kesp::mcp::log {

namespace {

// Shorter names are padded to five characters so that the targets line up.
std::string_view level_text(Level l) {
  switch (l) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return " INFO";
    case Level::Warn:
      return " WARN";
    case Level::Error:
      return "ERROR";
  }
  return "";
}

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

// Callers must hold sink_mutex(); the reference outlives the lock but may not be used without it.
Filter& current() {
  static Filter f = *parse_filter("warn");
  return f;
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view directives) {
  return Filter::parse(directives, Level::Warn);
}

void init(Filter filter) {
  std::lock_guard l(sink_mutex());
  current() = std::move(filter);
}

void init_from_env() {
  const char* env = std::getenv("KESP_LOG");
  std::optional<Filter> f;
  if (env != nullptr) f = parse_filter(env);
  init(f ? std::move(*f) : *parse_filter("warn"));
}

bool enabled(Level level, std::string_view target) {
  std::lock_guard l(sink_mutex());
  return current().enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard l(sink_mutex());
  // Asks the filter directly: the free function enabled() would lock the same non-recursive mutex
  // again.
  if (!current().enabled(level, target)) return;
  const std::string line = core::time::Timestamp::now().to_string() + " " +
                           std::string(level_text(level)) + " " + std::string(target) + ": " +
                           std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kesp::mcp::log
