/*
 * Turns protocol texts and numbers into Protocol values, hashes a rule into its fingerprint, and
 * reads and writes both types as JSON. Text and JSON numbers both end in from_ip_number or a named
 * value, so equal protocols compare equal however they were given. Rule objects are read by the
 * header's field table; arrays go through PositionalFwRule and its stricter table, then move into
 * a plain rule.
 */
#include "core/model/rule.hpp"

#include <array>
#include <charconv>

#include "core/json/value.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::model {

namespace {

// Given for numbers that are not integers in 0..255 and for JSON that is neither string nor
// number. A string that fails to parse gets the message of invalid_protocol instead.
constexpr std::string_view kReprMismatch = "data did not match any variant of untagged enum Repr";

std::string invalid_protocol(std::string_view lowered) {
  std::string msg = "invalid protocol '";
  msg.append(lowered).append("' (any|tcp|udp|icmpv4|icmpv6|0-255)");
  return msg;
}

// Runs every item through one hash state, so the order of the item calls is part of the result.
// hex only reads the state.
class Fnv1a64 {
 public:
  // Each item is followed by the unit separator; items are taken byte for byte.
  void item(std::string_view bytes) {
    for (char c : bytes) byte(static_cast<unsigned char>(c));
    // The separator keeps neighbours apart: without it "ab", "c" and "a", "bc" would feed the same
    // bytes.
    byte(0x1F);
  }
  void item(std::int32_t n) {
    // Numbers are hashed as decimal text. The longest, -2147483648, has 11 characters, so to_chars
    // cannot run out of room and its error code needs no check.
    std::array<char, 16> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), n);
    item(std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())));
  }
  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    std::uint64_t h = hash_;
    // Fills from the right, lowest four bits first, for all sixteen places, so leading zeros stay.
    // The test comes before the decrement, so the body sees 15 down to 0.
    for (std::size_t i = 16; i-- > 0;) {
      out[i] = kDigits[h & 0xF];
      h >>= 4;
    }
    return out;
  }

 private:
  void byte(unsigned char b) {
    // FNV-1a mixes the byte in before multiplying; the other order gives different hashes. The
    // product wraps modulo 2^64.
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

std::expected<Protocol, std::string> Protocol::parse(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  if (lowered == "*" || lowered == "any") return any();
  if (lowered == "tcp") return tcp();
  if (lowered == "udp") return udp();
  if (lowered == "icmp" || lowered == "icmpv4") return icmpv4();
  if (lowered == "icmpv6") return icmpv6();
  std::string_view digits = lowered;
  // Only one plus is dropped: "+6" becomes 6, while "++6" keeps a plus that the digit loop
  // refuses.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Catches both "" and "+", which would otherwise skip the loop and pass as protocol 0.
  if (digits.empty()) return std::unexpected(invalid_protocol(lowered));
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(invalid_protocol(lowered));
    // Since larger values return at once, this reaches at most 255 * 10 + 9 = 2559 and cannot
    // overflow, however long the text.
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Leading zeros are fine, so only the value is bounded, never the digit count.
    if (value > 255) return std::unexpected(invalid_protocol(lowered));
  }
  return from_ip_number(static_cast<std::uint8_t>(value));
}

std::string_view Protocol::name() const {
  switch (kind_) {
    case Kind::Any:
      return "any";
    case Kind::Tcp:
      return "tcp";
    case Kind::Udp:
      return "udp";
    case Kind::Icmpv4:
      return "icmpv4";
    case Kind::Icmpv6:
      return "icmpv6";
    case Kind::Other:
      break;
  }
  return {};
}

std::string Protocol::to_string() const {
  if (kind_ == Kind::Other) return std::to_string(number_);
  return std::string(name());
}

std::string FwRule::fingerprint() const {
  Fnv1a64 h;
  h.item(name);
  h.item(grouping);
  // A missing application or service hashes like an empty one, so the fingerprint does not tell
  // them apart.
  h.item(application ? std::string_view(*application) : std::string_view());
  h.item(service ? std::string_view(*service) : std::string_view());
  h.item(direction == Direction::In ? "in" : "out");
  h.item(action == Action::Allow ? "allow" : "block");
  h.item(protocol);
  h.item(local_ports);
  h.item(remote_ports);
  h.item(remote_addresses);
  h.item(enabled ? "1" : "0");
  h.item(profiles);
  return h.hex();
}

}  // namespace kesp::core::model

namespace kesp::core::json {

Status Codec<model::Protocol>::read(Reader& r, model::Protocol& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::String) {
    auto s = r.read_string_view("a string");
    if (!s) return std::unexpected(s.error());
    auto p = model::Protocol::parse(*s);
    if (!p) return std::unexpected(r.error(std::move(p.error())));
    out = *p;
    return {};
  }
  if (*kind == Kind::Number) {
    auto n = r.read_number("u8");
    if (!n) return std::unexpected(n.error());
    // The type is checked before u is used. It also refuses 6.0, which equals 6 but is not an
    // integer.
    if (n->type == Number::Type::U64 && n->u <= 255) {
      out = model::Protocol::from_ip_number(static_cast<std::uint8_t>(n->u));
      return {};
    }
    return std::unexpected(r.error(std::string(model::kReprMismatch)));
  }
  // Copied whole before it is judged, so a malformed value fails as such, not as a mismatch.
  if (auto v = r.read_value(); !v) return std::unexpected(v.error());
  return std::unexpected(r.error(std::string(model::kReprMismatch)));
}

void Codec<model::Protocol>::write(Writer& w, const model::Protocol& v) {
  // Named protocols are written as text even if read as numbers: 6 comes back as "tcp", while 47
  // stays 47.
  if (v.kind() == model::Protocol::Kind::Other) {
    w.u64(static_cast<std::uint64_t>(v.number()));
  } else {
    w.string(v.name());
  }
}

namespace {

// The positional form: the same fields, but application and service must be present.
struct PositionalFwRule : model::FwRule {};

}  // namespace

template <>
struct RecordTraits<PositionalFwRule> {
  // Keeps the plain rule's name, so errors about the array form speak of FwRule and not of the
  // helper type.
  static constexpr std::string_view name = "FwRule";
  static constexpr auto fields = std::tuple{
      required("name", &model::FwRule::name),
      required("description", &model::FwRule::description),
      required("grouping", &model::FwRule::grouping),
      required("application", &model::FwRule::application),
      required("service", &model::FwRule::service),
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

Status Codec<model::FwRule>::read(Reader& r, model::FwRule& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == Kind::Object) {
    if (auto st = r.begin_object({}); !st) return st;
    return detail::read_object(r, out);
  }
  if (*kind == Kind::Array) {
    if (auto st = r.begin_array({}); !st) return st;
    // Read into a separate value, so a failed array leaves out untouched.
    PositionalFwRule tmp;
    if (auto st = detail::read_array(r, tmp); !st) return st;
    // Moves just the base part; the derived type adds no members, so nothing is lost.
    out = static_cast<model::FwRule&&>(tmp);
    return {};
  }
  return std::unexpected(
      r.invalid_type(detail::struct_expected(RecordTraits<model::FwRule>::name)));
}

void Codec<model::FwRule>::write(Writer& w, const model::FwRule& v) {
  w.begin_object();
  detail::write_fields(w, v);
  w.end_object();
}

}  // namespace kesp::core::json
