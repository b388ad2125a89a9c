#pragma once

// The engine's firewall, with a memory of what the writes in progress changed in it: a write
// whose state cannot be saved is taken back call by call, newest first. The backends know
// nothing of it; undoing needs only their add, remove, replace, enable and policy calls.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/backend/firewall_backend.hpp"

namespace kesp::core::engine {

class WriteIntent;

class FirewallJournal final : public backend::FirewallBackend {
 public:
  explicit FirewallJournal(std::unique_ptr<backend::FirewallBackend> inner)
      : inner_(std::move(inner)) {}

  // Every change names its rules in `intent` before it is made; one that cannot is refused.
  void use_intent(WriteIntent* intent) { intent_ = intent; }
  // The other programs' rules that have the name (in any letter case) of a rule of kesp's that a
  // recorded removal or replacement took, and that it left as they are; each given once.
  [[nodiscard]] std::vector<backend::Namesakes> take_namesakes() {
    return std::exchange(namesakes_, {});
  }
  // Starts remembering changes, forgetting earlier ones. Outside a recording calls only pass.
  void record();
  // Stops remembering and forgets what was remembered: the changes are kept.
  void forget();
  [[nodiscard]] bool recording() const { return recording_; }
  [[nodiscard]] bool empty() const { return changes_.empty(); }
  // While on, the listings (rules and policies) show the firewall as it was before the
  // remembered changes, which stay in the firewall: what readers see while those changes wait for
  // their save. Changes made meanwhile are not remembered apart.
  void show_before(bool on) { show_before_ = on; }
  // Takes every remembered change back, newest first, and stops recording. Gives one text per
  // change that could not be taken back, naming what stayed in the firewall.
  [[nodiscard]] std::vector<std::string> undo();

  [[nodiscard]] std::string_view name() const override { return inner_->name(); }
  [[nodiscard]] Result<std::vector<model::FwRule>> list_rules() override;
  [[nodiscard]] std::size_t skipped_in_last_listing() const override {
    return inner_->skipped_in_last_listing();
  }
  // The inner firewall's version does not change when the listing turns to the time before the
  // remembered changes or back, so the journal counts versions of its own listing.
  [[nodiscard]] std::optional<std::uint64_t> rules_version() const override;
  // The inner firewall's edits, for versions of a listing that showed it as it is: none while
  // the time before the remembered changes is shown.
  [[nodiscard]] std::optional<backend::RuleEdits> rule_edits_since(
      std::uint64_t version) const override;
  [[nodiscard]] Status add_rule(const model::FwRule& rule) override;
  [[nodiscard]] Status remove_rule(std::string_view name) override;
  [[nodiscard]] std::vector<Status> remove_rules(std::span<const std::string> names) override;
  [[nodiscard]] Status remove_foreign_rule(std::string_view name) override;
  [[nodiscard]] Result<std::size_t> set_enabled_matching(const model::FwRule& rule,
                                                         bool enabled) override;
  [[nodiscard]] Status replace_rule(std::string_view name, const model::FwRule& rule) override;
  [[nodiscard]] Result<std::vector<model::NetworkPolicy>> read_policies() override;
  [[nodiscard]] Status write_policies(const model::NetworkPolicy& policy) override;

 private:
  enum class Kind : std::uint8_t { Added, Removed, Replaced, Enabled, Policy };
  struct Change {
    Kind kind = Kind::Added;
    model::FwRule rule;               // added, the replacement, or the enable call's rule
    std::vector<model::FwRule> gone;  // what a removal or replacement took away
    bool enabled = false;             // what the enable call set
    model::NetworkPolicy policy;      // the policy before the write
  };

  // The rules a removal of `name` will take (kesp's, or with `foreign` the others), from a
  // listing before it; `exact` is false when only a second listing can tell (candidates that
  // differ in case from `name`).
  struct Candidates {
    std::vector<model::FwRule> rules;
    bool exact = true;
    bool foreign = false;
  };
  [[nodiscard]] static Candidates candidates(const std::vector<model::FwRule>& listing,
                                             std::string_view name, bool foreign = false);
  [[nodiscard]] std::vector<model::FwRule> taken(const Candidates& before, std::string_view name);
  void note_namesakes(const std::vector<model::FwRule>& listing, std::string_view name);
  [[nodiscard]] std::vector<std::string> undo_one(const Change& change);

  std::unique_ptr<backend::FirewallBackend> inner_;
  WriteIntent* intent_ = nullptr;
  std::vector<backend::Namesakes> namesakes_;
  std::vector<Change> changes_;
  bool recording_ = false;
  bool show_before_ = false;
  // What the listing was last told from, and the version given for it.
  struct Seen {
    std::uint64_t inner = 0;
    bool before = false;
    std::size_t changes = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  mutable std::optional<Seen> seen_;
  mutable std::uint64_t version_ = 0;
  // The latest versions given and what each was told from, oldest first.
  mutable std::vector<std::pair<std::uint64_t, Seen>> given_;
};

}  // namespace kesp::core::engine
