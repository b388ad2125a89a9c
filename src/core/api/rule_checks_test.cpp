/*
 * Pins the verdicts, messages and rewritten fields of the rule and wildcard checks, including
 * which field an error names. A rule goes in as a spec plus an environment that resolves %NAME%
 * variables; a wildcard goes in without one. The check functions return a cleaned copy or stop at
 * the first error, while the error-list functions go on and collect one error for each failing
 * field. The table test spoils one valid spec row by row, so a wrong result points at the field
 * just changed.
 */
#include "core/api/rule_checks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace kesp::core::api::rules {
namespace {

// Knows one variable, matched by exact case, so program paths expand the same way on every machine
// and %NOPE% is certain to be unknown.
class FakeEnv final : public path::Environment {
 public:
  std::optional<std::string> lookup(std::string_view name) const override {
    if (name == "SystemRoot") return std::string("C:\\Windows");
    return std::nullopt;
  }
};

// Must pass every check as it stands, because the bad-input table relies on the mutated field
// being the sole fault. TCP is set so that port lists are judged by their content and not refused
// for the protocol.
model::RuleSpec base_rule() {
  model::RuleSpec s;
  s.name = "App";
  s.protocol = model::Protocol::tcp();
  return s;
}

// One spoiled spec and the error it must give. The mutation is a plain function pointer, so only
// lambdas without captures fit.
struct BadCase {
  const char* label;
  void (*mutate)(model::RuleSpec&);
  const char* field;
  const char* message;
};

TEST(SpecChecks, EveryBadRuleInputHasItsMessageAndField) {
  // These strings are static because the captureless lambdas in the table can name static locals
  // but not automatic ones. Each is one character over its limit: 100 for a name, 500 for a
  // description, 256 for a service.
  static const std::string k101(101, 'a');
  static const std::string k501(501, 'd');
  static const std::string k257(257, 's');
  static std::string long_list;
  // A static keeps its content when the test is repeated in one process, so the list is built
  // afresh.
  long_list.clear();
  while (long_list.size() < 10001) long_list += "1.2.3.4,";
  // The loop adds 8 characters at a time and stops at 1251 * 8 = 10008; the cut leaves 10001, one
  // over the limit. The cut also leaves a last item of just "1", so the expected message shows
  // that length is judged before the items.
  long_list.resize(10001);
  // An open range such as "80-" is reported as the empty port after the dash, not as a bad range;
  // the range message is kept for two valid ports in falling order, as in "100-80".
  const BadCase cases[] = {
      {"blank name", [](auto& s) { s.name = "   "; }, "name", "name must have 1-100 characters"},
      {"101 chars", [](auto& s) { s.name = k101; }, "name", "name must have 1-100 characters"},
      {"tab in name", [](auto& s) { s.name = "a\tb"; }, "name",
       "name must not contain control characters"},
      {"pipe in name", [](auto& s) { s.name = "a|b"; }, "name",
       "name must not contain '|' (rejected by Windows Firewall)"},
      {"501 chars", [](auto& s) { s.description = k501; }, "description",
       "description must have at most 500 characters"},
      {"pipe in description", [](auto& s) { s.description = "x|y"; }, "description",
       "description must not contain '|' (rejected by Windows Firewall)"},
      {"empty service", [](auto& s) { s.service = ""; }, "service",
       "service must have 1-256 characters"},
      {"257 service", [](auto& s) { s.service = k257; }, "service",
       "service must have 1-256 characters"},
      {"control in service", [](auto& s) { s.service = "a\x01"; }, "service",
       "service must have 1-256 characters"},
      {"unknown var", [](auto& s) { s.program = "%NOPE%\\a.exe"; }, "program",
       "unknown environment variable %NOPE%"},
      {"relative program", [](auto& s) { s.program = "tools\\a.exe"; }, "program",
       "program must be an absolute path"},
      {"drive without slash", [](auto& s) { s.program = "C:a.exe"; }, "program",
       "program must be an absolute path"},
      {"port 0", [](auto& s) { s.local_ports = "0"; }, "local_ports", "invalid port '0' (1-65535)"},
      {"port 65536", [](auto& s) { s.remote_ports = "65536"; }, "remote_ports",
       "invalid port '65536' (1-65535)"},
      {"reversed range", [](auto& s) { s.local_ports = "100-80"; }, "local_ports",
       "invalid port range '100-80'"},
      {"open range", [](auto& s) { s.local_ports = "80-"; }, "local_ports",
       "invalid port '' (1-65535)"},
      {"empty item", [](auto& s) { s.local_ports = "80,,443"; }, "local_ports",
       "invalid port '' (1-65535)"},
      {"letters", [](auto& s) { s.local_ports = "http"; }, "local_ports",
       "invalid port 'http' (1-65535)"},
      {"ports on any",
       [](auto& s) {
         // The port text is valid here, so the error can come from the protocol alone.
         s.protocol = model::Protocol::any();
         s.local_ports = "80";
       },
       "local_ports", "local_ports require protocol tcp or udp"},
      {"ports on icmpv4",
       [](auto& s) {
         s.protocol = model::Protocol::icmpv4();
         s.remote_ports = "80";
       },
       "remote_ports", "remote_ports require protocol tcp or udp"},
      {"leading zero", [](auto& s) { s.remote_addresses = "10.0.0.01"; }, "remote_addresses",
       "invalid address '10.0.0.01'"},
      {"v4 prefix 33", [](auto& s) { s.remote_addresses = "10.0.0.0/33"; }, "remote_addresses",
       "invalid address '10.0.0.0/33'"},
      {"v6 prefix 129", [](auto& s) { s.remote_addresses = "::1/129"; }, "remote_addresses",
       "invalid address '::1/129'"},
      {"mixed range", [](auto& s) { s.remote_addresses = "10.0.0.1-::1"; }, "remote_addresses",
       "invalid address '10.0.0.1-::1'"},
      {"zone index", [](auto& s) { s.remote_addresses = "fe80::1%3"; }, "remote_addresses",
       "invalid address 'fe80::1%3'"},
      {"empty address item", [](auto& s) { s.remote_addresses = "1.2.3.4,"; }, "remote_addresses",
       "invalid address ''"},
      {"too long", [](auto& s) { s.remote_addresses = long_list; }, "remote_addresses",
       "address list is too long"},
  };
  for (const auto& c : cases) {
    // A fresh spec for each row keeps one mutation from leaking into the next.
    auto spec = base_rule();
    c.mutate(spec);
    auto r = check_rule_spec(spec, FakeEnv());
    // The error may be read only when there is no value, so a row that passes by mistake has to
    // end the test here.
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().code, api::ErrorCode::InvalidArgument) << c.label;
    EXPECT_EQ(r.error().message, c.message) << c.label;
    // Compares the whole object, so an extra member in the details fails too.
    EXPECT_EQ(r.error().details, (json::Value{{"field", c.field}})) << c.label;
  }
}

