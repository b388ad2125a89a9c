/*
 * Pins how the editors' typed texts become checked records and how failures read beside their
 * fields. Most tests are tables of texts with the value or the exact FieldError expected, so a
 * change of wording in the core checks shows up here too. Form errors are compared as whole lists,
 * which fixes their order and the single message for a field, and conversions are then checked to
 * refuse with the first of them. The rest covers the folder wildcard, the words around broad
 * patterns, and refusals that come from the service.
 */
#include "ui/logic/rule_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace kesp::ui::logic {
namespace {

namespace api = core::api;
namespace model = core::model;

// Also fixes the defaults that a rule made from a program starts with: any protocol, outgoing,
// allowed, and the other texts empty.
TEST(RuleForm, ForProgramTakesTheFileName) {
  const RuleForm tool = RuleForm::for_program("C:\\Apps\\tool.exe");
  EXPECT_EQ(tool.name, "allow tool.exe");
  EXPECT_EQ(tool.program, "C:\\Apps\\tool.exe");
  EXPECT_EQ(tool.protocol, "any");
  EXPECT_EQ(tool.direction, model::Direction::Out);
  EXPECT_EQ(tool.action, model::Action::Allow);
  EXPECT_TRUE(tool.service.empty() && tool.local_ports.empty() && tool.description.empty());
  // A bare file name has no separator and is taken whole, while a path ending in one leaves
  // nothing after "allow ".
  EXPECT_EQ(RuleForm::for_program("tool.exe").name, "allow tool.exe");
  EXPECT_EQ(RuleForm::for_program("C:\\Apps\\").name, "allow ");
}

// When both the name and the protocol are bad, the name is the one reported. The rows also fix
// that protocol text is read without regard to case or outer blanks, that "*" and an empty text
// mean any, and that numbers end at 255.
TEST(RuleForm, ToSpecChecksNameThenProtocol) {
  struct Case {
    std::string name;
    std::string protocol;
    std::optional<model::Protocol> protocol_out;  // none: fails
    std::string field;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"  ", "tcpx", std::nullopt, "name", "Name is required"},
      {"web", "", model::Protocol::any(), "", ""},
      {"web", "ANY", model::Protocol::any(), "", ""},
      {"web", "*", model::Protocol::any(), "", ""},
      {"web", " Tcp ", model::Protocol::tcp(), "", ""},
      {"web", "6", model::Protocol::tcp(), "", ""},
      {"web", "17", model::Protocol::udp(), "", ""},
      {"web", "1", model::Protocol::icmpv4(), "", ""},
      {"web", "58", model::Protocol::icmpv6(), "", ""},
      {"web", "47", model::Protocol::from_number(47), "", ""},
      {"web", "256", std::nullopt, "protocol",
       "Invalid protocol '256' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {"web", "-1", std::nullopt, "protocol",
       "Invalid protocol '-1' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
      {"web", "TCPX", std::nullopt, "protocol",
       "Invalid protocol 'tcpx' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
  };
  for (const Case& c : cases) {
    RuleForm form;
    form.name = c.name;
    form.protocol = c.protocol;
    const auto spec = form.to_spec();
    if (c.protocol_out) {
      // ASSERT stops the test before the dereference below, which needs a value.
      ASSERT_TRUE(spec.has_value()) << c.protocol;
      EXPECT_EQ(spec->protocol, *c.protocol_out) << c.protocol;
    } else {
      ASSERT_FALSE(spec.has_value()) << c.name << c.protocol;
      EXPECT_EQ(spec.error(), (FieldError{c.field, c.message}));
    }
  }
}

// A program of blanks alone must become none and not an empty path, while the service and ports
// keep their text without the outer blanks.
TEST(RuleForm, ToSpecTrimsAndLeavesBlankProgramOut) {
  RuleForm form;
  form.name = " allow web ";
  form.program = "  ";
  form.service = " Dnscache ";
  form.protocol = "tcp";
  form.remote_ports = " 80,443 ";
  form.direction = model::Direction::In;
  form.action = model::Action::Block;
  const auto spec = form.to_spec();
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->name, "allow web");
  EXPECT_EQ(spec->program, std::nullopt);
  EXPECT_EQ(spec->service, "Dnscache");
  EXPECT_EQ(spec->remote_ports, "80,443");
  EXPECT_EQ(spec->direction, model::Direction::In);
  EXPECT_EQ(spec->action, model::Action::Block);
  EXPECT_TRUE(spec->enabled);
}

// Protocol 47 has no name among the accepted words, so it has to survive the trip through the form
// as a number. The program and service that the view lacks must come back as none, not as empty
// strings.
TEST(RuleForm, FromViewRoundTrips) {
  api::RuleView r;
  r.name = "gre";
  r.protocol = model::Protocol::from_number(47);
  r.direction = model::Direction::In;
  r.enabled = false;
  const RuleForm form = RuleForm::from_view(r);
  EXPECT_EQ(form.protocol, "47");
  EXPECT_TRUE(form.program.empty() && form.service.empty());
  EXPECT_EQ(form.direction, model::Direction::In);
  const auto spec = form.to_spec();
  ASSERT_TRUE(spec.has_value());
  EXPECT_EQ(spec->program, std::nullopt);
  EXPECT_EQ(spec->service, std::nullopt);
  EXPECT_EQ(spec->protocol, model::Protocol::from_number(47));
}

TEST(WildcardForm, Priorities) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  // The rows sit on both edges of the 32-bit range: -2147483648 is accepted and 2147483648, one
  // above the maximum, is not. Outer blanks are trimmed, but the inner one in "1 000" is refused,
  // and so is a sign without digits.
  const std::vector<Case> cases = {
      {"", 0},
      {" 12 ", 12},
      {"+5", 5},
      {"-3", -3},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"1.5", std::nullopt},
      {"1 000", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
  };
  // Name and pattern are valid in every row, so the priority is the only field that can fail.
  for (const Case& c : cases) {
    WildcardForm form;
    form.name = "n";
    form.pattern = "C:\\x\\*.exe";
    form.priority = c.text;
    const auto spec = form.to_spec();
    if (c.value) {
      ASSERT_TRUE(spec.has_value()) << c.text;
      EXPECT_EQ(spec->priority, *c.value);
    } else {
      ASSERT_FALSE(spec.has_value()) << c.text;
      EXPECT_EQ(spec.error(),
                (FieldError{"priority", "Priority must be from -2147483648 to 2147483647"}));
    }
  }
  // With both texts blank the name is reported first; once it is filled in, the pattern follows.
  WildcardForm empty;
  empty.name = "";
  empty.pattern = "";
  EXPECT_EQ(empty.to_spec().error().field, "name");
  empty.name = "n";
  EXPECT_EQ(empty.to_spec().error(), (FieldError{"pattern", "Pattern is required"}));
}

