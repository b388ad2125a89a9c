/*
 * Validates rule and wildcard bodies field by field and rewrites the fields that have a stored
 * form. Both bodies go through run_checks, which feeds each check's outcome to a Checks object;
 * that object alone decides whether a failure ends the pass or is collected. The check_* functions
 * do the work on single fields and can also be called on their own. List checks strip white space
 * first, then hand each comma-separated item to a small parser.
 */
#include "core/api/rule_checks.hpp"

#include <optional>
#include <type_traits>
#include <utility>

#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/ip_text.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace kesp::core::api::rules {

namespace {

bool is_tcp_or_udp(const model::Protocol& p) {
  return p.kind() == model::Protocol::Kind::Tcp || p.kind() == model::Protocol::Kind::Udp;
}

// Decimal digits with an optional leading "+", value at most `max`.
bool is_prefix_length(std::string_view s, unsigned max) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v stays below ten times max plus ten and cannot wrap, however
    // long the text is. Leading zeros pass: "024" reads as 24.
    if (v > max) return false;
  }
  return true;
}

bool is_v4(std::string_view s) { return text::read_ipv4(s).has_value(); }
bool is_v6(std::string_view s) { return text::read_ipv6(s).has_value(); }

// The whole item must match, in any letter case. A "*" reaches this point only beside other items,
// as in "*,dns", because check_addresses turns a lone "*" into "" earlier.
bool is_keyword(std::string_view item) {
  const std::string lower = text::ascii_lower(item);
  return lower == "*" || lower == "dns" || lower == "dhcp" || lower == "intranet" ||
         lower == "localsubnet" || lower == "defaultgateway";
}

bool is_address_item(std::string_view item) {
  if (is_keyword(item)) return true;
  if (const auto slash = item.find('/'); slash != std::string_view::npos) {
    const auto first = item.substr(0, slash);
    const auto second = item.substr(slash + 1);
    if (is_v4(first)) {
      return is_prefix_length(second, 32) || (second.size() <= 15 && is_v4(second));
    }
    return is_v6(first) && is_prefix_length(second, 128);
  }
  if (const auto dash = item.find('-'); dash != std::string_view::npos) {
    const auto first = item.substr(0, dash);
    const auto second = item.substr(dash + 1);
    return (is_v4(first) && is_v4(second)) || (is_v6(first) && is_v6(second));
  }
  return is_v4(item) || is_v6(item);
}

// Accepts a drive letter with colon and separator, or two leading separators. "C:app.exe" and
// "\app.exe" are refused, since both depend on a current directory or drive.
bool is_absolute(std::string_view p) {
  if (p.size() >= 3 && text::is_ascii_letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/'))
    return true;
  return p.starts_with("\\\\") || p.starts_with("//");
}

// Splits at every comma, keeping empty items; stops at the first item `f` refuses.
template <class F>
Status for_each_item(std::string_view list, F&& f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const auto item =
        list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
    if (auto st = f(item); !st) return st;
    // Tested after `f` has run, so the text behind the last comma is checked too: "80," yields
    // "80" and then "", which the port parser refuses.
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

Status check_description(std::string_view description) {
  if (text::char_count(description) > kMaxDescriptionChars)
    return err(
        KespError::invalid_field("description", "description must have at most 500 characters"));
  if (description.find('|') != std::string_view::npos)
    return err(KespError::invalid_field(
        "description", "description must not contain '|' (rejected by Windows Firewall)"));
  return {};
}

Result<std::string> checked_name(std::string_view name) {
  std::string trimmed(text::trim(name));
  if (auto st = check_text("name", trimmed); !st) return err(st.error());
  return trimmed;
}

Result<std::string> checked_program(std::string_view program, const path::Environment& env) {
  // Expansion comes first because a path such as "%SystemRoot%\a.exe" is absolute only afterwards.
  // Its error is rewrapped so that it names the program field.
  auto expanded = path::expand_env_vars(program, env, "program");
  if (!expanded) return err(KespError::invalid_field("program", expanded.error().message));
  if (!is_absolute(*expanded))
    return err(KespError::invalid_field("program", "program must be an absolute path"));
  return expanded;
}

// One pass over a body's checks: it stops at the first failure, or, collecting, goes on past
// each failing field.
class Checks {
 public:
  // A null `all` selects stopping at the first failure. Otherwise failures are appended to the
  // caller's vector, which must outlive this object.
  explicit Checks(std::vector<KespError>* all) : all_(all) {}

  // Whether the pass goes on after `st`.
  bool take(Status st) {
    if (st) return true;
    if (all_ != nullptr) {
      all_->push_back(std::move(st.error()));
      return true;
    }
    first_ = std::move(st.error());
    return false;
  }
  // A check that gives the field's stored form, which then replaces the field.
  bool take(std::string& field, Result<std::string> checked) {
    // A refused field keeps the text it had, even when a collecting pass goes on.
    if (!checked) return take(Status(std::unexpected(std::move(checked.error()))));
    field = std::move(*checked);
    return true;
  }
  // Valid only after a `take` has returned false in stopping mode; otherwise first_ is empty and
  // must not be read. It moves the error out, hence the call on an rvalue.
  [[nodiscard]] KespError first() && { return std::move(*first_); }

 private:
  std::vector<KespError>* all_;
  std::optional<KespError> first_;
};

// The checks of both bodies in their order, the service and the program only where a rule has
// them; false once a failure stopped the pass.
template <class Spec>
bool run_checks(Spec& spec, const path::Environment* env, Checks& checks) {
  if (!checks.take(spec.name, checked_name(spec.name))) return false;
  if (!checks.take(check_description(spec.description))) return false;
  if constexpr (std::is_same_v<Spec, model::RuleSpec>) {
    if (spec.service && !checks.take(check_service(*spec.service))) return false;
    if (spec.program && !checks.take(*spec.program, checked_program(*spec.program, *env)))
      return false;
  }
  // The && chain keeps the order and the early stop. When collecting, `take` returns true for a
  // bad local list as well, so the remaining lists are still checked.
  return checks.take(spec.local_ports,
                     check_ports("local_ports", spec.local_ports, spec.protocol)) &&
         checks.take(spec.remote_ports,
                     check_ports("remote_ports", spec.remote_ports, spec.protocol)) &&
         checks.take(spec.remote_addresses, check_addresses(spec.remote_addresses));
}

}  // namespace

Result<std::uint16_t> parse_number(std::string_view field, std::string_view input) {
  auto bad = [&] {
    return err(KespError::invalid_field(field, text::format("invalid port '{}' (1-65535)", input)));
  };
  std::string_view s = input;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return bad();
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return bad();
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Leaving here keeps v within 655359, well inside 32 bits. "+080" gives 80, while "0" and
    // "000" get through the loop and are refused after it.
    if (v > 65535) return bad();
  }
  if (v == 0) return bad();
  return static_cast<std::uint16_t>(v);
}