TEST(SpecChecks, GoodRuleIsNormalised) {
  auto spec = base_rule();
  spec.name = "  Browser  ";
  spec.program = "%SystemRoot%\\explorer.exe";
  spec.local_ports = " 80, 443 ";
  // Port text is checked but not rewritten: the plus sign and leading zeros come back as sent, and
  // only spaces around items go.
  spec.remote_ports = "+0080-90";
  spec.remote_addresses = " LocalSubnet, 10.0.0.0/8 ,10.0.0.0/255.0.0.0,10.0.0.9-10.0.0.1,::1 ";
  // 256 and 500 are the longest lengths still accepted for these two fields.
  spec.service = std::string(256, 's');
  spec.description = std::string(500, 'd');
  auto r = check_rule_spec(spec, FakeEnv());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->name, "Browser");
  EXPECT_EQ(r->program, "C:\\Windows\\explorer.exe");
  EXPECT_EQ(r->local_ports, "80,443");
  EXPECT_EQ(r->remote_ports, "+0080-90");
  EXPECT_EQ(r->remote_addresses, "LocalSubnet,10.0.0.0/8,10.0.0.0/255.0.0.0,10.0.0.9-10.0.0.1,::1");
  EXPECT_EQ(r->description, spec.description);
}

TEST(SpecChecks, StarMeansAnyAndEdgesPass) {
  auto spec = base_rule();
  spec.protocol = model::Protocol::any();
  // A star becomes the empty text, which stands for any port, so it passes even though the
  // protocol takes no port list.
  spec.local_ports = " * ";
  spec.remote_addresses = "*";
  spec.name = std::string(100, 'n');
  // A UNC path counts as absolute without a drive letter.
  spec.program = "\\\\server\\share\\a.exe";
  auto r = check_rule_spec(spec, FakeEnv());
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->local_ports, "");
  EXPECT_EQ(r->remote_addresses, "");

  // A list of exactly 10000 bytes is judged item by item.
  std::string list;
  while (list.size() + 8 <= 10000) list += "1.2.3.4,";
  // Eight divides 10000, so the loop has already filled the list with 1250 items and nothing is
  // appended here. The trailing comma leaves an empty last item, which is why the check below
  // still fails, though not for length.
  list.append(10000 - list.size(), '9');
  ASSERT_EQ(list.size(), 10000U);
  auto a = check_addresses(list);
  ASSERT_FALSE(a.has_value());
  EXPECT_NE(a.error().message, "address list is too long");
}

