/*
 * Writes kesp's identity into the name, description and group of a firewall rule, and reads it
 * back. Names and descriptions are built from a label, an id and a source; the two functions that
 * fill in whole rules go through the same builders, and the parsers recover source and id from a
 * description. Ownership is decided without those tags, by group and name prefix alone. Other
 * programs' rules get an id hashed from their own fields. Writers and parsers share the key
 * constants, so a format change has to keep both sides in step.
 */
#include "core/backend/rule_tags.hpp"

#include <array>

#include "core/json/codec.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::backend {
namespace {

// Ends with the same text as kIdKey; that is how parse_kesp_id finds the id description() appends
// right after it.
constexpr std::string_view kDescriptionHead = "Managed by kesp. kesp-id=";
constexpr std::string_view kSourceKey = "source=";
constexpr std::string_view kIdKey = "kesp-id=";

// A "|" would break the firewall's own list form of some fields; kesp never writes one.
void append_without_pipes(std::string& out, std::string_view s) {
  for (const char c : s) out.push_back(c == '|' ? '/' : c);
}

// The value after the first `key`, up to a ";" or a space; none when the key is absent.
std::optional<std::string_view> tag_value(std::string_view description, std::string_view key) {
  // The first match wins, and description() puts its tags ahead of the extra text, so a "source="
  // inside that text is not reached. Only a list id or hash text without ";" or a space reads back
  // whole.
  const std::size_t at = description.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = description.substr(at + key.size());
  const std::size_t end = rest.find_first_of("; ");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return rest;
}

// 64-bit FNV-1a: xor a byte in, then multiply, wrapping modulo 2^64. The 0x1F after each item
// marks where a field ends, so "1","23" and "12","3" feed different bytes.
class Fnv1a64 {
 public:
  void item(std::string_view s) {
    for (const char c : s) byte(static_cast<unsigned char>(c));
    byte(0x1F);
  }
  std::uint64_t value() const { return hash_; }

