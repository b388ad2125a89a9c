#pragma once

// The rule guard's pure parts: comparing the rules of other programs with what the guard knows,
// the accepted-list operations, and the details its audit entries carry.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/model/guard_state.hpp"
#include "core/model/rule.hpp"
#include "core/time/timestamp.hpp"

namespace kesp::core::engine::guard {

struct DiffResult {
  std::vector<model::PendingRule> new_pending;  // by rule name, as appended to `pending`
  std::vector<model::FwRule> trusted;           // accepted for their group, by fingerprint
};

// Brings `accepted`, `pending` and `disabled` up to the rules of other programs now in the
// firewall; `foreign` holds only such rules.
DiffResult diff(model::GuardState& guard, const std::vector<model::FwRule>& foreign,
                time::Timestamp now);

// Appends n copies of the fingerprint and sorts the whole list.
void accept_copies(std::vector<std::string>& accepted, std::string_view fingerprint, std::size_t n);
// Removes up to n entries of the fingerprint; the others keep their order.
void drop_copies(std::vector<std::string>& accepted, std::string_view fingerprint, std::size_t n);
// Every given rule accepted as it is, one entry each; nothing pending any more.
void reset_accepted(model::GuardState& guard, const std::vector<model::FwRule>& foreign);

// The details of the guard's audit entries: name, group, program, service, direction, action,
// protocol number, ports, addresses and enabled.
[[nodiscard]] json::Value rule_details(const model::FwRule& rule);

// "review:" and the fingerprint.
[[nodiscard]] std::string review_id(std::string_view fingerprint);

}  // namespace kesp::core::engine::guard