TEST(SpecChecks, WildcardUsesTheSameChecksWithoutProgram) {
  model::WildcardSpec w;
  w.name = " Tools ";
  // The text is no usable path pattern, and the check passes all the same: the pattern has to be
  // judged elsewhere.
  w.pattern = "not checked here";
  w.protocol = model::Protocol::udp();
  w.remote_ports = "53 ";
  auto ok = check_wildcard_spec(w);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->name, "Tools");
  EXPECT_EQ(ok->remote_ports, "53");

  // The port text that passed under UDP is now refused, so the outcome depends on the pair of
  // protocol and ports.
  w.protocol = model::Protocol::icmpv6();
  auto bad = check_wildcard_spec(w);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "remote_ports require protocol tcp or udp");
  EXPECT_EQ(bad.error().details, (json::Value{{"field", "remote_ports"}}));
}

TEST(SpecChecks, CheckTextNamesItsField) {
  // The first argument is used twice, at the start of the message and as the field in the details.
  auto r = check_text("label", "");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "label must have 1-100 characters");
  EXPECT_EQ(r.error().details, (json::Value{{"field", "label"}}));
}

TEST(SpecChecks, EveryFailingFieldIsNamedOnceInTheOrderOfTheChecks) {
  model::RuleSpec spec;
  spec.name = " ";
  spec.program = "tools\\a.exe";
  spec.protocol = model::Protocol::any();
  // Would also be a bad port, but the protocol is judged first and hides that, so the field yields
  // one error and not two.
  spec.local_ports = "abc";
  spec.remote_ports = "99999";
  // Both items are bad; the first one is the one reported.
  spec.remote_addresses = "999.1.1.1, 10.0.0.01";
  spec.service = "";
  spec.description = "x|y";
  std::vector<std::pair<std::string, std::string>> got;
  for (const api::KespError& e : rule_spec_errors(spec, FakeEnv()))
    got.emplace_back(e.details["field"].get<std::string>(), e.message);
  // The order is that of the checks, not of the assignments above: the three text fields come
  // before the program, ports and addresses.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"name", "name must have 1-100 characters"},
      {"description", "description must not contain '|' (rejected by Windows Firewall)"},
      {"service", "service must have 1-256 characters"},
      {"program", "program must be an absolute path"},
      {"local_ports", "local_ports require protocol tcp or udp"},
      {"remote_ports", "remote_ports require protocol tcp or udp"},
      {"remote_addresses", "invalid address '999.1.1.1'"},
  };
  EXPECT_EQ(got, want);
  // The first of them is what the check of the body stops at.
  auto first = check_rule_spec(spec, FakeEnv());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, want.front().second);

  EXPECT_TRUE(rule_spec_errors(base_rule(), FakeEnv()).empty());
  model::WildcardSpec w;
  w.name = "a|b";
  w.protocol = model::Protocol::udp();
  w.local_ports = "0";
  std::vector<std::string> fields;
  for (const api::KespError& e : wildcard_spec_errors(w))
    fields.push_back(e.details["field"].get<std::string>());
  // The pattern was left empty and is not listed, in line with the wildcard check not looking at
  // it.
  EXPECT_EQ(fields, (std::vector<std::string>{"name", "local_ports"}));
}

}  // namespace
}  // namespace kesp::core::api::rules
