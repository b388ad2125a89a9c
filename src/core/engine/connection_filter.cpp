#include "core/engine/connection_filter.hpp"

#include "core/ipset/ipset.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine::connections {

namespace {

bool contains_lower(std::string_view haystack, std::string_view lowered_needle) {
  return text::to_lower(haystack).find(lowered_needle) != std::string::npos;
}

// `q` is already trimmed and lower-cased.
bool matches_lowered(const EntryView& e, std::string_view q) {
  if (q.empty()) return true;
  if (contains_lower(e.label, q)) return true;
  if (e.program && contains_lower(*e.program, q)) return true;
  if (contains_lower(e.remote_address, q)) return true;
  if (e.host && contains_lower(*e.host, q)) return true;
  return q == std::to_string(e.port);
}

bool ipv4_is_internet(std::uint32_t v) {
  const std::uint32_t a = v >> 24;
  const std::uint32_t b = (v >> 16) & 0xFFU;
  if (a == 10 || a == 127) return false;
  if (a == 192 && b == 168) return false;
  if (a == 172 && b >= 16 && b <= 31) return false;
  if (v == 0 || v == 0xFFFFFFFFU) return false;
  if (a >= 224 && a <= 239) return false;
  if (a == 169 && b == 254) return false;
  if (a == 100) return !(b >= 64 && b <= 127);
  return a < 240;
}

}  // namespace

ConnectionFilter::ConnectionFilter(time::Timestamp since, const FilterParams& params)
    : since_(since), internet_only_(params.internet_only) {
  if (params.program) program_ = text::to_lower(text::trim(*params.program));
  if (params.text) text_ = text::to_lower(text::trim(*params.text));
}

bool ConnectionFilter::keep(const EntryView& e) const {
  if (e.last < since_) return false;
  if (program_) {
    const std::string& p = *program_;
    const bool hit =
        e.key == p || contains_lower(e.label, p) || (e.program && contains_lower(*e.program, p));
    if (!hit) return false;
  }
  if (text_ && !matches_lowered(e, *text_)) return false;
  if (internet_only_ && !is_internet_address(e.remote_address)) return false;
  return true;
}

bool filter_entry(time::Timestamp since, const FilterParams& params, const EntryView& entry) {
  return ConnectionFilter(since, params).keep(entry);
}

bool matches_text(const EntryView& entry, std::string_view q) {
  return matches_lowered(entry, text::to_lower(text::trim(q)));
}

bool is_internet_address(std::string_view remote_address) {
  std::string_view t = text::trim(remote_address);
  while (!t.empty() && (t.front() == '[' || t.front() == ']')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '[' || t.back() == ']')) t.remove_suffix(1);
  const auto address = ipset::parse_address(t);
  if (!address) return true;
  const ipset::Uint128 v = address->value;
  if (address->family == ipset::Family::V4)
    return ipv4_is_internet(static_cast<std::uint32_t>(v.lo));
  if (v.hi == 0 && (v.lo >> 32) == 0xFFFFU)  // IPv4-mapped
    return ipv4_is_internet(static_cast<std::uint32_t>(v.lo & 0xFFFFFFFFU));
  if (v == ipset::Uint128{} || v == ipset::Uint128{0, 1}) return false;
  const std::uint64_t top = v.hi >> 48;
  if ((top & 0xFFC0U) == 0xFE80U) return false;  // fe80::/10
  if ((top & 0xFF00U) == 0xFF00U) return false;  // ff00::/8
  if ((top & 0xFE00U) == 0xFC00U) return false;  // fc00::/7
  return true;
}

}  // namespace kesp::core::engine::connections
