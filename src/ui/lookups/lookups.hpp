// Online lookups: the user's address templates with "{0}" where the value goes, their check, the
// value's check and encoding, and whether an address is worth looking up at all. Nothing here
// sends anything; the finished address goes to the browser only when the user picks a lookup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"

namespace kesp::ui::lookups {

// Also the position of the kind's template in LookupTemplates.
enum class LookupKind : std::uint8_t { Ip, Sha256, Whois, Port };

inline constexpr std::array<LookupKind, 4> kAllKinds = {LookupKind::Ip, LookupKind::Sha256,
                                                        LookupKind::Whois, LookupKind::Port};

// "Check an IP address", "Check a file by its SHA-256", "WHOIS query", "Read about a port".
[[nodiscard]] std::string_view kind_label(LookupKind kind);

inline constexpr std::size_t kMaxTemplateBytes = 2048;

// The defaults: outside pages of each kind.
inline constexpr std::string_view kDefaultIpTemplate = "https://www.ipvoid.com/scan/{0}/";
inline constexpr std::string_view kDefaultSha256Template =
    "https://www.virustotal.com/file/{0}/analysis/";
inline constexpr std::string_view kDefaultWhoisTemplate = "https://who.is/whois-ip/ip-address/{0}";
inline constexpr std::string_view kDefaultPortTemplate = "https://www.grc.com/port_{0}.htm";

[[nodiscard]] std::string_view default_template(LookupKind kind);

// The four templates; a default-made record holds the defaults.
struct LookupTemplates {
  std::string ip{kDefaultIpTemplate};
  std::string sha256{kDefaultSha256Template};
  std::string whois{kDefaultWhoisTemplate};
  std::string port{kDefaultPortTemplate};

  [[nodiscard]] const std::string& of(LookupKind kind) const;
  [[nodiscard]] std::string& of(LookupKind kind);

  // The `lookups` value of the settings file: an object (unknown keys skipped, missing ones their
  // default, a key given twice an error) or an array of up to four strings; a template that is
  // not a string fails. The templates are not checked here.
  [[nodiscard]] static core::json::Expected<LookupTemplates> from_json(core::json::Reader& r);

  // Puts the default back for every template that fails validate_template, in the order ip,
  // sha256, whois, port, and gives the kinds it replaced.
  std::vector<LookupKind> validate_all();

  friend bool operator==(const LookupTemplates&, const LookupTemplates&) = default;
};

// None when the template is usable, else the message for the user: "Enter an address.", "At most
// 2048 characters.", "Must start with https:// or http://.", "Must not contain spaces.", "Must
// contain {0} where the value goes." or "Needs a host name before {0}.". The host part (after
// "://", up to "/", "?" or "#") must not be empty nor hold "{0}" or "@": the value must never
// choose where the browser goes.
[[nodiscard]] std::optional<std::string> validate_template(std::string_view tmpl);

// ASCII letters, digits and "-", ".", ":", "_", "~" unchanged; every other byte "%XX".
[[nodiscard]] std::string percent_encode(std::string_view s);

struct IpAddress {
  bool v6 = false;
  std::uint32_t v4 = 0;                   // when !v6
  std::array<std::uint16_t, 8> groups{};  // when v6

  static IpAddress from_v4(std::uint32_t a) { return IpAddress{false, a, {}}; }
  static IpAddress from_v6(const std::array<std::uint16_t, 8>& g) { return IpAddress{true, 0, g}; }
  // Dotted IPv4 without leading zeros, or IPv6 in its standard text forms.
  [[nodiscard]] static std::optional<IpAddress> parse(std::string_view text);
  // Dotted decimal; RFC 5952 for IPv6.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// False for the local, private, shared, documentation, benchmarking, multicast and reserved
// ranges. IPv6 forms that carry an IPv4 address (mapped, compatible, NAT64 64:ff9b::/96, 6to4
// 2002::/16) are judged by that address.
[[nodiscard]] bool is_public_ip(const IpAddress& ip);

// The trimmed value normalised for its kind, or the message for the user.
[[nodiscard]] std::expected<std::string, std::string> check_value(LookupKind kind,
                                                                  std::string_view value);

// The trimmed template with every "{0}" replaced by the encoded, normalised value; or the message
// of the template's check or of the value's.
[[nodiscard]] std::expected<std::string, std::string> build_url(LookupKind kind,
                                                                std::string_view tmpl,
                                                                std::string_view value);

}  // namespace kesp::ui::lookups

namespace kesp::core::json {

template <>
struct RecordTraits<ui::lookups::LookupTemplates> {
  using T = ui::lookups::LookupTemplates;
  static constexpr std::string_view name = "LookupTemplates";
  static constexpr auto fields = std::tuple{
      with_default("ip", &T::ip),
      with_default("sha256", &T::sha256),
      with_default("whois", &T::whois),
      with_default("port", &T::port),
  };
};

}  // namespace kesp::core::json
