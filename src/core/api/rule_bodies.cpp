#include "core/api/rule_bodies.hpp"

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace kesp::core::api {

namespace {

std::optional<std::uint32_t> parse_port(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return v;
}

bool is_tcp_or_udp(const model::Protocol& p) {
  return p == model::Protocol::tcp() || p == model::Protocol::udp();
}

}  // namespace

Result<std::string> normalize_ports(std::string_view key, std::string_view input,
                                    const model::Protocol& protocol) {
  std::string rest = text::without_whitespace(input);
  if (rest.empty() || rest == "*") return std::string();
  if (!is_tcp_or_udp(protocol))
    return err(KespError::invalid_field(key, text::format("{} require protocol tcp or udp", key)));
  auto bad_port = [&](std::string_view shown) {
    return err(KespError::invalid_field(key, text::format("invalid port '{}' (1-65535)", shown)));
  };
  std::string_view all = rest;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = all.find(',', start);
    const std::string_view item =
        all.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (!parse_port(item)) return bad_port(item);
    } else {
      const auto first_text = item.substr(0, dash);
      const auto second_text = item.substr(dash + 1);
      const auto first = parse_port(first_text);
      if (!first) return bad_port(first_text);
      const auto second = parse_port(second_text);
      if (!second) return bad_port(second_text);
      if (*second < *first)
        return err(KespError::invalid_field(key, text::format("invalid port range '{}'", item)));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return rest;
}

namespace {
template <class Spec>
Status normalize_both(Spec& spec) {
  auto local = normalize_ports("local_ports", spec.local_ports, spec.protocol);
  if (!local) return err(local.error());
  auto remote = normalize_ports("remote_ports", spec.remote_ports, spec.protocol);
  if (!remote) return err(remote.error());
  spec.local_ports = std::move(*local);
  spec.remote_ports = std::move(*remote);
  return {};
}
}  // namespace

Status normalize_ports(RuleSpec& spec) { return normalize_both(spec); }
Status normalize_ports(WildcardSpec& spec) { return normalize_both(spec); }

}  // namespace kesp::core::api
