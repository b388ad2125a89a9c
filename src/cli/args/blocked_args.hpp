// The arguments of `kesp blocked`, and of `kesp program`.
// `kesp blocked`: the list of blocked attempts (--limit, --program, --since) or,
// with --stats, the statistics (--hours, --top). No default is filled in here: an option that
// was not given stays absent and the service applies its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cli/args/tree.hpp"

namespace kesp::cli {

struct Blocked {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> program;
  std::optional<std::string> since;  // a date as typed; the handler reads it
  bool stats = false;
  std::optional<std::uint32_t> hours;
  std::optional<std::uint64_t> top;

  // Declares the options on the `blocked` command.
  static void add_args(args::Command& blocked);
  [[nodiscard]] static std::expected<Blocked, args::ReadError> from_matches(
      const args::Matches& blocked);

  friend bool operator==(const Blocked&, const Blocked&) = default;
};

// `kesp program PATH`: the path as typed; the handler makes it absolute.
struct Program {
  std::string path;

  static void add_args(args::Command& program);
  [[nodiscard]] static std::expected<Program, args::ReadError> from_matches(
      const args::Matches& program);

  friend bool operator==(const Program&, const Program&) = default;
};

}  // namespace kesp::cli
