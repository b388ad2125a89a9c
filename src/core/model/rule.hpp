#pragma once

// The protocol value of a rule and one firewall rule as the backends hold it.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/model/enum_names.hpp"

namespace kesp::core::model {

// A rule's protocol. The numbers 1, 6, 17 and 58 always become their named values, whichever way
// a Protocol is made, so two equal protocols compare equal.
class Protocol {
 public:
  enum class Kind : std::uint8_t { Any, Tcp, Udp, Icmpv4, Icmpv6, Other };

  // The firewall's number for "any protocol".
  static constexpr std::int32_t kAnyNumber = 256;

  constexpr Protocol() = default;  // any
  static constexpr Protocol any() { return Protocol(Kind::Any, 0); }
  static constexpr Protocol tcp() { return Protocol(Kind::Tcp, 6); }
  static constexpr Protocol udp() { return Protocol(Kind::Udp, 17); }
  static constexpr Protocol icmpv4() { return Protocol(Kind::Icmpv4, 1); }
  static constexpr Protocol icmpv6() { return Protocol(Kind::Icmpv6, 58); }
  // An IP protocol number; 1, 6, 17 and 58 give the named values.
  static constexpr Protocol from_ip_number(std::uint8_t n) {
    switch (n) {
      case 1:
        return icmpv4();
      case 6:
        return tcp();
      case 17:
        return udp();
      case 58:
        return icmpv6();
      default:
        return Protocol(Kind::Other, n);
    }
  }

  // "*"/"any", "tcp", "udp", "icmp"/"icmpv4", "icmpv6" (ASCII case ignored) or a decimal number
  // 0..255 with an optional "+"; else the message "invalid protocol '...' (...)".
  static std::expected<Protocol, std::string> parse(std::string_view text);
  // The firewall's number: 256 and anything outside 0..255 give any.
  static constexpr Protocol from_number(std::int32_t n) {
    if (n < 0 || n > 255) return any();
    return from_ip_number(static_cast<std::uint8_t>(n));
  }

  constexpr Kind kind() const { return kind_; }
  // The firewall's protocol number (any is 256).
  constexpr std::int32_t number() const { return kind_ == Kind::Any ? kAnyNumber : number_; }
  // The wire name ("any", "tcp", ...); empty for other(n).
  std::string_view name() const;
  // The name, or the decimal number for other(n).
  std::string to_string() const;

  friend constexpr bool operator==(const Protocol&, const Protocol&) = default;

 private:
  constexpr Protocol(Kind k, std::uint8_t n) : kind_(k), number_(n) {}

  Kind kind_ = Kind::Any;
  std::uint8_t number_ = 0;  // the IP number of every kind but any
};

// One rule of the system firewall, with the protocol and the profiles as the firewall's numbers.
struct FwRule {
  static constexpr std::int32_t kAllProfiles = 0x7FFFFFFF;

  std::string name;
  std::string description;
  std::string grouping;
  std::optional<std::string> application;
  std::optional<std::string> service;
  Direction direction = Direction::In;
  Action action = Action::Allow;
  std::int32_t protocol = Protocol::kAnyNumber;
  std::string local_ports;
  std::string remote_ports;
  std::string remote_addresses;
  bool enabled = true;
  std::int32_t profiles = kAllProfiles;

  // 16 lower-case hex digits of FNV-1a 64 over the rule's content and state (not its
  // description); stored guard records depend on the exact byte sequence.
  std::string fingerprint() const;

  friend bool operator==(const FwRule&, const FwRule&) = default;
};

}  // namespace kesp::core::model

namespace kesp::core::json {

// A string is parsed by Protocol::parse; an integer 0..255 by the number rule; nothing else.
template <>
struct Codec<model::Protocol> {
  static Status read(Reader& r, model::Protocol& out);
  static void write(Writer& w, const model::Protocol& v);
};

template <>
struct RecordTraits<model::FwRule> {
  static constexpr std::string_view name = "FwRule";
  static constexpr auto fields = std::tuple{
      required("name", &model::FwRule::name),
      required("description", &model::FwRule::description),
      required("grouping", &model::FwRule::grouping),
      optional_field("application", &model::FwRule::application, Omit::Never),
      optional_field("service", &model::FwRule::service, Omit::Never),
      required("direction", &model::FwRule::direction),
      required("action", &model::FwRule::action),
      required("protocol", &model::FwRule::protocol),
      required("local_ports", &model::FwRule::local_ports),
      required("remote_ports", &model::FwRule::remote_ports),
      required("remote_addresses", &model::FwRule::remote_addresses),
      required("enabled", &model::FwRule::enabled),
      required("profiles", &model::FwRule::profiles),
  };
};

// The object form follows the table above; the positional form needs all thirteen elements,
// application and service included (as text or null).
template <>
struct Codec<model::FwRule> {
  static Status read(Reader& r, model::FwRule& out);
  static void write(Writer& w, const model::FwRule& v);
};

}  // namespace kesp::core::json
