/*
 * Decides whether a connection entry passes a time bound, a program needle, a text needle and an
 * internet-only switch. The ConnectionFilter constructor trims and lower-cases the needles once;
 * keep() then applies the tests in turn and rejects at the first that fails. filter_entry builds a
 * new filter for each call, so a loop over many entries does less work with one ConnectionFilter.
 * matches_text prepares its own needle and then uses the same matching as the text filter.
 */
#include "core/engine/connection_filter.hpp"

#include <algorithm>

#include "core/monitor/monitor.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine::connections {

namespace {

// Whether the lower-cased haystack holds the needle. An ASCII haystack lower-cases byte for byte,
// so it is searched in place; only other texts are lower-cased first.
bool contains_lower(std::string_view haystack, std::string_view lowered_needle) {
  if (lowered_needle.empty()) return true;
  // The cast is needed because plain char may be signed, and a negative byte would never reach
  // 0x80.
  if (std::any_of(haystack.begin(), haystack.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return text::to_lower(haystack).find(lowered_needle) != std::string::npos;
  return std::search(haystack.begin(), haystack.end(), lowered_needle.begin(), lowered_needle.end(),
                     [](char h, char n) { return text::ascii_lower(h) == n; }) != haystack.end();
}

// `q` is already trimmed and lower-cased.
bool matches_lowered(const EntryView& e, std::string_view q) {
  if (q.empty()) return true;
  if (contains_lower(e.label, q)) return true;
  if (e.program && contains_lower(*e.program, q)) return true;
  if (contains_lower(e.remote_address, q)) return true;
  if (e.host && contains_lower(*e.host, q)) return true;
  // The port must match as a whole: 443 is found by "443", not by "44".
  return q == std::to_string(e.port);
}

}  // namespace

ConnectionFilter::ConnectionFilter(time::Timestamp since, const FilterParams& params)
    : since_(since), internet_only_(params.internet_only) {
  // A blank needle becomes an empty string, which contains_lower finds in any label.
  if (params.program) program_ = text::to_lower(text::trim(*params.program));
  if (params.text) text_ = text::to_lower(text::trim(*params.text));
}

bool ConnectionFilter::keep(const EntryView& e) const {
  if (e.last < since_) return false;
  if (program_) {
    const std::string& p = *program_;
    // The key is compared without lower-casing, so one with a capital ASCII letter cannot equal
    // the needle.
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
  return monitor::address_scope(remote_address) == monitor::AddressScope::Internet;
}

}  // namespace kesp::core::engine::connections
