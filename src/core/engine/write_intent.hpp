#pragma once

// The engine's side of the firewall intent record: every firewall change names its rules there
// before it is made, each name once until the state that covers it is saved. The first name of
// a write group or of a run of changes outside one reaches the disk before its change; the
// names after it within the same group are written without waiting for the disk, which a killed
// process keeps all the same.

#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/rule.hpp"
#include "core/store/firewall_intent.hpp"

namespace kesp::core::engine {

class WriteIntent {
 public:
  explicit WriteIntent(std::unique_ptr<store::FirewallIntent> record)
      : record_(std::move(record)) {}

  // What an earlier run left; its names count as noted, so the start's own repairs add none.
  [[nodiscard]] Result<store::FirewallIntentRecord> take_left();
  // Before the firewall call; a failure is the call's, and the firewall is not touched.
  [[nodiscard]] Status note_rules(std::span<const std::string> names);
  [[nodiscard]] Status note_rule(std::string_view name) {
    const std::string one(name);
    return note_rules(std::span(&one, 1));
  }
  // Names the rule an add or replacement puts in, when a start would have to settle it.
  [[nodiscard]] Status note_added(const model::FwRule& rule);
  [[nodiscard]] Status note_policies();
  // Before kesp's rules are moved into `group`.
  [[nodiscard]] Status note_group(std::string_view group);
  // A write group begins: its first name is flushed again.
  void begin_group() { flushed_ = false; }
  // The state that covers every change noted so far is saved.
  void saved();

 private:
  [[nodiscard]] Status write(const store::FirewallIntentRecord& more);

  std::unique_ptr<store::FirewallIntent> record_;
  std::set<std::string, std::less<>> noted_;  // ASCII lower case: the firewall's names ignore case
  std::set<std::string, std::less<>> groups_;
  bool policies_ = false;
  bool flushed_ = false;
};

}  // namespace kesp::core::engine
