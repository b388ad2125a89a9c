/*
 * Keeps firewall rules and network policies in memory, in a state object that several firewalls
 * can share. Adding, removing, replacing and switching rules happen under the state's mutex and
 * are logged through `edited`, which raises the version. A reader can ask for the edits since the
 * version it knows, and must list all rules again when it gets none.
 */
#include "core/memory/memory_firewall.hpp"

#include <algorithm>
#include <string>

#include "core/backend/rule_tags.hpp"
#include "core/json/value.hpp"
#include "core/text/format.hpp"

namespace kesp::core::memory {
namespace {

// The system firewall refuses these with E_INVALIDARG; the memory one imitates it so that tests
// see the same failure.
Status check_rule(const model::FwRule& rule) {
  const bool bad = rule.name.find('|') != std::string::npos ||
                   rule.description.find('|') != std::string::npos ||
                   rule.grouping.find('|') != std::string::npos;
  if (!bad) return {};
  return err(api::KespError(
      api::ErrorCode::Backend,
      text::format("cannot add rule '{}': invalid parameter ('|' is not allowed)", rule.name),
      json::Value{{"hresult", "0x80070057"}}));
}

// As many edits as a reader catches up with faster than it lists again.
constexpr std::size_t kKeptEdits = 256;

// Removes the held rules of exactly that name that are kesp's, or with `kesp` false the others.
void held_remove_named(MemoryFirewallState& state, std::string_view name, bool kesp) {
  // The name may be one of the held rules' own, which the removal moves.
  const std::string wanted(name);
  backend::RuleEdit edit{backend::RuleEdit::Kind::Erase, {}, {}, false};
  auto& held = state.held;
  std::size_t kept = 0;
  // Closes the gaps in place and keeps the order, while the edit collects the positions as they
  // were before the removal. Removing b from a, b, c records 1, moves c from 2 to 1 and leaves
  // `kept` at 2. The test against `i` avoids moving a rule onto itself.
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (held[i].name == wanted && backend::is_kesp_own(held[i]) == kesp)
      edit.at.push_back(static_cast<std::uint32_t>(i));
    else if (kept++ != i)
      held[kept - 1] = std::move(held[i]);
  }
  held.resize(kept);
  // Logged even when no rule matched, with an empty position list, so the version rises in that
  // case too.
  state.edited(std::move(edit));
}

// The caller must hold the state's mutex, as for held_remove_named; neither locks by itself.
void held_append(MemoryFirewallState& state, const model::FwRule& rule) {
  state.held.push_back(rule);
  state.edited({backend::RuleEdit::Kind::Append, rule, {}, false});
}

model::FwRule seed_rule(std::string name, std::string grouping,
                        std::optional<std::string> application, model::Direction direction,
                        model::Action action, std::string remote_addresses) {
  model::FwRule r;
  r.name = std::move(name);
  r.description.clear();
  r.grouping = std::move(grouping);
  r.application = std::move(application);
  r.service = std::nullopt;
  r.direction = direction;
  r.action = action;
  r.protocol = backend::kAnyProtocol;
  r.local_ports.clear();
  r.remote_ports.clear();
  r.remote_addresses = std::move(remote_addresses);
  r.enabled = true;
  r.profiles = backend::kAllProfiles;
  return r;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go through it while the rules change.
std::vector<model::FwRule> MemoryFirewallState::rules() const {
  std::lock_guard lock(mutex);
  return held;
}

// Call with the mutex held. The version and the log must move together: each edit raises the
// version by one, and dropping the oldest raises `edits_from` by one, which keeps it the version
// just before the oldest edit still held.
void MemoryFirewallState::edited(backend::RuleEdit edit) {
  edits.push_back(std::move(edit));
  version.fetch_add(1, std::memory_order_relaxed);
  if (edits.size() > kKeptEdits) {
    edits.pop_front();
    ++edits_from;
  }
}

// Needs the mutex held by the caller. A `from` older than the log or newer than the current
// version gives none; one equal to the current version gives an empty list of edits.
std::optional<backend::RuleEdits> MemoryFirewallState::edits_since(std::uint64_t from) const {
  const std::uint64_t now = version.load(std::memory_order_relaxed);
  if (from < edits_from || from > now) return std::nullopt;
  backend::RuleEdits out{now, {}};
  // With `edits_from` 44 and version 300, a reader at 290 skips 246 of the 256 kept edits and gets
  // the last 10.
  out.edits.assign(edits.begin() + static_cast<std::ptrdiff_t>(from - edits_from), edits.end());
  return out;
}

std::vector<model::NetworkPolicy> MemoryFirewallState::policies() const {
  std::lock_guard lock(mutex);
  return held_policies;
}

MemoryFirewall::MemoryFirewall() : state_(std::make_shared<MemoryFirewallState>()) {
  state_->held_policies = model::initial_network_policies();
}

// Takes the state as it is, including its policies; only the default constructor fills in the
// initial ones.
MemoryFirewall::MemoryFirewall(std::shared_ptr<MemoryFirewallState> state)
    : state_(std::move(state)) {}

std::vector<model::FwRule> seed_rules() {
  using model::Action;
  using model::Direction;
  std::vector<model::FwRule> rules;
  rules.push_back(seed_rule("Core Networking - DNS (UDP-Out)", "@FirewallAPI.dll,-25000",
                            "%SystemRoot%\\system32\\svchost.exe", Direction::Out, Action::Allow,
                            ""));
  rules.push_back(seed_rule("Firefox (C:\\Program Files\\Mozilla Firefox)", "",
                            "C:\\Program Files\\Mozilla Firefox\\firefox.exe", Direction::In,
                            Action::Allow, ""));
  rules.push_back(seed_rule("Block Telemetry", "Custom", std::nullopt, Direction::Out,
                            Action::Block, "203.0.113.0/24"));
  return rules;
}

std::unique_ptr<MemoryFirewall> MemoryFirewall::seeded() {
  auto fw = std::make_unique<MemoryFirewall>();
  auto seeds = seed_rules();
  std::lock_guard lock(fw->state_->mutex);
  for (auto& r : seeds) fw->state_->held_rules().push_back(std::move(r));
  return fw;
}

std::string_view MemoryFirewall::name() const { return "memory"; }

Result<std::vector<model::FwRule>> MemoryFirewall::list_rules() { return state_->rules(); }

// Reads the atomic without the mutex, so a reader can ask for changes without waiting for a
// writer.
std::optional<std::uint64_t> MemoryFirewall::rules_version() const {
  return state_->version.load(std::memory_order_relaxed);
}

std::optional<backend::RuleEdits> MemoryFirewall::rule_edits_since(std::uint64_t version) const {
  std::lock_guard lock(state_->mutex);
  return state_->edits_since(version);
}

// The rule goes to the end without a look at the names already held, so several rules can have the
// same name.
Status MemoryFirewall::add_rule(const model::FwRule& rule) {
  if (auto ok = check_rule(rule); !ok) return ok;
  std::lock_guard lock(state_->mutex);
  held_append(*state_, rule);
  return {};
}

// Removes every kesp rule of that name and succeeds when there is none. Other rules with the name
// stay; those are left to remove_foreign_rule.
Status MemoryFirewall::remove_rule(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  held_remove_named(*state_, name, true);
  return {};
}

Status MemoryFirewall::remove_foreign_rule(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  held_remove_named(*state_, name, false);
  return {};
}

Result<std::size_t> MemoryFirewall::set_enabled_matching(const model::FwRule& rule, bool enabled) {
  const std::string wanted = rule.fingerprint();
  std::lock_guard lock(state_->mutex);
  backend::RuleEdit edit{backend::RuleEdit::Kind::SetEnabled, {}, {}, enabled};
  for (std::size_t i = 0; i < state_->held.size(); ++i) {
    auto& held = state_->held[i];
    // Every rule with the fingerprint is switched. One that already has the wanted value counts
    // too, so the result is the number of matches.
    if (held.fingerprint() == wanted) {
      held.enabled = enabled;
      edit.at.push_back(static_cast<std::uint32_t>(i));
    }
  }
  const std::size_t changed = edit.at.size();
  // Without a match nothing is logged and the version stays, so readers have nothing to catch up
  // with.
  if (changed > 0) state_->edited(std::move(edit));
  return changed;
}

// The check comes first so that a refused rule leaves the old one in place. Both steps run under
// one lock, so no reader sees the list between them, but they are logged as two edits. The new
// rule goes to the end, and is simply added when the name was not held.
Status MemoryFirewall::replace_rule(std::string_view name, const model::FwRule& rule) {
  if (auto ok = check_rule(rule); !ok) return ok;
  std::lock_guard lock(state_->mutex);
  held_remove_named(*state_, name, true);
  held_append(*state_, rule);
  return {};
}

Result<std::vector<model::NetworkPolicy>> MemoryFirewall::read_policies() {
  return state_->policies();
}

Status MemoryFirewall::write_policies(const model::NetworkPolicy& policy) {
  std::lock_guard lock(state_->mutex);
  auto& held = state_->held_policies;
  auto it = std::find_if(held.begin(), held.end(), [&](const model::NetworkPolicy& p) {
    return p.network == policy.network;
  });
  // Only an entry for the same network is overwritten. A policy for a network that is not held is
  // dropped, and the call still succeeds.
  if (it != held.end()) *it = policy;
  return {};
}

}  // namespace kesp::core::memory
