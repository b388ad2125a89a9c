/*
 * Turns a user's address template and a value into an address for the browser. build_url checks
 * the template, normalises and checks the value, encodes it and then fills the placeholders; the
 * first failure ends the work and comes back as a message for the user. Values that are IP
 * addresses are parsed into numbers, so the range test and the final text do not depend on how
 * they were typed. Templates read from JSON are not checked on reading, so validate_all has to run
 * afterwards to replace unusable ones.
 */
#include "ui/lookups/lookups.hpp"

#include "core/json/codec.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "core/text/format.hpp"
#include "core/text/ip_text.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "ui/shown_text/safe_text.hpp"

namespace kesp::ui::lookups {

namespace {

namespace text = core::text;
using text::format;

constexpr std::string_view kPlaceholder = "{0}";

// `net` must have its host bits at zero or the masked comparison can never match. `prefix` must be
// 1 to 32, since 0 would shift a 32-bit value by 32, which is undefined.
struct V4Range {
  std::uint32_t net;
  int prefix;
};

constexpr std::uint32_t v4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

// Addresses an outside page can say nothing about.
constexpr std::array<V4Range, 15> kNotPublicV4 = {{
    {v4(0, 0, 0, 0), 8},        // this network
    {v4(10, 0, 0, 0), 8},       // private
    {v4(100, 64, 0, 0), 10},    // shared address space
    {v4(127, 0, 0, 0), 8},      // loopback
    {v4(169, 254, 0, 0), 16},   // link-local
    {v4(172, 16, 0, 0), 12},    // private
    {v4(192, 0, 0, 0), 24},     // protocol assignments
    {v4(192, 0, 2, 0), 24},     // documentation
    {v4(192, 88, 99, 0), 24},   // 6to4 relay anycast
    {v4(192, 168, 0, 0), 16},   // private
    {v4(198, 18, 0, 0), 15},    // benchmarking
    {v4(198, 51, 100, 0), 24},  // documentation
    {v4(203, 0, 113, 0), 24},   // documentation
    {v4(224, 0, 0, 0), 4},      // multicast
    {v4(240, 0, 0, 0), 4},      // reserved, broadcast
}};

bool public_v4(std::uint32_t a) {
  for (const auto& r : kNotPublicV4) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.prefix);
    if ((a & mask) == r.net) return false;
  }
  return true;
}

// Two IPv6 groups become one IPv4 number: 0x0808 and 0x0404 give 0x08080404, which is 8.8.4.4.
std::uint32_t join(std::uint16_t hi, std::uint16_t lo) {
  return (static_cast<std::uint32_t>(hi) << 16) | lo;
}