Status check_text(std::string_view field, std::string_view value) {
  // Only the count ignores surrounding white space; the tests below look at the whole value.
  // Nothing is rewritten here, so a caller that stores the trimmed form must trim it itself, as
  // checked_name does.
  const std::size_t n = text::char_count(text::trim(value));
  if (n < 1 || n > kMaxNameChars)
    return err(
        KespError::invalid_field(field, text::format("{} must have 1-100 characters", field)));
  if (text::has_control(value))
    return err(KespError::invalid_field(
        field, text::format("{} must not contain control characters", field)));
  if (value.find('|') != std::string_view::npos)
    return err(KespError::invalid_field(
        field, text::format("{} must not contain '|' (rejected by Windows Firewall)", field)));
  return {};
}

Status check_service(std::string_view value) {
  const std::size_t n = text::char_count(value);
  if (n < 1 || n > kMaxServiceChars || text::has_control(value))
    return err(KespError::invalid_field("service", "service must have 1-256 characters"));
  return {};
}

Result<std::string> check_ports(std::string_view field, std::string_view list,
                                const model::Protocol& protocol) {
  std::string rest = text::without_whitespace(list);
  // Answered before the protocol test, so a body with no port restriction passes under any
  // protocol. The items below are views into `rest`, which stays unchanged until it is returned:
  // "80, 8000 - 8010" becomes "80,8000-8010".
  if (rest.empty() || rest == "*") return std::string();
  if (!is_tcp_or_udp(protocol))
    return err(
        KespError::invalid_field(field, text::format("{} require protocol tcp or udp", field)));
  auto st = for_each_item(rest, [&](std::string_view item) -> Status {
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (auto p = parse_number(field, item); !p) return err(p.error());
      return {};
    }
    // Split at the first dash, so "1-2-3" fails when "2-3" is read as a number. Equal ends such as
    // "80-80" are allowed.
    auto first = parse_number(field, item.substr(0, dash));
    if (!first) return err(first.error());
    auto second = parse_number(field, item.substr(dash + 1));
    if (!second) return err(second.error());
    if (*first > *second)
      return err(KespError::invalid_field(field, text::format("invalid port range '{}'", item)));
    return {};
  });
  if (!st) return err(st.error());
  return rest;
}

Result<std::string> check_addresses(std::string_view list) {
  std::string rest = text::without_whitespace(list);
  if (rest.empty() || rest == "*") return std::string();
  // Measured in bytes after white space is removed, so spacing does not count towards the limit.
  if (rest.size() > kMaxAddressListBytes)
    return err(KespError::invalid_field("remote_addresses", "address list is too long"));
  auto st = for_each_item(rest, [](std::string_view item) -> Status {
    if (is_address_item(item)) return {};
    return err(
        KespError::invalid_field("remote_addresses", text::format("invalid address '{}'", item)));
  });
  if (!st) return err(st.error());
  return rest;
}

// Works on its own copy: the caller gets either the fully normalised body or the first error,
// never a half-changed one.
Result<model::RuleSpec> check_rule_spec(model::RuleSpec spec, const path::Environment& env) {
  Checks checks(nullptr);
  if (!run_checks(spec, &env, checks)) return err(std::move(checks).first());
  return spec;
}

Result<model::WildcardSpec> check_wildcard_spec(model::WildcardSpec spec) {
  Checks checks(nullptr);
  if (!run_checks(spec, nullptr, checks)) return err(std::move(checks).first());
  return spec;
}

// The normalised copy is dropped and only the errors are returned. A body with an empty name and
// local port "0" under tcp gives two entries, name first.
std::vector<KespError> rule_spec_errors(model::RuleSpec spec, const path::Environment& env) {
  std::vector<KespError> all;
  Checks checks(&all);
  (void)run_checks(spec, &env, checks);
  return all;
}

std::vector<KespError> wildcard_spec_errors(model::WildcardSpec spec) {
  std::vector<KespError> all;
  Checks checks(&all);
  (void)run_checks(spec, nullptr, checks);
  return all;
}

}  // namespace kesp::core::api::rules
