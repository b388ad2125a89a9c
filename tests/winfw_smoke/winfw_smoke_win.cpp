// Opens the system firewall through COM, adds and removes one rule, and reads the rules and the
// policies. Under wine, whose firewall COM is partly a stub, the calls it does not implement must
// come back as backend errors of the usual form ("<operation>: <description>", hresult).

#include <windows.h>

#include <cstdio>
#include <string>

#include "core/json/value.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace {

namespace fw = kesp::windows::firewall;
namespace model = kesp::core::model;

int failures = 0;

// Counts a failure and goes on, so one run reports on all the steps it can reach; main turns the
// count into the exit code.
void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

std::string describe(const kesp::core::api::KespError& e) {
  return e.message + " " + e.details->dump();
}

// Requires the backend code, a message that starts with the operation and ": ", and an hresult of
// "0x" with eight upper-case hex digits. "0x80004001" passes; "0x8000400a" fails on its last
// digit.
bool well_formed(const kesp::core::api::KespError& e, const std::string& operation) {
  if (e.code != kesp::core::api::ErrorCode::Backend) return false;
  if (e.message.rfind(operation + ": ", 0) != 0) return false;
  if (!e.details.is_object() || !e.details.contains("hresult")) return false;
  const std::string h = e.details["hresult"].get<std::string>();
  if (h.size() != 10 || h.rfind("0x", 0) != 0) return false;
  for (std::size_t i = 2; i < h.size(); ++i) {
    const char c = h[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Wine's ntdll exports this function and the one in Windows does not.
bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

int main() {
  const bool wine = under_wine();
  std::printf("running under %s\n", wine ? "wine" : "Windows");

  auto opened = fw::open_system_firewall([](std::string_view m) {
    // A string_view need not end in a zero, so its length is passed along.
    std::printf("warning: %.*s\n", static_cast<int>(m.size()), m.data());
  });
  check(opened.has_value(),
        opened ? "open the firewall policy" : "open: " + describe(opened.error()));
  // Everything below needs the backend, so this is the one failure that ends the run early.
  if (!opened) return 1;
  auto& backend = **opened;
  check(backend.name() == "windows", "backend name");

  model::FwRule probe;
  probe.name = "kesp: smoke probe [00000000]";
  probe.description =
      "Managed by kesp. kesp-id=00000000-0000-4000-8000-000000000000; source=manual";
  probe.grouping = "kesp-test";
  probe.direction = model::Direction::In;
  probe.action = model::Action::Block;
  probe.protocol = 6;
  probe.local_ports = "54321";
  // Disabled, so the rule blocks nothing even while it is in the policy or if its removal fails.
  probe.enabled = false;

  auto added = backend.add_rule(probe);
  check(added.has_value(), added ? "add a rule" : "add: " + describe(added.error()));
  // A removal first lists the rules of the name, to leave another program's of the same name:
  // wine's stub has no enumerator, so there it ends with the listing's error.
  auto removed = backend.remove_rule(probe.name);
  // On Windows the removal has to succeed; only under wine may it fail, and then the form of the
  // error is checked instead.
  if (removed || !wine) {
    check(removed.has_value(),
          removed ? "remove the rule" : "remove: " + describe(removed.error()));
  } else {
    std::printf("remove: %s\n", describe(removed.error()).c_str());
    check(well_formed(removed.error(), "INetFwRules::_NewEnum"),
          "removal error has the backend form");
  }

  auto listed = backend.list_rules();
  if (listed) {
    check(true, "list " + std::to_string(listed->size()) + " rules");
  } else {
    std::printf("list: %s\n", describe(listed.error()).c_str());
    // A listing can fail on fetching the rules, on getting their enumerator or on stepping through
    // it, and the error names the step.
    check(well_formed(listed.error(), "INetFwRules::_NewEnum") ||
              well_formed(listed.error(), "INetFwPolicy2::Rules") ||
              well_formed(listed.error(), "IEnumVARIANT::Next"),
          "listing error has the backend form");
    if (wine) {
      // 0x80004001 is E_NOTIMPL. The text is compared whole, so this check depends on how wine
      // words that error.
      check(listed.error().message == "INetFwRules::_NewEnum: Not implemented." &&
                listed.error().details["hresult"] == "0x80004001",
            "wine's missing enumerator is reported as not implemented");
    }
  }

  // Has to come after the removal: the expected count of 0 relies on the probe rule being gone.
  auto matched = backend.set_enabled_matching(probe, true);
  if (matched) {
    check(*matched == 0, "no rule matches the removed probe");
  } else {
    std::printf("set_enabled_matching: %s\n", describe(matched.error()).c_str());
    check(well_formed(matched.error(), "INetFwRules::_NewEnum"),
          "matching error has the backend form");
  }

  auto policies = backend.read_policies();
  if (policies) {
    check(policies->size() == 3, "read three network policies");
  } else {
    std::printf("read_policies: %s\n", describe(policies.error()).c_str());
    // Looser than well_formed: the message only has to start with "read ", and the hresult only
    // has to be present.
    check(policies.error().message.rfind("read ", 0) == 0 &&
              policies.error().details.contains("hresult"),
          "policy error has the backend form");
  }

  std::printf("%d failure(s)\n", failures);
  // Any failed check makes the exit code 1, so a test runner notices without reading the output.
  return failures == 0 ? 0 : 1;
}
