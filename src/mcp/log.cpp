#include "mcp/log.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/time/timestamp.hpp"

namespace kesp::mcp::log {

namespace {

// A level word: `known` false when it is none; `off` for the word that silences.
struct LevelWord {
  bool known = false;
  bool off = false;
  Level level = Level::Trace;
};

LevelWord parse_level(std::string_view s) {
  std::string lower;
  for (char c : s) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  constexpr std::pair<std::string_view, Level> kWords[] = {{"trace", Level::Trace},
                                                           {"debug", Level::Debug},
                                                           {"info", Level::Info},
                                                           {"warn", Level::Warn},
                                                           {"error", Level::Error}};
  for (const auto& [word, level] : kWords)
    if (lower == word) return {true, false, level};
  if (lower == "off") return {true, true, Level::Trace};
  return {};
}

std::optional<Level> as_max(const LevelWord& w) {
  if (w.off) return std::nullopt;
  return w.level;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-' || c == '.';
  });
}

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

Filter& current() {
  static Filter f = *Filter::parse("warn");
  return f;
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter f;
  bool any = false;
  while (!directives.empty()) {
    const std::size_t comma = directives.find(',');
    std::string_view part = trim_ascii(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    if (part.empty()) continue;
    any = true;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto lvl = parse_level(part); lvl.known) {
        f.default_max_ = as_max(lvl);
      } else if (valid_target(part)) {
        f.directives_.push_back({std::string(part), Level::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim_ascii(part.substr(0, eq));
    auto lvl = parse_level(trim_ascii(part.substr(eq + 1)));
    if (!lvl.known || !valid_target(target)) return std::nullopt;
    f.directives_.push_back({std::string(target), as_max(lvl)});
  }
  if (!any) return std::nullopt;
  std::stable_sort(
      f.directives_.begin(), f.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  for (const auto& d : directives_) {
    if (target.starts_with(d.target)) return d.max && level >= *d.max;
  }
  return default_max_ && level >= *default_max_;
}

void init(Filter filter) {
  std::lock_guard l(sink_mutex());
  current() = std::move(filter);
}

void init_from_env() {
  const char* env = std::getenv("KESP_LOG");
  std::optional<Filter> f;
  if (env != nullptr) f = Filter::parse(env);
  init(f ? std::move(*f) : *Filter::parse("warn"));
}

bool enabled(Level level, std::string_view target) {
  std::lock_guard l(sink_mutex());
  return current().enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::lock_guard l(sink_mutex());
  if (!current().enabled(level, target)) return;
  const std::string line = core::time::Timestamp::now().to_string() + " " +
                           std::string(level_text(level)) + " " + std::string(target) + ": " +
                           std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kesp::mcp::log
