/*
 * Builds the built-in list sources from a fixed table, merges them into the stored sources, and
 * words the message for a source that lacks its key. The merge matches by id, so a stored source
 * keeps its place and the user's settings while the table's fields are refreshed. For the message,
 * the host is cut out of the address and mapped to the provider that hands out keys.
 */
#include "core/lists/builtin_sources.hpp"

#include <algorithm>
#include <string>

#include "core/model/builtin_lists.hpp"
#include "core/text/ascii.hpp"

namespace kesp::core::lists {

model::ListSource builtin_source(std::string_view id, std::string_view name, std::string_view url,
                                 model::ListKind kind, bool keeps_days) {
  model::ListSource s;
  s.id = std::string(id);
  s.name = std::string(name);
  s.url = std::string(url);
  s.kind = kind;
  s.enabled = false;
  s.builtin = true;
  s.interval_hours = model::kDefaultIntervalHours;
  if (keeps_days) s.keep_days = kBuiltinKeepDays;
  return s;
}

std::vector<model::ListSource> builtin_sources() {
  std::vector<model::ListSource> out;
  out.reserve(model::kBuiltinLists.size());
  for (const model::BuiltinList& list : model::kBuiltinLists) {
    out.push_back(builtin_source(list.id, list.name, list.url, list.kind, list.keeps_days));
  }
  return out;
}

void merge_builtin_sources(std::vector<model::ListSource>& sources) {
  for (model::ListSource& table : builtin_sources()) {
    const auto stored = std::find_if(sources.begin(), sources.end(),
                                     [&](const model::ListSource& s) { return s.id == table.id; });
    if (stored == sources.end()) {
      // The table vector is a temporary that lives through the loop, so its entries can be moved
      // from. push_back may invalidate stored, which is looked up afresh for the next entry.
      sources.push_back(std::move(table));
      continue;
    }
    stored->name = std::move(table.name);
    stored->url = std::move(table.url);
    stored->kind = table.kind;
    stored->builtin = true;
    // The table's retention only fills a gap; a number of days already stored wins.
    if (!stored->keep_days) stored->keep_days = table.keep_days;
  }
}

namespace {

// The host of an https:// address: after the scheme, up to the path, query, fragment or port.
std::string_view url_host(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() >= kScheme.size() && text::iequals_ascii(url.substr(0, kScheme.size()), kScheme))
    url.remove_prefix(kScheme.size());
  url = url.substr(0, url.find_first_of("/?#"));
  // Drops user info before the host. The path and query are cut off first, so an '@' in them
  // cannot be mistaken for it.
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  // A bracketed IPv6 host contains colons itself, so it is taken up to its bracket before the port
  // cut below.
  if (url.starts_with('[')) return url.substr(0, url.find(']') + 1);
  return url.substr(0, url.find(':'));
}

bool is_abuse_ch(std::string_view host) {
  constexpr std::string_view kDomain = "abuse.ch";
  if (host.size() < kDomain.size()) return false;
  const std::string_view tail = host.substr(host.size() - kDomain.size());
  if (!text::iequals_ascii(tail, kDomain)) return false;
  // The suffix must be the whole host or follow a dot: "auth.abuse.ch" matches, "notabuse.ch" does
  // not.
  return host.size() == kDomain.size() || host[host.size() - kDomain.size() - 1] == '.';
}

}  // namespace

KeyProvider key_provider(std::string_view url) {
  const std::string_view host = url_host(url);
  if (is_abuse_ch(host)) return {"abuse.ch", "https://auth.abuse.ch/"};
  return {std::string(host), "https://" + std::string(host) + "/"};
}

std::string key_message(std::string_view id, std::string_view url) {
  const KeyProvider provider = key_provider(url);
  return "this source needs an " + provider.name + " Auth-Key (free at " + provider.page +
         "); set it with: kesp lists configure " + std::string(id) + " --auth-key <key>";
}

}  // namespace kesp::core::lists