// All failing fields must be reported together, and each only once: a blank name also goes through
// the shared checks, but "Name is required" is the one message that remains.
TEST(FieldErrors, EveryFailingCheckOfEachFormInItsOrder) {
  const FieldError name{"name", "Name is required"};
  const FieldError protocol{"protocol", "Invalid protocol 'x' (any|tcp|udp|icmpv4|icmpv6|0-255)"};
  const FieldError pattern{"pattern", "Pattern is required"};
  const FieldError priority{"priority", "Priority must be from -2147483648 to 2147483647"};
  struct RuleCase {
    std::string name;
    std::string protocol;
    std::vector<FieldError> errors;
  };
  // A name of one blank counts as missing, and an empty protocol counts as any, so the last row
  // has no errors.
  for (const RuleCase& c : std::vector<RuleCase>{{"", "x", {name, protocol}},
                                                 {" ", "tcp", {name}},
                                                 {"web", "x", {protocol}},
                                                 {"web", "", {}}}) {
    RuleForm form;
    form.name = c.name;
    form.protocol = c.protocol;
    EXPECT_EQ(form.field_errors(), c.errors) << c.name << "/" << c.protocol;
    // The form refuses with the first of them.
    if (!c.errors.empty()) {
      // error() may be read only when the conversion failed, which the guard above ensures.
      EXPECT_EQ(form.to_spec().error(), c.errors.front());
    }
  }
  struct WildcardCase {
    std::string name;
    std::string pattern;
    std::string priority;
    std::vector<FieldError> errors;
  };
  // The second row's "1.5" is a number but not a whole one. In the third an empty priority is
  // fine, so only the name is listed.
  for (const WildcardCase& c : std::vector<WildcardCase>{{"", "", "x", {name, pattern, priority}},
                                                         {"n", "", "1.5", {pattern, priority}},
                                                         {"", "C:\\x\\*.exe", "", {name}},
                                                         {"n", "C:\\x\\*.exe", "-4", {}}}) {
    WildcardForm form;
    form.name = c.name;
    form.pattern = c.pattern;
    form.priority = c.priority;
    EXPECT_EQ(form.field_errors(), c.errors) << c.name << "/" << c.pattern << "/" << c.priority;
    if (!c.errors.empty()) {
      EXPECT_EQ(form.to_spec().error(), c.errors.front());
      // The spec and the patch are made by the same code, and both must refuse alike.
      EXPECT_EQ(form.to_patch().error(), c.errors.front());
    }
  }
}

