// How an elevated kesp run went, from the end of the started program and the report it left on
// the result pipe.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kesp::ui::logic {

// The elevated program ended with this exit code.
struct Exited {
  std::uint32_t code = 0;
  friend bool operator==(const Exited&, const Exited&) = default;
};
// The user refused the elevation prompt.
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
using ElevatedExit = std::variant<Exited, Cancelled>;

// The end of an elevated start, or why starting or waiting for the program failed.
using StartResult = std::expected<ElevatedExit, std::string>;

struct AdminOutcome {
  enum class Kind : std::uint8_t { Success, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // for the user; Failed only

  static AdminOutcome success() { return {Kind::Success, {}}; }
  static AdminOutcome cancelled() { return {Kind::Cancelled, {}}; }
  static AdminOutcome failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  friend bool operator==(const AdminOutcome&, const AdminOutcome&) = default;
};

// "kesp failed with exit code {}", the code as an unsigned decimal number.
[[nodiscard]] std::string exit_code_text(std::uint32_t code);

// A start failure stays that failure; a refusal is Cancelled. An exit succeeds only with code 0
// and no readable report or one whose `ok` is true; a failure's message is the report's
// non-empty `error.message`, else the exit-code sentence. A report is the result text, trimmed,
// read as exactly one JSON value; anything else counts as no report.
[[nodiscard]] AdminOutcome admin_outcome(const StartResult& start,
                                         const std::optional<std::string>& result_text);

}  // namespace kesp::ui::logic