 private:
  void byte(unsigned char b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::string hex16(std::uint64_t v) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right and keeps leading zeros: 0x1F gives "f" at index 15, "1" at index 14 and
  // "0" elsewhere.
  for (std::size_t i = 16; i-- > 0;) {
    out[i] = kDigits[v & 0xF];
    v >>= 4;
  }
  return out;
}

}  // namespace

// parse_source reads these texts back, so a new Kind needs a case here and a branch there; without
// the case it gets an empty tag, which parses as none.
std::string RuleSource::tag() const {
  switch (kind_) {
    case Kind::Manual:
      return "manual";
    case Kind::Wildcard:
      return "wildcard:" + wildcard_id_.to_string();
    case Kind::Profile:
      return "profile";
    case Kind::List:
      return "list:" + text_;
    case Kind::Hash:
      return "hash:" + text_;
    case Kind::ListUpdater:
      return "list-updater";
  }
  return {};
}

std::string rule_name(std::string_view label, const uuid::Uuid& id) {
  std::string out(kNamePrefix);
  out.push_back(' ');
  std::size_t kept = 0;
  std::size_t pos = 0;
  // Decoding moves pos even for a dropped control character, while kept grows only for written
  // ones. The limit therefore counts code points of output, not bytes of input.
  while (pos < label.size() && kept < kMaxLabelChars) {
    const char32_t c = text::decode_next(label, pos);
    if (text::is_control(c)) continue;
    text::append_utf8(out, c == U'|' ? U'/' : c);
    ++kept;
  }
  out += " [";
  out += id.to_string().substr(0, 8);
  out.push_back(']');
  return out;
}

std::string description(const uuid::Uuid& id, const RuleSource& source, std::string_view extra) {
  std::string out(kDescriptionHead);
  id.append_to(out);
  out += "; ";
  out += kSourceKey;
  out += source.tag();
  if (!extra.empty()) {
    out += " :: ";
    append_without_pipes(out, extra);
  }
  return out;
}

std::optional<RuleSource> parse_source(std::string_view description) {
  const auto value = tag_value(description, kSourceKey);
  if (!value || value->empty()) return std::nullopt;
  const std::string_view v = *value;
  if (v == "manual") return RuleSource::manual();
  if (v == "profile") return RuleSource::profile();
  if (v == "list-updater") return RuleSource::list_updater();
  // The colon keeps "list:" apart from "list-updater". Nothing after it is accepted and gives an
  // empty id, whereas a wildcard needs a valid UUID.
  if (v.starts_with("list:")) return RuleSource::list(std::string(v.substr(5)));
  if (v.starts_with("hash:")) return RuleSource::hash(std::string(v.substr(5)));
  if (v.starts_with("wildcard:")) {
    auto id = uuid::Uuid::parse(v.substr(9));
    if (!id) return std::nullopt;
    return RuleSource::wildcard(*id);
  }
  return std::nullopt;
}

std::optional<uuid::Uuid> parse_kesp_id(std::string_view description) {
  const auto value = tag_value(description, kIdKey);
  if (!value) return std::nullopt;
  auto id = uuid::Uuid::parse(*value);
  if (!id) return std::nullopt;
  return *id;
}

bool is_kesp_group(std::string_view grouping) {
  return text::iequals_ascii(grouping, kRuleGroup) || text::iequals_ascii(grouping, kTestRuleGroup);
}

bool is_kesp_managed(const model::FwRule& rule) {
  return is_kesp_group(rule.grouping) && std::string_view(rule.name).starts_with(kNamePrefix);
}

std::string removing_name() {
  std::string out(kRemovingPrefix);
  uuid::Uuid::new_v4().append_to(out);
  return out;
}

// "kesp-removing: " and "kesp:" differ at the fifth character, so no rule is both a leftover and
// managed.
bool is_removal_leftover(const model::FwRule& rule) {
  return is_kesp_group(rule.grouping) && std::string_view(rule.name).starts_with(kRemovingPrefix);
}

bool is_kesp_own(const model::FwRule& rule) {
  return is_kesp_managed(rule) || is_removal_leftover(rule);
}

// The fields and their order define the id: adding, dropping or swapping one changes the ids of
// existing rules. An absent application or service hashes like an empty one.
std::string foreign_fingerprint(const model::FwRule& rule) {
  Fnv1a64 h;
  h.item(rule.name);
  h.item(rule.grouping);
  h.item(rule.application.value_or(std::string()));
  h.item(rule.service.value_or(std::string()));
  h.item(json::enum_text(rule.direction));
  h.item(json::enum_text(rule.action));
  h.item(std::to_string(rule.protocol));
  h.item(rule.local_ports);
  h.item(rule.remote_ports);
  h.item(rule.remote_addresses);
  return "foreign:" + hex16(h.value());
}

model::FwRule block_all_rule(std::string_view group, const uuid::Uuid& id, std::string_view label,
                             const RuleSource& source, model::Direction direction) {
  model::FwRule rule;
  rule.name = rule_name(label, id);
  rule.description = description(id, source, {});
  rule.grouping = std::string(group);
  // Absent program and service, empty ports and addresses and any protocol leave direction as the
  // only narrowing.
  rule.application = std::nullopt;
  rule.service = std::nullopt;
  rule.direction = direction;
  rule.action = model::Action::Block;
  rule.protocol = kAnyProtocol;
  rule.local_ports.clear();
  rule.remote_ports.clear();
  rule.remote_addresses.clear();
  rule.enabled = true;
  rule.profiles = kAllProfiles;
  return rule;
}

model::FwRule list_updater_rule(std::string_view group, std::string_view program_path) {
  model::FwRule rule;
  // Label and id are constants, so each call gives the same name.
  rule.name = rule_name(kListUpdaterLabel, kListUpdaterId);
  rule.description = description(kListUpdaterId, RuleSource::list_updater(), {});
  rule.grouping = std::string(group);
  rule.application = std::string(program_path);
  rule.service = std::nullopt;
  rule.direction = model::Direction::Out;
  rule.action = model::Action::Allow;
  rule.protocol = 6;
  rule.local_ports.clear();
  rule.remote_ports = "443";
  rule.remote_addresses.clear();
  rule.enabled = true;
  rule.profiles = kAllProfiles;
  return rule;
}

}  // namespace kesp::core::backend
