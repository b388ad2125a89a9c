// How the firewall's rules are shown to clients: one view per rule, the filtered and paged
// listing, and the lookup by id.

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

using api::RuleView;
using model::FwRule;
using model::Origin;
using model::Owner;

constexpr std::uint64_t kDefaultLimit = 500;
constexpr std::uint64_t kMaxLimit = 5000;
constexpr std::string_view kExtraSeparator = " :: ";

// What a view needs from the state, gathered once for a whole listing.
class ViewContext {
 public:
  // `indexed` for views of many rules; a single view finds its managed rule by a scan instead of
  // hashing every rule first.
  ViewContext(const model::State& state, bool indexed) : rules_(state.rules), indexed_(indexed) {
    if (indexed_) {
      managed_.reserve(state.rules.size());
      for (const auto& r : state.rules) managed_.try_emplace(r.id, &r);
    }
    const auto& guard = state.guard;
    if (guard.enabled)
      for (const auto& p : guard.pending) pending_.insert(p.fingerprint);
    for (const auto& d : guard.disabled) disabled_.insert(d.fingerprint);
    guard_holds_ = !guard.pending.empty() || !guard.disabled.empty();
  }

  const model::ManagedRule* managed(const uuid::Uuid& id) const {
    if (!indexed_) {
      const auto it = std::find_if(rules_.begin(), rules_.end(),
                                   [&](const model::ManagedRule& r) { return r.id == id; });
      return it == rules_.end() ? nullptr : &*it;
    }
    auto it = managed_.find(id);
    return it == managed_.end() ? nullptr : it->second;
  }

  std::optional<api::RuleReview> review(const FwRule& rule) const {
    if (!guard_holds_) return std::nullopt;
    const std::string fp = rule.fingerprint();
    if (pending_.contains(fp)) return api::RuleReview{"review:" + fp, model::ReviewState::Pending};
    if (disabled_.contains(fp))
      return api::RuleReview{"review:" + fp, model::ReviewState::Disabled};
    return std::nullopt;
  }

 private:
  const std::vector<model::ManagedRule>& rules_;
  bool indexed_;
  std::unordered_map<uuid::Uuid, const model::ManagedRule*> managed_;
  std::unordered_set<std::string> pending_;
  std::unordered_set<std::string> disabled_;
  bool guard_holds_ = false;
};

std::optional<Origin> origin_of(const std::optional<backend::RuleSource>& source,
                                std::optional<uuid::Uuid>& wildcard_id) {
  if (!source) return std::nullopt;
  using Kind = backend::RuleSource::Kind;
  switch (source->kind()) {
    case Kind::Manual:
      return Origin::Manual;
    case Kind::Wildcard:
      wildcard_id = source->wildcard_id();
      return Origin::Wildcard;
    case Kind::Profile:
      return Origin::Profile;
    case Kind::List:
    case Kind::ListUpdater:
      return Origin::FilterList;
    case Kind::Hash:
      return Origin::Hash;
  }
  return std::nullopt;
}

std::string unmanaged_id(const FwRule& rule) {
  std::string id = backend::foreign_fingerprint(rule);
  constexpr std::string_view kForeign = "foreign:";
  for (auto pos = id.find(kForeign); pos != std::string::npos; pos = id.find(kForeign, pos))
    id.replace(pos, kForeign.size(), "unmanaged:");
  return id;
}

// The id a view of the rule carries, without building the view.
std::string view_id(const FwRule& rule) {
  if (!backend::is_kesp_managed(rule)) return backend::foreign_fingerprint(rule);
  if (auto id = backend::parse_kesp_id(rule.description)) return id->to_string();
  return unmanaged_id(rule);
}

void fill_program_exists(const Engine& engine, RuleView& v) {
  if (!v.program) return;
  auto expanded = path::expand_env_vars(*v.program, path::process_environment(), "program");
  v.program_exists = expanded && engine.deps.program_files->is_file(*expanded);
}

// Unicode lower case, with a quick way for the usual ASCII names.
std::string lower_key(std::string_view s) {
  if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return text::to_lower(s);
  std::string out(s);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

// Everything but `program_exists`.
RuleView make_view(const ViewContext& context, const FwRule& rule) {
  RuleView v;
  v.firewall_name = rule.name;
  v.name = rule.name;
  v.program = rule.application;
  v.service = rule.service;
  v.direction = rule.direction;
  v.action = rule.action;
  v.enabled = rule.enabled;
  v.protocol = model::Protocol::from_number(rule.protocol);
  v.local_ports = rule.local_ports;
  v.remote_ports = rule.remote_ports;
  v.remote_addresses = rule.remote_addresses;
  v.grouping = rule.grouping;
  v.description = rule.description;
  v.owner = Owner::Foreign;

  if (!backend::is_kesp_managed(rule)) {
    v.id = backend::foreign_fingerprint(rule);
    v.review = context.review(rule);
    return v;
  }

  v.owner =
      text::iequals_ascii(rule.grouping, backend::kTestRuleGroup) ? Owner::KespTest : Owner::Kesp;
  const auto sep = rule.description.find(kExtraSeparator);
  v.description = sep == std::string::npos ? std::string()
                                           : rule.description.substr(sep + kExtraSeparator.size());
  v.origin = origin_of(backend::parse_source(rule.description), v.wildcard_id);
  const auto id = backend::parse_kesp_id(rule.description);
  if (!id) {
    v.id = unmanaged_id(rule);
    return v;
  }
  v.id = id->to_string();
  if (const auto* managed = context.managed(*id)) {
    v.name = managed->spec.name;
    v.revision = managed->revision;
    v.origin = managed->origin;
    v.expires_at = managed->expires_at;
    v.until_restart = managed->until_boot.has_value();
  }
  return v;
}

bool contains_lower(const std::string& haystack, const std::string& lowered_needle) {
  return text::to_lower(haystack).find(lowered_needle) != std::string::npos;
}

}  // namespace

