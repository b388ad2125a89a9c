/*
 * Checks the fields of a filter-list source, works out its id and its next download time, and
 * turns its address ranges into firewall block rules. No state is kept between calls, and each
 * check stops at the first broken rule with an error that names the field. A new id comes from
 * id_from_name and is then passed to unique_id. ip_list_rules feeds the source id, the direction
 * and the chunk number to sha256_uuid, so a source keeps its rule ids from run to run.
 */
#include "core/lists/sources.hpp"

#include <algorithm>
#include <array>

#include "core/backend/rule_tags.hpp"
#include "core/crypto/sha256.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::lists {

namespace {

using api::KespError;

constexpr std::string_view kScheme = "https://";

// The characters an address carries without percent-encoding (RFC 3986 "unreserved").
bool is_unreserved(char c) {
  return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

bool starts_with_scheme(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Steps by decoded character rather than by byte, so whitespace and control characters outside
// ASCII are judged as a whole.
bool has_space_or_control(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::decode_next(s, pos);
    if (text::is_whitespace(c) || text::is_control(c)) return true;
  }
  return false;
}

}  // namespace

// Judges the trimmed name but returns only the verdict, not the trimmed text. The length counts
// decoded characters, so a name in a multi-byte script gets the same 80 as an ASCII one.
Status check_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  const std::size_t chars = text::char_count(trimmed);
  bool bad = chars == 0 || chars > kMaxNameChars;
  std::size_t pos = 0;
  while (!bad && pos < trimmed.size()) {
    const char32_t c = text::decode_next(trimmed, pos);
    bad = c == U'|' || text::is_control(c);
  }
  if (bad)
    return err(KespError::invalid_field(
        "name", "name must have 1 to 80 characters, without '|' or control characters"));
  return {};
}

Status check_url(std::string_view url) {
  if (!starts_with_scheme(url))
    return err(KespError::invalid_field("url", "only https:// addresses are allowed"));
  if (url.size() > kMaxUrlBytes || has_space_or_control(url))
    return err(KespError::invalid_field(
        "url", "the address must not contain spaces or control characters"));
  const std::string_view rest = url.substr(kScheme.size());
  // The authority ends at the first '/', '?' or '#', so an '@' in the path or query is not taken
  // for user information. Without any of them find_first_of gives npos and the whole rest is the
  // authority.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host.empty() || host.front() == ':')
    return err(KespError::invalid_field("url", "the address has no host"));
  // The downloader refuses such an address at every attempt; say so now.
  if (at != std::string_view::npos)
    return err(KespError::invalid_field("url", "addresses with user information are not allowed"));
  // A bracketed IPv6 host has colons of its own and is kept whole. Otherwise the port is cut off
  // at the last colon; with no colon, rfind gives npos and substr keeps the full host.
  const std::string_view name = host.front() == '[' ? host : host.substr(0, host.rfind(':'));
  if (name.find('\\') != std::string_view::npos)
    return err(KespError::invalid_field("url", text::format("invalid host '{}'", name)));
  return {};
}

Status check_auth_key(std::string_view key, std::string_view url) {
  // The range leaves out the space (0x20), DEL (0x7F) and each byte of a non-ASCII character.
  const bool printable = std::all_of(key.begin(), key.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x21 && b <= 0x7E;
  });
  if (key.empty() || key.size() > kMaxAuthKeyBytes || !printable)
    return err(KespError::invalid_field(
        "auth_key", "the key must have 1 to 200 printable characters without spaces"));
  // The stricter set applies only when the key is placed in the address: "a/b?c" passes with a
  // plain address and fails with one that holds the placeholder.
  if (url.find(kAuthKeyPlaceholder) != std::string_view::npos &&
      !std::all_of(key.begin(), key.end(), is_unreserved))
    return err(KespError::invalid_field(
        "auth_key", "the auth key contains characters not allowed in an address"));
  return {};
}

Status check_keep_days(std::uint32_t days, model::ListKind kind) {
  if (kind != model::ListKind::Hash)
    return err(KespError::invalid_field("keep_days", "only hash lists can accumulate"));
  if (days < 1 || days > kMaxKeepDays)
    return err(KespError::invalid_field("keep_days",
                                        text::format("must be between 1 and {}", kMaxKeepDays)));
  return {};
}

std::optional<time::Timestamp> next_update(const model::ListSource& source) {
  const auto& status = source.status;
  if (!status.last_attempt) return std::nullopt;
  constexpr std::int64_t kRetrySecs = 3600;
  // Equal times count as success. With a success at 12:00 and a later attempt at 12:10, the last
  // attempt failed and the next one is due at 13:10.
  const bool succeeded = status.last_success && *status.last_success >= *status.last_attempt;
  const std::int64_t secs =
      succeeded ? std::int64_t{clamp_interval(source.interval_hours)} * 3600 : kRetrySecs;
  return status.last_attempt->plus_seconds(secs);
}

