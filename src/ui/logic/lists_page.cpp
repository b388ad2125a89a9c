/*
 * Turns the filter-list and hash-check records of the service into the short texts of the lists
 * page. Each function depends only on its arguments, and the time for ages is passed in.
 * split_list_exceptions() and join_list_exceptions() are a pair: one reads the single text input,
 * the other fills it.
 */
#include "ui/logic/lists_page.hpp"

#include "core/model/builtin_lists.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/traffic_text.hpp"

namespace kesp::ui::logic {

using core::model::ListState;
using core::text::format;

ListStateWord list_state_word(const core::api::ListView& list, bool downloads_off) {
  // Comes before the state because an updating list can still be in any state. A disabled list
  // skips it and shows the word of its own state.
  if (list.enabled && list.updating) return {"updating\u2026", StateTone::Warning};
  switch (list.state) {
    case ListState::Disabled:
      return {"off", StateTone::Muted};
    case ListState::Waiting:
      if (downloads_off) return {"downloads off", StateTone::Warning};
      return {"waiting for download", StateTone::Warning};
    case ListState::Ok:
      return {"active", StateTone::Success};
    case ListState::Error:
      return {"error", StateTone::Danger};
    // Leaves the switch for the shared return below. There is no default label, so a compiler can
    // warn when a new state is not handled.
    case ListState::Paused:
      break;
  }
  return {"paused", StateTone::Warning};
}

bool list_needs_key(const core::api::ListView& list) {
  // The address shows the need for a key by containing the literal placeholder "{auth_key}".
  return list.enabled && !list.has_auth_key && list.url.find("{auth_key}") != std::string::npos;
}

std::string list_key_placeholder() { return format("{} Auth-Key", core::model::kKeyProviderName); }

std::string hash_summary(const core::api::HashesView& view) {
  std::string out =
      format("Malware hash checks \u00b7 {} {} \u00b7 {} {} checked", group_digits(view.hashes),
             view.hashes == 1 ? "hash" : "hashes", group_digits(view.checked_files),
             view.checked_files == 1 ? "file" : "files");
  if (view.pending > 0) out += format(" \u00b7 {} waiting", view.pending);
  return out;
}

// Counts decoded characters, not bytes, so the cut never falls inside a multi-byte one. A 64-digit
// hash becomes 12 digits and "…".
std::string short_sha256(std::string_view sha256) {
  std::size_t pos = 0;
  for (int n = 0; n < 12; ++n) {
    if (pos >= sha256.size()) return std::string(sha256);
    (void)core::text::decode_next(sha256, pos);
  }
  // Exactly 12 characters end here and get no "…", since nothing was cut.
  if (pos >= sha256.size()) return std::string(sha256);
  return std::string(sha256.substr(0, pos)) + "\u2026";
}

std::string hash_match_detail(const core::model::HashMatch& match, core::time::Timestamp now) {
  std::string names;
  for (const std::string& id : match.lists) {
    if (!names.empty()) names += ", ";
    names += list_display_name(id);
  }
  return format("SHA-256 {} \u00b7 {} \u00b7 found {}", short_sha256(match.sha256), names,
                relative_time(match.found_at, now));
}

std::string hash_exception_text(const core::model::HashException& exception) {
  std::string out =
      format("{} \u00b7 {}", short_sha256(exception.sha256), format_time(exception.created_at));
  if (exception.reason) out += format(" \u00b7 {}", *exception.reason);
  return out;
}

std::vector<std::string> list_notices(const core::api::ListsView& view) {
  std::vector<std::string> out;
  if (view.downloads_off) {
    // The service's reason as a sentence: "filter list downloads are switched off (…)".
    std::string reason = *view.downloads_off;
    // The empty check must come first, as reason[0] is read after it. Only ASCII letters are
    // raised; any other first character stays.
    if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z')
      reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    out.push_back(reason + ".");
  }
  if (view.paused) out.push_back(format("Updates are paused: {}.", *view.paused));
  if (view.conflict)
    out.emplace_back(
        "Another program keeps changing the list rules; kesp stopped restoring them. Update or "
        "re-enable a list to retry.");
  return out;
}

// "a.com, b.com;;c" gives "a.com", "b.com", "c": the blank after the comma and the second
// semicolon find an empty entry and add nothing.
std::vector<std::string> split_list_exceptions(std::string_view text) {
  std::vector<std::string> out;
  std::string entry;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = core::text::decode_next(text, pos);
    if (c == U',' || c == U';' || core::text::is_whitespace(c)) {
      if (!entry.empty()) out.push_back(std::move(entry));
      // The entry may have been moved from, so it is cleared before it is used again.
      entry.clear();
      continue;
    }
    // Copies the original bytes of the character instead of encoding it again.
    entry.append(text.substr(start, pos - start));
  }
  // The last entry has no separator after it and would be lost without this.
  if (!entry.empty()) out.push_back(std::move(entry));
  return out;
}

// Splitting the result gives back the same entries as long as none is empty or contains a
// separator.
std::string join_list_exceptions(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

}  // namespace kesp::ui::logic