// The view carries a protocol and remote ports for which the form has no fields. The patch must
// leave them unset, so that saving the form does not overwrite them.
TEST(WildcardForm, PatchLeavesProtocolAndPortsAlone) {
  api::WildcardView w;
  w.spec.name = "tools";
  w.spec.pattern = "C:\\Tools\\*.exe";
  w.spec.priority = -10;
  w.spec.protocol = model::Protocol::tcp();
  w.spec.remote_ports = "443";
  w.spec.description = "old";
  w.broad = true;
  WildcardForm form = WildcardForm::from_view(w);
  EXPECT_EQ(form.priority, "-10");
  // The view is broad, so the form starts out confirmed.
  EXPECT_TRUE(form.broad_confirmed);
  // A cleared description must reach the patch as an empty text; an unset one would mean no
  // change.
  form.description = "";
  const auto patch = form.to_patch();
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(patch->protocol, std::nullopt);
  EXPECT_EQ(patch->remote_ports, std::nullopt);
  EXPECT_EQ(patch->local_ports, std::nullopt);
  EXPECT_EQ(patch->remote_addresses, std::nullopt);
  EXPECT_EQ(patch->description, "");
  EXPECT_EQ(patch->priority, -10);
}

// The folder's last part names the wildcard, and the other settings are the form's defaults.
TEST(FolderWildcard, NameAndPattern) {
  const auto tools = folder_wildcard("C:\\Tools\\app.exe");
  ASSERT_TRUE(tools.has_value());
  EXPECT_EQ(tools->name, "folder Tools");
  EXPECT_EQ(tools->pattern, "C:\\Tools\\*.exe");
  EXPECT_EQ(tools->priority, "0");
  EXPECT_TRUE(tools->enabled);
  EXPECT_FALSE(tools->broad_confirmed);
  // Directly under a drive, cutting the tail from "C:\*.exe" leaves "C:", which has no separator
  // and so becomes the name as it is.
  const auto root = folder_wildcard("C:\\app.exe");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->name, "folder C:");
  EXPECT_EQ(root->pattern, "C:\\*.exe");
  // Without a folder there is nothing to build a pattern from.
  EXPECT_EQ(folder_wildcard("app.exe"), std::nullopt);
}

// The phrase about the parameter is swapped in place, the rest of the sentence stays, and the
// first letter is raised.
TEST(BroadRefusal, NamesTheCheckBoxInsteadOfTheParameter) {
  EXPECT_EQ(
      broad_refusal_text(
          "pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); confirm with confirm_broad=true"),
      "Pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); tick 'I understand this pattern "
      "is broad' to save it");
  // Worded otherwise, the refusal keeps its words and is told the way.
  EXPECT_EQ(broad_refusal_text("too broad"),
            "Too broad; tick 'I understand this pattern is broad' to save it");
  // The editor's own refusal says the same as the service's.
  EXPECT_EQ(broad_pattern_text("C:\\**\\*.exe", "C:\\"),
            broad_refusal_text("pattern 'C:\\**\\*.exe' is very broad (base 'C:\\'); confirm "
                               "with confirm_broad=true"));
}

// One program gives the singular and a finished scan gives an exact count.
TEST(BroadRefusal, TheBoxSaysWhatThePatternAllows) {
  api::PreviewResult one;
  one.base = "C:\\Users\\";
  one.broad = true;
  one.total = 1;
  EXPECT_EQ(broad_box_label(one),
            "I understand this pattern is broad: it allows 1 matching program now and every "
            "program that comes under C:\\Users\\ later");
  api::PreviewResult many = one;
  many.total = 2000;
  // An unfinished scan makes 2000 a lower bound, which the label must admit with "at least".
  many.scan_complete = false;
  EXPECT_EQ(broad_box_label(many),
            "I understand this pattern is broad: it allows at least 2000 matching programs now "
            "and every program that comes under C:\\Users\\ later");
  // Without a preview neither a count nor a base is known, so only the lead is shown.
  EXPECT_EQ(broad_box_label(std::nullopt), "I understand this pattern is broad");
}