// Looks at groups `from` up to but not including `to`.
bool zero(const std::array<std::uint16_t, 8>& g, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (g[i] != 0) return false;
  return true;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string_view kind_label(LookupKind kind) {
  switch (kind) {
    case LookupKind::Ip:
      return "Check an IP address";
    case LookupKind::Sha256:
      return "Check a file by its SHA-256";
    case LookupKind::Whois:
      return "WHOIS query";
    case LookupKind::Port:
      return "Read about a port";
  }
  return {};
}

std::string_view default_template(LookupKind kind) {
  switch (kind) {
    case LookupKind::Ip:
      return kDefaultIpTemplate;
    case LookupKind::Sha256:
      return kDefaultSha256Template;
    case LookupKind::Whois:
      return kDefaultWhoisTemplate;
    case LookupKind::Port:
      return kDefaultPortTemplate;
  }
  return {};
}

const std::string& LookupTemplates::of(LookupKind kind) const {
  switch (kind) {
    case LookupKind::Ip:
      return ip;
    case LookupKind::Sha256:
      return sha256;
    case LookupKind::Whois:
      return whois;
    case LookupKind::Port:
      // Leaves the switch so that a value outside the enumeration also yields a valid reference,
      // the port template.
      break;
  }
  return port;
}

std::string& LookupTemplates::of(LookupKind kind) {
  // as_const selects the const overload; without it this function would call itself forever.
  // Casting const away is allowed because the object is not const here.
  return const_cast<std::string&>(std::as_const(*this).of(kind));
}

core::json::Expected<LookupTemplates> LookupTemplates::from_json(core::json::Reader& r) {
  LookupTemplates out;
  // Reading starts from a record full of defaults, which missing keys keep. On an error the partly
  // filled record is dropped.
  if (auto st = core::json::Codec<LookupTemplates>::read(r, out); !st)
    return std::unexpected(st.error());
  return out;
}

std::vector<LookupKind> LookupTemplates::validate_all() {
  std::vector<LookupKind> replaced;
  for (LookupKind kind : kAllKinds) {
    // A returned message means the template failed, so true here is the bad case.
    if (validate_template(of(kind))) {
      of(kind) = std::string(default_template(kind));
      replaced.push_back(kind);
    }
  }
  return replaced;
}

std::optional<std::string> validate_template(std::string_view tmpl) {
  // The checks run in order and the first failure picks the message. Later steps rely on earlier
  // ones, as the host search needs the scheme to be there.
  const std::string_view t = text::trim(tmpl);
  if (t.empty()) return "Enter an address.";
  if (t.size() > kMaxTemplateBytes) return format("At most {} characters.", kMaxTemplateBytes);
  if (!text::starts_with_ascii_ci(t, "https://") && !text::starts_with_ascii_ci(t, "http://"))
    return "Must start with https:// or http://.";
  for (std::size_t pos = 0; pos < t.size();) {
    // decode_next moves `pos` on itself, hence the loop without a step. Whole code points are read
    // so that whitespace beyond ASCII can be recognised too.
    const char32_t c = text::decode_next(t, pos);
    if (text::is_whitespace(c) || text::is_control(c)) return "Must not contain spaces.";
  }
  if (t.find(kPlaceholder) == std::string_view::npos)
    return "Must contain {0} where the value goes.";
  const std::string_view rest = t.substr(t.find("://") + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // A value in the host part, or a user-info part that could hide the real host, would let the
  // looked-up text pick the site.
  if (host.empty() || host.find(kPlaceholder) != std::string_view::npos ||
      host.find('@') != std::string_view::npos)
    return "Needs a host name before {0}.";
  return std::nullopt;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Plain char may be signed; a negative value would make the shift below index outside kHex.
    const auto b = static_cast<unsigned char>(ch);
    const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                      b == '-' || b == '.' || b == ':' || b == '_' || b == '~';
    if (keep) {
      out += ch;
    } else {
      // The high half comes first: a space, 0x20, becomes "%20".
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view s) {
  if (auto a = text::read_ipv4(s)) return from_v4(*a);
  if (auto g = text::read_ipv6(s)) return from_v6(*g);
  return std::nullopt;
}

std::string IpAddress::to_string() const {
  return v6 ? text::format_ipv6(groups) : text::format_ipv4(v4);
}

bool is_public_ip(const IpAddress& ip) {
  if (!ip.v6) return public_v4(ip.v4);
  const auto& g = ip.groups;
  // ::ffff:a.b.c.d
  if (zero(g, 0, 5) && g[5] == 0xFFFF) return public_v4(join(g[6], g[7]));
  if (zero(g, 0, 6)) {
    // :: and ::1; otherwise the old IPv4-compatible form ::a.b.c.d
    if (g[6] == 0 && g[7] <= 1) return false;
    return public_v4(join(g[6], g[7]));
  }
  // NAT64 64:ff9b::/96
  if (g[0] == 0x64 && g[1] == 0xFF9B && zero(g, 2, 6)) return public_v4(join(g[6], g[7]));
  // 6to4 2002::/16 carries the IPv4 address in its next 32 bits
  if (g[0] == 0x2002) return public_v4(join(g[1], g[2]));
  // The mask keeps the top 10 bits, so first groups fe80 to febf all match.
  if ((g[0] & 0xFFC0) == 0xFE80) return false;                      // link-local fe80::/10
  if ((g[0] & 0xFFC0) == 0xFEC0) return false;                      // site-local fec0::/10
  if ((g[0] & 0xFF00) == 0xFF00) return false;                      // multicast ff00::/8
  if ((g[0] & 0xFE00) == 0xFC00) return false;                      // unique local fc00::/7
  if (g[0] == 0x2001 && g[1] == 0x0DB8) return false;               // documentation
  if (g[0] == 0x0100 && zero(g, 1, 4)) return false;                // discard 100::/64
  if (g[0] == 0x2001 && g[1] == 0x0002 && g[2] == 0) return false;  // benchmarking 2001:2::/48
  return true;
}

std::expected<std::string, std::string> check_value(LookupKind kind, std::string_view value) {
  const std::string_view v = text::trim(value);
  switch (kind) {
    case LookupKind::Sha256: {
      bool ok = v.size() == 64;
      for (char c : v) ok = ok && is_hex(c);
      if (!ok) return std::unexpected("Not a SHA-256 hash.");
      // Lower case gives one spelling for each hash, whichever case was typed.
      return text::ascii_lower(v);
    }
    case LookupKind::Port: {
      // Numbers above 65535 fail in the parser and 0 is refused here; the result is written anew
      // from the number.
      const auto port = text::parse_unsigned(v, 65535);
      if (!port || *port == 0)
        return std::unexpected(format("'{}' is not a port number.", shown_text::safe_text(v)));
      return std::to_string(*port);
    }
    case LookupKind::Ip:
    case LookupKind::Whois:
      break;
  }
  // Brackets around an address, as in "[2001:db8::1]", are peeled off for parsing only; the error
  // message still quotes the value as typed.
  std::string_view bare = v;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  const auto ip = IpAddress::parse(bare);
  if (!ip) return std::unexpected(format("'{}' is not an IP address.", shown_text::safe_text(v)));
  // Written from the parsed number, so different spellings of one address give the same text.
  std::string canonical = ip->to_string();
  if (!is_public_ip(*ip))
    return std::unexpected(format("{} is a local or reserved address.", canonical));
  return canonical;
}

std::expected<std::string, std::string> build_url(LookupKind kind, std::string_view tmpl,
                                                  std::string_view value) {
  // The template is judged first, so its message wins when the value is bad too.
  if (auto message = validate_template(tmpl)) return std::unexpected(std::move(*message));
  auto checked = check_value(kind, value);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const std::string encoded = percent_encode(*checked);
  const std::string_view t = text::trim(tmpl);
  std::string out;
  out.reserve(t.size() + encoded.size());
  // Only the template is searched, so inserted text is never scanned again. With "a/{0}/b/{0}" and
  // "x", the finds are at 2 and 8, `pos` ends at 11, the template's length, and the last append
  // adds nothing.
  for (std::size_t pos = 0;;) {
    const std::size_t at = t.find(kPlaceholder, pos);
    if (at == std::string_view::npos) {
      out.append(t.substr(pos));
      break;
    }
    out.append(t.substr(pos, at - pos)).append(encoded);
    pos = at + kPlaceholder.size();
  }
  return out;
}

}  // namespace kesp::ui::lookups