api::RuleView Engine::rule_view(const model::FwRule& rule) const {
  KESP_CHECK_THREAD(owner_);
  RuleView v = make_view(ViewContext(state, false), rule);
  fill_program_exists(*this, v);
  return v;
}

std::vector<api::RuleView> Engine::rule_views(const std::vector<model::FwRule>& rules) const {
  KESP_CHECK_THREAD(owner_);
  // One context for all of them: building it costs as much as the guard's records.
  const ViewContext context(state, true);
  std::vector<RuleView> views;
  views.reserve(rules.size());
  for (const auto& rule : rules) {
    views.push_back(make_view(context, rule));
    fill_program_exists(*this, views.back());
  }
  return views;
}

Result<api::RulesListResult> Engine::list_rules(const api::RulesListParams& params) const {
  KESP_CHECK_THREAD(owner_);
  auto rules = deps.backend->list_rules();
  if (!rules) return err(rules.error());

  std::optional<std::string> text_filter;
  if (params.text) text_filter = text::to_lower(*params.text);
  std::optional<std::string> program_filter;
  if (params.program) program_filter = path::program_key(*params.program);

  const ViewContext context(state, true);
  std::vector<RuleView> kept;
  kept.reserve(rules->size());
  for (const auto& rule : *rules) {
    RuleView v = make_view(context, rule);
    switch (params.owner) {
      case model::OwnerFilter::All:
        break;
      case model::OwnerFilter::Kesp:
        if (v.owner == Owner::Foreign) continue;
        break;
      case model::OwnerFilter::Foreign:
        if (v.owner != Owner::Foreign) continue;
        break;
    }
    if (text_filter) {
      const std::string& t = *text_filter;
      const bool hit =
          contains_lower(v.name, t) || contains_lower(v.firewall_name, t) ||
          contains_lower(v.description, t) || (v.program && contains_lower(*v.program, t)) ||
          (v.service && contains_lower(*v.service, t)) || contains_lower(v.grouping, t);
      if (!hit) continue;
    }
    if (program_filter) {
      if (!v.program) continue;
      if (path::program_key(*v.program).find(*program_filter) == std::string::npos) continue;
    }
    if (params.direction && v.direction != *params.direction) continue;
    if (params.action && v.action != *params.action) continue;
    if (params.enabled && v.enabled != *params.enabled) continue;
    if (params.origin && v.origin != params.origin) continue;
    if (params.wildcard_id && v.wildcard_id != params.wildcard_id) continue;
    kept.push_back(std::move(v));
  }

  api::RulesListResult result;
  result.total = kept.size();

  // The listing's order, worked out on keys so that only the page's views are moved.
  struct SortKey {
    bool foreign;
    std::string name;
    std::size_t index;
  };
  std::vector<SortKey> keys;
  keys.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    keys.push_back(SortKey{kept[i].owner == Owner::Foreign, lower_key(kept[i].firewall_name), i});
  std::stable_sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
    if (a.foreign != b.foreign) return !a.foreign;
    return a.name < b.name;  // byte order; a prefix sorts first
  });

  const std::uint64_t offset = params.offset.value_or(0);
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(params.limit.value_or(kDefaultLimit), 1, kMaxLimit);
  if (offset < keys.size()) {
    const std::size_t end =
        static_cast<std::size_t>(offset + std::min<std::uint64_t>(limit, keys.size() - offset));
    result.items.reserve(end - static_cast<std::size_t>(offset));
    for (std::size_t i = static_cast<std::size_t>(offset); i < end; ++i) {
      RuleView& v = kept[keys[i].index];
      fill_program_exists(*this, v);  // no filter reads it, so only the page pays for it
      result.items.push_back(std::move(v));
    }
  }
  return result;
}

Result<api::RuleView> Engine::get_rule(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  auto rules = deps.backend->list_rules();
  if (!rules) return err(rules.error());

  // Of several rules with the id, the one the listing shows first: kesp's before others', then
  // by lower-cased firewall name, then in the backend's order.
  const FwRule* best = nullptr;
  bool best_foreign = false;
  std::string best_name;
  for (const auto& rule : *rules) {
    if (!text::iequals_ascii(view_id(rule), id)) continue;
    const bool foreign = !backend::is_kesp_managed(rule);
    std::string name = lower_key(rule.name);
    if (best != nullptr) {
      if (foreign && !best_foreign) continue;
      if (foreign == best_foreign && !(name < best_name)) continue;
    }
    best = &rule;
    best_foreign = foreign;
    best_name = std::move(name);
  }
  if (best == nullptr) return err(api::KespError::not_found("rule", id));
  return rule_view(*best);
}

}  // namespace kesp::core::engine
