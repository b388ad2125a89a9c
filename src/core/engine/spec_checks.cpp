/*
 * Checks the fields of rule and wildcard specs and hands them back in the form to keep: names
 * trimmed, lists without whitespace, a lone "*" list emptied, program paths expanded. Both entry
 * points take the spec by value and run name, description, then the port and address lists; a rule
 * has its service and program checked in between. The first failing step ends the check with an
 * error for its field, so a spec with several mistakes reports one at a time. Callers have to go
 * on with the returned spec, as the normalised values exist only there.
 */
#include "core/engine/spec_checks.hpp"

#include <optional>

#include "core/ipset/ipset.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace kesp::core::engine::rules {

namespace {

using api::KespError;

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
    // Tested at each digit, so `v` cannot overflow however long the input is. With `max` 32, "33"
    // goes 3, 33 and is refused, while "032" passes because leading zeros add nothing.
    if (v > max) return false;
  }
  return true;
}

bool is_v4(std::string_view s) { return ipset::parse_ipv4(s).has_value(); }
bool is_v6(std::string_view s) { return ipset::parse_ipv6(s).has_value(); }

bool is_keyword(std::string_view item) {
  const std::string lower = text::ascii_lower(item);
  return lower == "*" || lower == "dns" || lower == "dhcp" || lower == "intranet" ||
         lower == "localsubnet" || lower == "defaultgateway";
}

// The first form that fits decides: keyword, then "/" for a subnet, then "-" for a range, then a
// single address. An item with a slash is never tried as a range.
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

bool is_absolute(std::string_view p) {
  // The separator after the colon is required: "C:\a.exe" passes, but "C:a.exe" is relative to the
  // drive's current directory and does not.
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
    // The last item has been checked by now. A list such as "80," therefore still passes an empty
    // item to `f` before the loop ends.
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

// The steps both bodies share, after the name and description.
template <class Spec>
Status check_lists(Spec& spec) {
  // Each list is written back only after it passes, in its normalised form. The protocol is read
  // from the same spec, since it decides whether ports are allowed.
  auto local = check_ports("local_ports", spec.local_ports, spec.protocol);
  if (!local) return err(local.error());
  spec.local_ports = std::move(*local);
  auto remote = check_ports("remote_ports", spec.remote_ports, spec.protocol);
  if (!remote) return err(remote.error());
  spec.remote_ports = std::move(*remote);
  auto addresses = check_addresses(spec.remote_addresses);
  if (!addresses) return err(addresses.error());
  spec.remote_addresses = std::move(*addresses);
  return {};
}

template <class Spec>
Status check_name(Spec& spec) {
  std::string trimmed(text::trim(spec.name));
  if (auto st = check_text("name", trimmed); !st) return st;
  spec.name = std::move(trimmed);
  return {};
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
    // Checked at each digit to keep `v` far inside 32 bits: it is at most 65535 before a step, so
    // at most 655359 after it. "65536" reaches 6553, then 65536, and is refused.
    if (v > 65535) return bad();
  }
  // Catches "0", "00" and "+0", which the loop lets through.
  if (v == 0) return bad();
  return static_cast<std::uint16_t>(v);
}

Status check_text(std::string_view field, std::string_view value) {
  // The length ignores surrounding whitespace, while the tests below look at the whole value as
  // given.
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

// The length is that of the untrimmed value, and an empty, overlong or control-character value
// gets the same message.
Status check_service(std::string_view value) {
  const std::size_t n = text::char_count(value);
  if (n < 1 || n > kMaxServiceChars || text::has_control(value))
    return err(KespError::invalid_field("service", "service must have 1-256 characters"));
  return {};
}

Result<std::string> check_ports(std::string_view field, std::string_view list,
                                const model::Protocol& protocol) {
  std::string rest = text::without_whitespace(list);
  // Comes before the protocol test, so an empty list or "*" is accepted for any protocol; both
  // become the empty string.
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
    auto first = parse_number(field, item.substr(0, dash));
    if (!first) return err(first.error());
    // Only the first dash splits the item. For "1-2-3" the second part is "2-3", which
    // parse_number refuses at its dash.
    auto second = parse_number(field, item.substr(dash + 1));
    if (!second) return err(second.error());
    // Equal ends are allowed: "80-80" passes, "90-80" does not.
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
  // Measured after whitespace is gone, and before any item is parsed.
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

Result<model::RuleSpec> check_rule_spec(model::RuleSpec spec, const path::Environment& env) {
  if (auto st = check_name(spec); !st) return err(st.error());
  if (auto st = check_description(spec.description); !st) return err(st.error());
  // An absent service is skipped, but one that is present and empty is refused by check_service.
  if (spec.service) {
    if (auto st = check_service(*spec.service); !st) return err(st.error());
  }
  if (spec.program) {
    auto expanded = path::expand_env_vars(*spec.program, env, "program");
    if (!expanded) return err(KespError::invalid_field("program", expanded.error().message));
    // Has to follow the expansion: a path starting with a variable, like "%ProgramFiles%\a.exe",
    // is not absolute until the variable is replaced by a drive path.
    if (!is_absolute(*expanded))
      return err(KespError::invalid_field("program", "program must be an absolute path"));
    spec.program = std::move(*expanded);
  }
  if (auto st = check_lists(spec); !st) return err(st.error());
  return spec;
}

// Covers only the fields shared with rules; the pattern and priority are returned as they came.
Result<model::WildcardSpec> check_wildcard_spec(model::WildcardSpec spec) {
  if (auto st = check_name(spec); !st) return err(st.error());
  if (auto st = check_description(spec.description); !st) return err(st.error());
  if (auto st = check_lists(spec); !st) return err(st.error());
  return spec;
}

}  // namespace kesp::core::engine::rules
