/*
 * Turns a comma-separated list of directives into a log filter and answers whether a message
 * passes it. A bare level sets the default, while a target, with or without a level, adds an entry
 * to a list. Parsing ends by sorting that list longest target first, and enabled relies on this
 * order: the first prefix that matches is the most specific one.
 */
#include "core/text/log_filter.hpp"

#include <algorithm>
#include <utility>

#include "core/text/ascii.hpp"

namespace kesp::core::text {
namespace {

// A level word: `known` false when it is none; `off` for the word that silences.
struct LevelWord {
  bool known = false;
  std::optional<LogLevel> max;  // none: off
};

LevelWord parse_level(std::string_view s) {
  const std::string lower = ascii_lower(s);
  constexpr std::pair<std::string_view, LogLevel> kWords[] = {{"trace", LogLevel::Trace},
                                                              {"debug", LogLevel::Debug},
                                                              {"info", LogLevel::Info},
                                                              {"warn", LogLevel::Warn},
                                                              {"error", LogLevel::Error}};
  for (const auto& [word, level] : kWords)
    if (lower == word) return {true, level};
  if (lower == "off") return {true, std::nullopt};
  return {};
}

std::string_view trim_blanks(std::string_view s) {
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

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view directives,
                                          std::optional<LogLevel> otherwise) {
  // `otherwise` stays the default unless a bare level replaces it; of several bare levels the last
  // wins.
  LogFilter f(otherwise);
  bool any = false;
  while (!directives.empty()) {
    const std::size_t comma = directives.find(',');
    const std::string_view part = trim_blanks(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view() : directives.substr(comma + 1);
    // Stray commas are harmless, as in "info,", but text of nothing but commas and blanks leaves
    // `any` false and is refused.
    if (part.empty()) continue;
    any = true;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      // Level words come first, so a bare "debug" is never a target. A misspelt level such as
      // "inof" passes as a target at Trace.
      if (auto lvl = parse_level(part); lvl.known) {
        f.default_max_ = lvl.max;
      } else if (valid_target(part)) {
        f.directives_.push_back({std::string(part), LogLevel::Trace});
      } else {
        return std::nullopt;
      }
      continue;
    }
    const std::string_view target = trim_blanks(part.substr(0, eq));
    auto lvl = parse_level(trim_blanks(part.substr(eq + 1)));
    // "net=" fails here because an empty word is no level, and "a=b=info" because the split is at
    // the first '='.
    if (!lvl.known || !valid_target(target)) return std::nullopt;
    f.directives_.push_back({std::string(target), lvl.max});
  }
  if (!any) return std::nullopt;
  // Stable, so when one target is given twice the directive written first stays ahead and decides.
  std::stable_sort(
      f.directives_.begin(), f.directives_.end(),
      [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
  return f;
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  for (const auto& d : directives_) {
    // The match is a plain text prefix: "net" also covers "network". The matching entry decides
    // alone, without the default: under "info,net=off,net::tls=debug", "net::dns" is silent, while
    // "net::tls" is held to debug.
    if (target.starts_with(d.target)) return d.max && level >= *d.max;
  }
  return default_max_ && level >= *default_max_;
}

}  // namespace kesp::core::text