std::string id_from_name(std::string_view name) {
  std::string id;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_next(name, pos);
    // Only a character that took one byte can be ASCII. A longer one becomes '\0', which is
    // neither letter nor digit, and so ends up as a separator.
    const char ascii = pos == start + 1 ? name[start] : '\0';
    if (c < 0x80 && text::is_ascii_letter(ascii)) {
      id.push_back(ascii >= 'A' && ascii <= 'Z' ? static_cast<char>(ascii - 'A' + 'a') : ascii);
    } else if (c < 0x80 && text::is_ascii_digit(ascii)) {
      id.push_back(ascii);
    } else if (!id.empty() && id.back() != '-') {
      // Reached only after a letter or digit, which folds a run of separators into one dash and
      // drops those at the start.
      id.push_back('-');
    }
  }
  while (!id.empty() && id.back() == '-') id.pop_back();  // the front never holds one
  // Every character in the id is a single byte, so the cut cannot split one. It can expose a dash
  // at the new end, hence the second trimming after it.
  if (id.size() > kMaxIdChars) id.resize(kMaxIdChars);
  while (!id.empty() && id.back() == '-') id.pop_back();
  return id.empty() ? std::string("list") : id;
}

std::string unique_id(std::string_view base, std::span<const model::ListSource> sources) {
  auto taken = [&](std::string_view id) {
    return std::any_of(sources.begin(), sources.end(),
                       [&](const model::ListSource& s) { return s.id == id; });
  };
  std::string id(base);
  // Each candidate is built from `base` again, giving "x-3" and not "x-2-3". The loop ends because
  // the sources hold only finitely many ids.
  for (std::size_t n = 2; taken(id); ++n) id = text::format("{}-{}", base, n);
  return id;
}

uuid::Uuid sha256_uuid(std::string_view text) {
  crypto::Sha256 hasher;
  hasher.update(text);
  const crypto::Sha256::Digest digest = hasher.finish();
  uuid::Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  // The UUID takes the first 16 of the 32 digest bytes. Version 8 goes into the upper half of byte
  // 6, and the variant bits 10 into the top of byte 8; the other bits stay as hashed.
  bytes[6] = static_cast<std::uint8_t>(0x80U | (bytes[6] & 0x0FU));
  bytes[8] = static_cast<std::uint8_t>(0x80U | (bytes[8] & 0x3FU));
  return uuid::Uuid(bytes);
}

std::vector<model::FwRule> ip_list_rules(const model::ListSource& source,
                                         std::string_view rule_group,
                                         std::span<const ipset::AddressRange> ipv4,
                                         std::span<const ipset::AddressRange> ipv6) {
  std::vector<std::string> texts;
  texts.reserve(ipv4.size() + ipv6.size());
  for (const auto& r : ipv4) texts.push_back(ipset::format_range(r));
  for (const auto& r : ipv6) texts.push_back(ipset::format_range(r));
  // Rounds up: 2345 ranges give 3 chunks, and no ranges give none and therefore no rules.
  const std::size_t chunks = (texts.size() + kRangesPerRule - 1) / kRangesPerRule;

  std::vector<std::string> joined(chunks);
  for (std::size_t i = 0; i < chunks; ++i) {
    const std::size_t end = std::min(texts.size(), (i + 1) * kRangesPerRule);
    for (std::size_t j = i * kRangesPerRule; j < end; ++j) {
      if (j > i * kRangesPerRule) joined[i].push_back(',');
      joined[i] += texts[j];
    }
  }

  std::vector<model::FwRule> rules;
  rules.reserve(2 * chunks);
  constexpr std::array<std::pair<model::Direction, std::string_view>, 2> kDirections = {
      {{model::Direction::In, "in"}, {model::Direction::Out, "out"}}};
  for (const auto& [direction, word] : kDirections) {
    for (std::size_t i = 0; i < chunks; ++i) {
      // The id depends on the source id, direction and chunk index, not on the addresses or the
      // list's name, so chunk i keeps its id when its contents change. The index counts from 0
      // here and from 1 in the label.
      const uuid::Uuid id = sha256_uuid(text::format("list:{}:{}:{}", source.id, word, i));
      const std::string label = text::format("list {} {} {}/{}", source.name, word, i + 1, chunks);
      model::FwRule rule = backend::block_all_rule(rule_group, id, label,
                                                   backend::RuleSource::list(source.id), direction);
      // Copied, not moved, because the outbound pass needs the same text again.
      rule.remote_addresses = joined[i];
      rules.push_back(std::move(rule));
    }
  }
  return rules;
}

}  // namespace kesp::core::lists
