#include "core/memory/memory_firewall.hpp"

#include <algorithm>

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

void remove_named(std::vector<model::FwRule>& rules, std::string_view name) {
  std::erase_if(rules, [&](const model::FwRule& r) { return r.name == name; });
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

std::vector<model::FwRule> MemoryFirewallState::rules() const {
  std::lock_guard lock(mutex);
  return held;
}

std::vector<model::NetworkPolicy> MemoryFirewallState::policies() const {
  std::lock_guard lock(mutex);
  return held_policies;
}

MemoryFirewall::MemoryFirewall() : state_(std::make_shared<MemoryFirewallState>()) {
  state_->held_policies = model::initial_network_policies();
}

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

std::optional<std::uint64_t> MemoryFirewall::rules_version() const {
  return state_->version.load(std::memory_order_relaxed);
}

Status MemoryFirewall::add_rule(const model::FwRule& rule) {
  if (auto ok = check_rule(rule); !ok) return ok;
  std::lock_guard lock(state_->mutex);
  state_->held_rules().push_back(rule);
  return {};
}

Status MemoryFirewall::remove_rule(std::string_view name) {
  std::lock_guard lock(state_->mutex);
  remove_named(state_->held_rules(), name);
  return {};
}

Result<std::size_t> MemoryFirewall::set_enabled_matching(const model::FwRule& rule, bool enabled) {
  const std::string wanted = rule.fingerprint();
  std::lock_guard lock(state_->mutex);
  std::size_t changed = 0;
  for (auto& held : state_->held) {
    if (held.fingerprint() == wanted) {
      held.enabled = enabled;
      ++changed;
    }
  }
  if (changed > 0) state_->version.fetch_add(1, std::memory_order_relaxed);
  return changed;
}

Status MemoryFirewall::replace_rule(std::string_view name, const model::FwRule& rule) {
  if (auto ok = check_rule(rule); !ok) return ok;
  std::lock_guard lock(state_->mutex);
  remove_named(state_->held_rules(), name);
  state_->held_rules().push_back(rule);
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
  if (it != held.end()) *it = policy;
  return {};
}

}  // namespace kesp::core::memory