// The three forms break many fields at once. They show that messages start with labels instead of
// parameter names and that the list follows the editor's order, not the order in which the fields
// are set here.
TEST(FieldErrors, EveryBadFieldOfTheRuleFormInTheEditorsWords) {
  struct Case {
    std::string label;
    RuleForm form;
    std::vector<FieldError> errors;
  };
  // With protocol any, "abc" and "99999" are reported for needing tcp or udp, not for their own
  // form; that message takes the field's single place.
  RuleForm five;
  five.name = "";
  five.program = "tools\\a.exe";
  five.protocol = "any";
  five.local_ports = "abc";
  five.remote_ports = "99999";
  five.remote_addresses = "999.1.1.1";
  RuleForm ports = five;
  ports.name = "web";
  ports.program = "%ProgramFiles%\\web\\web.exe";  // the service's variables are its own
  // An unreadable protocol is replaced by tcp for the remaining checks, so here the same port
  // texts are judged by their own form.
  ports.protocol = "tcpx";
  RuleForm texts;
  texts.name = "a|b";
  // A drive letter without a separator is relative to that drive's current folder, so it is not
  // absolute.
  texts.program = "C:a.exe";
  // One character above the limit of 256, as the description below is one above 500.
  texts.service = std::string(257, 's');
  texts.description = std::string(501, 'd');
  // The comma at the end leaves an empty last part, reported as address ''.
  texts.remote_addresses = "10.0.0.1, LocalSubnet,";
  const std::vector<Case> cases = {
      {"five",
       five,
       {{"name", "Name is required"},
        {"program", "Program must be an absolute path"},
        {"local_ports", "Local ports require protocol tcp or udp"},
        {"remote_ports", "Remote ports require protocol tcp or udp"},
        {"remote_addresses", "Invalid address '999.1.1.1'"}}},
      {"ports of a protocol that cannot be read",
       ports,
       {{"protocol", "Invalid protocol 'tcpx' (any|tcp|udp|icmpv4|icmpv6|0-255)"},
        {"local_ports", "Invalid port 'abc' (1-65535)"},
        {"remote_ports", "Invalid port '99999' (1-65535)"},
        {"remote_addresses", "Invalid address '999.1.1.1'"}}},
      {"texts",
       texts,
       {{"name", "Name must not contain '|' (rejected by Windows Firewall)"},
        {"program", "Program must be an absolute path"},
        {"remote_addresses", "Invalid address ''"},
        {"service", "Service must have 1-256 characters"},
        {"description", "Description must have at most 500 characters"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.form.field_errors(), c.errors) << c.label;
    // Reading error() relies on each of these forms having at least one failure.
    EXPECT_EQ(c.form.to_spec().error(), c.errors.front()) << c.label;
  }
}

// Wildcard rows go to the other function, which treats two codes specially: an invalid pattern
// without a named field is put beside the pattern, and an unconfirmed broad one moves from the
// pattern to the check box.
TEST(SaveErrors, TheServicesRefusalStandsBesideItsFieldInTheEditorsWords) {
  using bridge::CallError;
  const auto refusal = [](std::string code, std::string message, std::string field) {
    CallError e{std::move(code), std::move(message), {}, false};
    // An empty field leaves the details without the key, which is how a refusal that names no
    // field is made.
    if (!field.empty()) e.details = core::json::Value{{"field", field}};
    return e;
  };
  struct Case {
    bool wildcard;
    CallError error;
    FieldError shown;
  };
  // In the "remote_addresses: no" row a colon follows the field's name, so the label is not put in
  // and only the first letter changes. The foreign rule's refusal names no field and must keep an
  // empty one.
  const std::vector<Case> cases = {
      {false,
       refusal("E_INVALID_ARGUMENT", "local_ports require protocol tcp or udp", "local_ports"),
       {"local_ports", "Local ports require protocol tcp or udp"}},
      {false,
       refusal("E_INVALID_ARGUMENT", "unknown environment variable %NOPE%", "program"),
       {"program", "Unknown environment variable %NOPE%"}},
      {false,
       refusal("E_INVALID_ARGUMENT", "remote_addresses: no", "remote_addresses"),
       {"remote_addresses", "Remote_addresses: no"}},
      {false,
       refusal("E_FOREIGN_RULE", "rule belongs to another program", ""),
       {"", "Rule belongs to another program"}},
      {true,
       refusal("E_INVALID_PATTERN", "invalid pattern: '**' must be a whole part", ""),
       {"pattern", "Invalid pattern: '**' must be a whole part"}},
      {true,
       refusal("E_INVALID_ARGUMENT", "name must have 1-100 characters", "name"),
       {"name", "Name must have 1-100 characters"}},
      {true,
       refusal("E_BROAD_PATTERN_UNCONFIRMED",
               "pattern 'C:\\*.exe' is very broad (base 'C:\\'); confirm with confirm_broad=true",
               "pattern"),
       {"confirm_broad", broad_pattern_text("C:\\*.exe", "C:\\")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.wildcard ? wildcard_save_error(c.error, "kesp") : rule_save_error(c.error, "kesp"),
              c.shown)
        << c.error.message;
  }
}

}  // namespace
}  // namespace kesp::ui::logic
