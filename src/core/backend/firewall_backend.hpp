#pragma once

// The engine's view of the firewall: its rules and the per-network policies. The engine owns one
// implementation for its whole life and calls it only from the engine thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/error.hpp"
#include "core/model/profile_state.hpp"
#include "core/model/rule.hpp"

namespace kesp::core::backend {

// One change of a firewall's listing, by positions in the listing as it stood before it.
struct RuleEdit {
  enum class Kind : std::uint8_t { Append, Erase, SetEnabled };
  Kind kind = Kind::Append;
  model::FwRule rule;             // Append: the rule now last
  std::vector<std::uint32_t> at;  // Erase, SetEnabled: increasing positions
  bool enabled = false;           // SetEnabled: the flag they now carry
};

// The edits that lead from a listing to the firewall's listing now, and that listing's version.
struct RuleEdits {
  std::uint64_t version = 0;
  std::vector<RuleEdit> edits;  // oldest first
};

class FirewallBackend {
 public:
  virtual ~FirewallBackend() = default;

  // "windows" or "memory"; constant for the object's life.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Every rule, kesp's and others', in the firewall's own order.
  [[nodiscard]] virtual Result<std::vector<model::FwRule>> list_rules() = 0;
  // How many rules the last list_rules could not read and left out; a listing that left some
  // out cannot tell that a rule is gone.
  [[nodiscard]] virtual std::size_t skipped_in_last_listing() const { return 0; }
  // A number that changes whenever the rules change, by this object's calls or from outside;
  // absent when only a listing can tell. Equal numbers promise equal listings.
  [[nodiscard]] virtual std::optional<std::uint64_t> rules_version() const { return std::nullopt; }
  // What changed since the listing of `version`, so that a reader keeping a listing need not
  // list again; absent when only a listing can tell (no versions, or a change it did not see).
  [[nodiscard]] virtual std::optional<RuleEdits> rule_edits_since(std::uint64_t version) const {
    (void)version;
    return std::nullopt;
  }
  // Creates one rule with exactly these values; a second identical rule is a second rule.
  [[nodiscard]] virtual Status add_rule(const model::FwRule& rule) = 0;
  // Removes kesp's rules (is_kesp_own) of that name, as this firewall matches names; another
  // program's rule of the same name, in any letter case, stays. A name that no rule of kesp's
  // has is success.
  [[nodiscard]] virtual Status remove_rule(std::string_view name) = 0;
  // One outcome per name, in order, each as remove_rule; one failure does not stop the others.
  [[nodiscard]] virtual std::vector<Status> remove_rules(std::span<const std::string> names);
  // Removes the rules of that name that are not kesp's, as the program they belong to would; for
  // tests playing that program. Unsupported unless a backend says otherwise.
  [[nodiscard]] virtual Status remove_foreign_rule(std::string_view name);
  // Sets `enabled` on every rule whose fingerprint equals that of `rule` as the firewall holds it
  // now (the fingerprint covers enabled and profiles); gives how many changed.
  [[nodiscard]] virtual Result<std::size_t> set_enabled_matching(const model::FwRule& rule,
                                                                 bool enabled) = 0;
  // Removes kesp's rules named `name`, as remove_rule, and adds `rule`. When the add fails the
  // removed rules are put back and the add's error is returned, so a refused replacement loses
  // nothing.
  [[nodiscard]] virtual Status replace_rule(std::string_view name, const model::FwRule& rule);
  // Domain, private, public.
  [[nodiscard]] virtual Result<std::vector<model::NetworkPolicy>> read_policies() = 0;
  // Writes the settings of the one network the policy names.
  [[nodiscard]] virtual Status write_policies(const model::NetworkPolicy& policy) = 0;
};

// The rules named `name`, found loosely: removal by name may ignore case in some firewalls.
[[nodiscard]] std::vector<model::FwRule> rules_named(const std::vector<model::FwRule>& rules,
                                                     std::string_view name);
// Of the rules named `name` (found loosely), kesp's: what remove_rule may take.
[[nodiscard]] std::vector<model::FwRule> own_rules_named(const std::vector<model::FwRule>& rules,
                                                         std::string_view name);
// Of the rules named `name` (found loosely), those of other programs: what remove_rule leaves.
[[nodiscard]] std::vector<model::FwRule> others_named(const std::vector<model::FwRule>& rules,
                                                      std::string_view name);

// Other programs' rules that have the name of a rule of kesp's, in any letter case.
struct Namesakes {
  std::string name;  // as kesp's rule has it
  std::vector<model::FwRule> rules;
};

// The rules of `before` that `after` no longer holds, counting duplicates: what a removal took
// away, to be put back when the rest of a replacement fails.
[[nodiscard]] std::vector<model::FwRule> missing_rules(std::vector<model::FwRule> before,
                                                       std::vector<model::FwRule> after);

}  // namespace kesp::core::backend
