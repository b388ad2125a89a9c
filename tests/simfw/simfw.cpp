// kesp-simfw: another program on the simulated system firewall. Tests use it to add, change and
// delete rules and to change network policies behind the service's back.
//
//   kesp-simfw [--file PATH] list                 one rule per line (JSON)
//   kesp-simfw [--file PATH] add RULE-JSON        an FwRule object
//   kesp-simfw [--file PATH] change NAME PATCH    FwRule keys to set on every rule of that name
//   kesp-simfw [--file PATH] delete NAME          every rule of that name, any letter case
//   kesp-simfw [--file PATH] policies             one network policy per line (JSON)
//   kesp-simfw [--file PATH] policy NETWORK PATCH NetworkPolicy keys (domain, private, public)
//
// Without --file the file is the one the service uses (KESP_SIM_FIREWALL, else the default).

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/text/ascii.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace {

namespace fw = kesp::windows::firewall;
namespace json = kesp::core::json;
namespace model = kesp::core::model;

// A wrong command line gives exit code 2 and a command that fails gives 1, so a calling test can
// tell the two apart.
int usage() {
  std::cerr << "usage: kesp-simfw [--file PATH] list | add RULE-JSON | change NAME PATCH-JSON |"
               " delete NAME | policies | policy NETWORK PATCH-JSON\n";
  return 2;
}

int fail(std::string_view message) {
  std::cerr << "kesp-simfw: " << message << "\n";
  return 1;
}

// Details that are not null follow the message as compact JSON. The text then goes through the
// other overload, so both kinds of error have the same prefix and exit code 1.
int fail(const kesp::core::api::KespError& e) {
  std::string text(e.message);
  if (!e.details.is_null()) text += " " + json::dump(e.details, json::Layout::Compact);
  return fail(text);
}

// Gives a mistake in the patch the same error type as a refused setter, so apply_patch has a
// single way to fail and change() a single way to report it.
fw::ComFailure as_failure(std::string_view message) {
  return fw::ComFailure{fw::kEInvalidArg, std::string(message), {}};
}

// Sets on one live rule every key of the patch, with the value the merged rule has.
fw::ComStatus apply_patch(fw::RuleObject& obj, const json::Value& patch) {
  auto current = fw::read_rule(obj);
  if (!current) return std::unexpected(current.error());
  json::Value merged = json::to_value(*current);
  // The patch is laid over the JSON form of the live rule, so the keys it leaves out keep their
  // present values. A key that form lacks is refused here, before the first setter runs.
  for (const auto& [key, value] : patch.items()) {
    if (!merged.contains(key)) return std::unexpected(as_failure("unknown key `" + key + "`"));
    merged[key] = value;
  }
  // Reading the merged object back as an FwRule checks the new values together with the old ones.
  // A patch that does not make a readable rule thus leaves the live rule untouched.
  auto next = json::from_value<model::FwRule>(merged);
  if (!next) return std::unexpected(as_failure(next.error().message));
  const model::FwRule& r = *next;
  // Only the keys of the patch are written, not the whole merged rule: {"enabled": false} ends in
  // the one call set_enabled(kVariantFalse).
  for (const auto& [key, value] : patch.items()) {
    // The setters take the interface's own forms: an absent application or service becomes an
    // empty string, direction In is 1 and otherwise 2, and action Allow is 1 and otherwise 0.
    fw::ComStatus s;
    if (key == "name")
      s = obj.set_name(r.name);
    else if (key == "description")
      s = obj.set_description(r.description);
    else if (key == "grouping")
      s = obj.set_grouping(r.grouping);
    else if (key == "application")
      s = obj.set_application_name(r.application.value_or(""));
    else if (key == "service")
      s = obj.set_service_name(r.service.value_or(""));
    else if (key == "direction")
      s = obj.set_direction(r.direction == model::Direction::In ? 1 : 2);
    else if (key == "action")
      s = obj.set_action(r.action == model::Action::Allow ? 1 : 0);
    else if (key == "protocol")
      s = obj.set_protocol(r.protocol);
    else if (key == "local_ports")
      s = obj.set_local_ports(r.local_ports);
    else if (key == "remote_ports")
      s = obj.set_remote_ports(r.remote_ports);
    else if (key == "remote_addresses")
      s = obj.set_remote_addresses(r.remote_addresses);
    else if (key == "enabled")
      s = obj.set_enabled(r.enabled ? fw::kVariantTrue : fw::kVariantFalse);
    else if (key == "profiles")
      s = obj.set_profiles(r.profiles);
    if (!s) return s;
  }
  return {};
}

int change(fw::sim::SimRuntime& runtime, std::string_view name, const json::Value& patch) {
  auto policy = runtime.open_policy();
  if (!policy) return fail(fw::com_error("cannot open firewall policy", policy.error()));
  auto rules = (*policy)->rules();
  if (!rules) return fail(fw::com_error("INetFwPolicy2::Rules", rules.error()));
  auto en = (*rules)->new_enum();
  if (!en) return fail(fw::com_error("INetFwRules::_NewEnum", en.error()));
  std::size_t changed = 0;
  for (;;) {
    auto step = (*en)->next();
    if (!step) return fail(fw::com_error("IEnumVARIANT::Next", step.error()));
    // The end is tested before the rule, because a step can hold no rule without being the last
    // one. Such a step is skipped and the walk goes on.
    if (step->end) break;
    if (!step->rule) continue;
    auto n = step->rule->name();
    // A rule whose name cannot be read counts as no match and does not end the command.
    if (!n || !kesp::core::text::iequals_ascii(*n, name)) continue;
    if (auto s = apply_patch(*step->rule, patch); !s) {
      return fail(fw::com_error("cannot change rule '" + std::string(name) + "'", s.error()));
    }
    ++changed;
  }
  // No match is a failure, so a misspelt name does not pass for a change. Otherwise the count goes
  // to standard output: two rules of that name print 2.
  if (changed == 0) return fail("no rule named '" + std::string(name) + "'");
  std::cout << changed << "\n";
  return 0;
}

int run(std::vector<std::string_view> args) {
  std::filesystem::path file = fw::sim::default_store_path();
  // The option is known only in first place. From "--file x list" the erase leaves "list", so the
  // commands below can count their arguments from args[0].
  if (args.size() >= 2 && args[0] == "--file") {
    file = std::string(args[1]);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage();
  // The backend and the commands change and delete share this runtime, so the direct calls on the
  // policy work on the same store as the backend's.
  auto runtime = std::make_shared<fw::sim::SimRuntime>(fw::sim::open_file_store(file));
  // The backend is opened before the command is looked at, so a failure to open is reported first,
  // even for an unknown command.
  auto opened = fw::WindowsFirewall::open(
      runtime, [](std::string_view m) { std::cerr << "kesp-simfw: warning: " << m << "\n"; });
  if (!opened) return fail(opened.error());
  fw::WindowsFirewall& backend = **opened;
  const std::string_view cmd = args[0];

  auto parse = [](std::string_view text) { return json::parse(text); };

  if (cmd == "list" && args.size() == 1) {
    auto rules = backend.list_rules();
    if (!rules) return fail(rules.error());
    for (const auto& r : *rules) std::cout << json::to_text(r, json::Layout::Compact) << "\n";
    return 0;
  }
  if (cmd == "add" && args.size() == 2) {
    auto rule = json::from_text<model::FwRule>(args[1]);
    if (!rule) return fail(rule.error().message);
    if (auto s = backend.add_rule(*rule); !s) return fail(s.error());
    return 0;
  }
  if (cmd == "change" && args.size() == 3) {
    auto patch = parse(args[2]);
    if (!patch || !patch->is_object()) return fail("the patch must be a JSON object");
    return change(*runtime, args[1], *patch);
  }
  if (cmd == "delete" && args.size() == 2) {
    // As any program removes a rule: INetFwRules::Remove, whoever's rules have the name.
    auto policy = runtime->open_policy();
    if (!policy) return fail(fw::com_error("cannot open firewall policy", policy.error()));
    auto rules = (*policy)->rules();
    if (!rules) return fail(fw::com_error("INetFwPolicy2::Rules", rules.error()));
    if (auto s = (*rules)->remove(args[1]); !s)
      return fail(fw::com_error("cannot remove rule '" + std::string(args[1]) + "'", s.error()));
    return 0;
  }
  if (cmd == "policies" && args.size() == 1) {
    auto policies = backend.read_policies();
    if (!policies) return fail(policies.error());
    for (const auto& p : *policies) std::cout << json::to_text(p, json::Layout::Compact) << "\n";
    return 0;
  }
  if (cmd == "policy" && args.size() == 3) {
    auto kind = json::enum_from_text<model::NetworkKind>(args[1]);
    if (!kind) return fail("unknown network '" + std::string(args[1]) + "'");
    auto patch = parse(args[2]);
    if (!patch || !patch->is_object()) return fail("the patch must be a JSON object");
    auto policies = backend.read_policies();
    if (!policies) return fail(policies.error());
    json::Value merged;
    // The patch is laid over the policy as it stands now, so keys it does not name are written
    // back unchanged.
    for (const auto& p : *policies) {
      if (p.network == *kind) merged = json::to_value(p);
    }
    for (const auto& [key, value] : patch->items()) {
      // The policy does have the key network, but it says which policy is written. Letting a patch
      // set it would turn a command for one network into a write to another.
      if (key == "network" || !merged.contains(key)) return fail("unknown key `" + key + "`");
      merged[key] = value;
    }
    auto policy = json::from_value<model::NetworkPolicy>(merged);
    if (!policy) return fail(policy.error().message);
    if (auto s = backend.write_policies(*policy); !s) return fail(s.error());
    return 0;
  }
  // A known command with the wrong number of arguments also ends here, since each branch tests the
  // size: "list x" prints the usage.
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  // An exception thrown while the store is opened or used becomes a message and exit code 1
  // instead of ending the process abnormally.
  try {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    return run(std::move(args));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}
