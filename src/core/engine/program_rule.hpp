#pragma once

// The body of a rule made from one program, by a decision on a notification or by learning; not
// for other areas.

#include <optional>
#include <string>
#include <string_view>

#include "core/api/rule_checks.hpp"
#include "core/model/managed_rule.hpp"
#include "core/path/path.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::engine::notify_internal {

// The file name, and the service in parentheses when there is one. The caller never gave this
// name, so it is cut to the name's limit rather than refused for its length.
[[nodiscard]] inline std::string program_rule_name(std::string_view program,
                                                   const std::optional<std::string>& service) {
  std::string name = path::file_name(program);
  if (service) {
    name += " (";
    name += *service;
    name += ')';
  }
  return std::string(text::truncate_chars(name, api::rules::kMaxNameChars));
}

// An outbound rule of the program for any protocol, port and address.
[[nodiscard]] inline model::RuleSpec program_rule_spec(std::string_view program,
                                                       std::optional<std::string> service,
                                                       model::Action action,
                                                       std::string description) {
  model::RuleSpec spec;
  spec.name = program_rule_name(program, service);
  spec.program = std::string(program);
  spec.service = std::move(service);
  spec.direction = model::Direction::Out;
  spec.action = action;
  spec.enabled = true;
  spec.description = std::move(description);
  return spec;
}

}  // namespace kesp::core::engine::notify_internal
