#pragma once

// Checks of rule and wildcard bodies before they are stored or sent to the firewall. They refuse
// what Windows Firewall would refuse or misread and bring the texts into the one form kesp keeps:
// name trimmed, program expanded, white space out of port and address lists, "*" as "".
// Pure: they read only their arguments and the environment given. The service runs them on
// every write; the desktop's editors run them before they send, to mark every bad field at once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/model/managed_rule.hpp"
#include "core/model/rule.hpp"
#include "core/model/wildcard_rule.hpp"
#include "core/path/environment.hpp"

namespace kesp::core::api::rules {

inline constexpr std::size_t kMaxNameChars = 100;
inline constexpr std::size_t kMaxDescriptionChars = 500;
inline constexpr std::size_t kMaxServiceChars = 256;
inline constexpr std::size_t kMaxAddressListBytes = 10000;

// The first failing check ends the check; every failure is E_INVALID_ARGUMENT naming its field.
[[nodiscard]] Result<model::RuleSpec> check_rule_spec(
    model::RuleSpec spec, const path::Environment& env = path::process_environment());
[[nodiscard]] Result<model::WildcardSpec> check_wildcard_spec(model::WildcardSpec spec);

// Every failing field's first failure instead, in the order of the checks; empty when the body
// passes.
[[nodiscard]] std::vector<KespError> rule_spec_errors(model::RuleSpec spec,
                                                      const path::Environment& env);
[[nodiscard]] std::vector<KespError> wildcard_spec_errors(model::WildcardSpec spec);

// A name-like text: 1 to 100 characters once trimmed, no control character, no "|".
[[nodiscard]] Status check_text(std::string_view field, std::string_view value);
[[nodiscard]] Status check_service(std::string_view value);
// White space removed; "" for any port; needs tcp or udp otherwise.
[[nodiscard]] Result<std::string> check_ports(std::string_view field, std::string_view list,
                                              const model::Protocol& protocol);
// White space removed; "" for any address; keywords, addresses, blocks and ranges.
[[nodiscard]] Result<std::string> check_addresses(std::string_view list);
// One port 1-65535: an optional "+" and decimal digits.
[[nodiscard]] Result<std::uint16_t> parse_number(std::string_view field, std::string_view text);

}  // namespace kesp::core::api::rules
