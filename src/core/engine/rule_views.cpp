// How the firewall's rules are shown to clients: one view per rule, the filtered and paged
// listing over an index kept between listings, and the lookup by id.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

constexpr std::uint64_t kDefaultLimit = api::kRulesListDefaultLimit;
constexpr std::uint64_t kMaxLimit = api::kRulesListMaxLimit;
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
    read_guard(state);
  }
  // Managed rules found through positions in State `rules` that the caller keeps current.
  ViewContext(const model::State& state, const std::unordered_map<uuid::Uuid, std::uint32_t>& at)
      : rules_(state.rules), indexed_(true), positions_(&at) {
    read_guard(state);
  }

  const model::ManagedRule* managed(const uuid::Uuid& id) const {
    if (positions_ != nullptr) {
      auto it = positions_->find(id);
      return it == positions_->end() ? nullptr : &rules_[it->second];
    }
    if (!indexed_) {
      // From the back: the rule a create answers with is the last one.
      const auto last = std::make_reverse_iterator(rules_.end());
      const auto first = std::make_reverse_iterator(rules_.begin());
      const auto it =
          std::find_if(last, first, [&](const model::ManagedRule& r) { return r.id == id; });
      return it == first ? nullptr : &*it;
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
  void read_guard(const model::State& state) {
    const auto& guard = state.guard;
    if (guard.enabled)
      for (const auto& p : guard.pending) pending_.insert(p.fingerprint);
    for (const auto& d : guard.disabled) disabled_.insert(d.fingerprint);
    guard_holds_ = !guard.pending.empty() || !guard.disabled.empty();
  }

  const model::StampedVector<model::ManagedRule>& rules_;
  bool indexed_;
  const std::unordered_map<uuid::Uuid, std::uint32_t>* positions_ = nullptr;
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

// The description a view of a kesp rule shows: what follows its tags.
std::string shown_description(const FwRule& rule) {
  const auto sep = rule.description.find(kExtraSeparator);
  return sep == std::string::npos ? std::string()
                                  : rule.description.substr(sep + kExtraSeparator.size());
}

// Everything but `program_exists`.
RuleView rule_view_of(const ViewContext& context, const FwRule& rule) {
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
  v.description = shown_description(rule);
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

}  // namespace

// The firewall's rules in the listing's order, with what the filters read of each. Built from
// a listing and the state's managed rules, kept up with the firewall's edits and with managed
// rules changed, added or taken at the end, and checked against both at every use.
struct RuleListIndex {
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kOrigins = static_cast<std::size_t>(Origin::Learning) + 1;

  // The texts of the text filter, lower-cased: made for an entry at the first text filter that
  // finds it without them.
  struct Lowered {
    std::string name;  // the firewall's
    std::string description;
    std::optional<std::string> program;
    std::optional<std::string> service;
    std::string grouping;
  };

  struct Entry {
    std::uint64_t seq = 0;  // rises with the backend's order
    bool kesp = false;      // backend::is_kesp_managed
    std::string name_key;   // the lower-cased name the listing is ordered by
    std::optional<uuid::Uuid> kesp_id;
    std::optional<Origin> tag_origin;
    std::optional<uuid::Uuid> wildcard_id;
    std::string program_key;        // of the application, when it has one
    std::uint32_t managed = kNone;  // into `managed`
    std::optional<Lowered> lowered;
  };
  // A listed rule; its slot stays its own while it is listed.
  struct Listed {
    FwRule rule;
    Entry entry;
    bool live = true;
  };
  // A managed rule as State `rules` holds it. Holding it makes a change copy it first, so an
  // unchanged address is an unchanged rule.
  struct Managed {
    std::shared_ptr<const model::ManagedRule> rule;
    std::optional<std::string> lowered_name;  // made when a text filter first needs it
  };

  bool listed = false;
  std::optional<std::uint64_t> version;  // of the firewall, when it tells one
  std::vector<Listed> slots;
  std::vector<std::uint32_t> free_slots;
  std::vector<std::uint32_t> by_backend;  // slots in the backend's order
  std::vector<std::uint32_t> order;       // slots in the listing's order
  std::uint64_t next_seq = 0;
  std::size_t kesp_count = 0;  // entries before the first foreign one

  std::optional<std::uint64_t> managed_stamp;  // of State `rules` when they were read
  std::vector<Managed> managed;                // as State `rules`
  std::unordered_map<uuid::Uuid, std::uint32_t> managed_by_id;

  // The entries' links to their managed rules: all made again, or those of `relink`.
  bool relink_all = true;
  std::vector<std::uint32_t> relink;     // slots
  std::vector<std::uint32_t> unmatched;  // slots with a kesp id that no managed rule has

  // Texts of all entries one after another in the listing's order, each entry's ended by a
  // NUL: a filter searches a range of entries at once and tests an entry only where its text
  // holds the needle.
  struct Joined {
    std::string text;
    std::vector<std::uint32_t> starts;  // by entry, and the end
    bool made = false;

    void clear() {
      text.clear();
      starts.clear();
      made = false;
    }
    void add(std::string_view part) {
      text.append(part);
      text.push_back('\0');
    }
    void end_entry() { starts.push_back(static_cast<std::uint32_t>(text.size())); }
  };

  bool joined = false;
  std::array<std::vector<std::uint32_t>, kOrigins> by_origin;  // entries by the view's origin
  bool origins_made = false;
  bool all_lowered = false;  // every entry has its Lowered
  Joined program_keys;       // each entry's program key
  Joined lowered_joined;     // each entry's lowered texts and its managed rule's name

  [[nodiscard]] std::size_t size() const { return order.size(); }
  [[nodiscard]] const Entry& entry(std::size_t at) const { return slots[order[at]].entry; }
  [[nodiscard]] const FwRule& rule(std::size_t at) const { return slots[order[at]].rule; }

  // `hold`: the listing's version at the start of a group whose save is in flight. What a
  // listing then shows is the firewall as the group found it, which an index of that version is.
  Status refresh(backend::FirewallBackend& backend,
                 const model::StampedVector<model::ManagedRule>& state,
                 std::optional<std::uint64_t> hold) {
    if (!(listed && hold && version == hold)) {
      const auto now = backend.rules_version();
      if ((!listed || !now || version != now) && !follow(backend)) {
        auto listing = backend.list_rules();
        if (!listing) return err(listing.error());
        // A backend without versions is listed every time; an equal listing keeps the order.
        if (!listed || !same_listing(*listing)) build_entries(std::move(*listing));
        listed = true;
        // A change during the listing: the version read before may not be the listing's.
        version = backend.rules_version() == now ? now : std::nullopt;
      }
    }
    if (managed_stamp != state.stamp()) read_managed(state);
    if (!joined) join();
    return {};
  }

  static bool before(const Entry& a, const Entry& b) {
    if (a.kesp != b.kesp) return a.kesp;
    if (a.name_key != b.name_key) return a.name_key < b.name_key;  // byte order; a prefix first
    return a.seq < b.seq;
  }
  bool slot_before(std::uint32_t a, std::uint32_t b) const {
    return before(slots[a].entry, slots[b].entry);
  }

  static Entry make_entry(const FwRule& rule, std::uint64_t seq) {
    Entry e;
    e.seq = seq;
    e.kesp = backend::is_kesp_managed(rule);
    e.name_key = lower_key(rule.name);
    if (e.kesp) {
      e.tag_origin = origin_of(backend::parse_source(rule.description), e.wildcard_id);
      e.kesp_id = backend::parse_kesp_id(rule.description);
    }
    if (rule.application) e.program_key = path::program_key(*rule.application);
    return e;
  }

  bool same_listing(const std::vector<FwRule>& listing) const {
    if (listing.size() != by_backend.size()) return false;
    for (std::size_t i = 0; i < listing.size(); ++i)
      if (listing[i] != slots[by_backend[i]].rule) return false;
    return true;
  }

  // What the order and the links of new or removed entries change.
  void reshaped(bool added) {
    program_keys.clear();
    lowered_joined.clear();
    if (added) all_lowered = false;
    joined = false;
  }

  // Takes in the firewall's edits since the version listed; false when only a listing can tell
  // them, with the index as it was. The backend's order follows edit by edit, the listing's
  // order once: the removed taken out in one pass and the added merged in.
  bool follow(const backend::FirewallBackend& backend) {
    if (!listed || !version) return false;
    auto told = backend.rule_edits_since(*version);
    if (!told) return false;
    // Every position is checked before anything changes.
    std::size_t rules = by_backend.size();
    for (const auto& edit : told->edits) {
      if (edit.kind == backend::RuleEdit::Kind::Append) {
        ++rules;
        continue;
      }
      for (std::size_t i = 0; i < edit.at.size(); ++i)
        if (edit.at[i] >= rules || (i > 0 && edit.at[i] <= edit.at[i - 1])) return false;
      if (edit.kind == backend::RuleEdit::Kind::Erase) rules -= edit.at.size();
    }
    std::vector<std::uint32_t> added;
    std::vector<std::uint32_t> gone;
    const std::uint64_t first_new = next_seq;
    for (auto& edit : told->edits) {
      switch (edit.kind) {
        case backend::RuleEdit::Kind::Append:
          added.push_back(add_slot(std::move(edit.rule)));
          break;
        case backend::RuleEdit::Kind::Erase: {
          std::size_t kept = 0;
          std::size_t next = 0;
          for (std::size_t i = 0; i < by_backend.size(); ++i) {
            if (next < edit.at.size() && edit.at[next] == i) {
              slots[by_backend[i]].live = false;
              gone.push_back(by_backend[i]);
              ++next;
            } else {
              by_backend[kept++] = by_backend[i];
            }
          }
          by_backend.resize(kept);
          break;
        }
        case backend::RuleEdit::Kind::SetEnabled:
          for (const std::uint32_t at : edit.at) slots[by_backend[at]].rule.enabled = edit.enabled;
          break;
      }
    }
    version = told->version;
    if (added.empty() && gone.empty()) return true;
    const auto by_entry = [&](std::uint32_t a, std::uint32_t b) { return slot_before(a, b); };
    const auto live = [&](std::uint32_t slot) { return slots[slot].live; };
    // A few found by search, more in one pass.
    constexpr std::size_t kFew = 8;
    if (gone.size() <= kFew) {
      for (const std::uint32_t slot : gone) {
        if (slots[slot].entry.seq >= first_new) continue;  // added by these edits, not ordered
        order.erase(std::lower_bound(order.begin(), order.end(), slot, by_entry));
      }
    } else {
      std::erase_if(order, std::not_fn(live));
    }
    std::erase_if(added, std::not_fn(live));
    if (added.size() <= kFew) {
      for (const std::uint32_t slot : added)
        order.insert(std::upper_bound(order.begin(), order.end(), slot, by_entry), slot);
    } else {
      std::sort(added.begin(), added.end(), by_entry);
      std::vector<std::uint32_t> merged;
      merged.reserve(order.size() + added.size());
      std::merge(order.begin(), order.end(), added.begin(), added.end(), std::back_inserter(merged),
                 by_entry);
      order = std::move(merged);
    }
    for (const std::uint32_t slot : gone) {
      slots[slot] = Listed{};
      slots[slot].live = false;
      free_slots.push_back(slot);
    }
    // kesp's rules sort first.
    kesp_count = static_cast<std::size_t>(
        std::partition_point(order.begin(), order.end(),
                             [&](std::uint32_t slot) { return slots[slot].entry.kesp; }) -
        order.begin());
    relink.insert(relink.end(), added.begin(), added.end());
    reshaped(!added.empty());
    return true;
  }

  // A slot for a rule added at the end of the backend's order; the listing's order is the
  // caller's.
  std::uint32_t add_slot(FwRule rule) {
    std::uint32_t slot = 0;
    if (free_slots.empty()) {
      slot = static_cast<std::uint32_t>(slots.size());
      slots.emplace_back();
    } else {
      slot = free_slots.back();
      free_slots.pop_back();
    }
    Listed& l = slots[slot];
    l.entry = make_entry(rule, next_seq++);
    l.rule = std::move(rule);
    l.live = true;
    by_backend.push_back(slot);
    return slot;
  }

  // The new listing's entries: those of rules that stayed as they were are taken over in their
  // order, the others made and merged in, so a listing that changed in a few rules costs a
  // comparison of the two listings rather than a sort.
  void build_entries(std::vector<FwRule> listing) {
    // Old rule by new rule, increasing: the rules in step, with a short look past removed ones.
    constexpr std::size_t kLookAhead = 8;
    const std::size_t old_count = by_backend.size();
    std::vector<std::uint32_t> old_of(listing.size(), kNone);
    std::size_t j = 0;
    for (std::size_t i = 0; i < listing.size() && j < old_count; ++i) {
      for (std::size_t k = j; k < old_count && k < j + kLookAhead; ++k) {
        if (listing[i] == slots[by_backend[k]].rule) {
          old_of[i] = static_cast<std::uint32_t>(k);
          j = k + 1;
          break;
        }
      }
    }
    // The new slots are the new positions.
    std::vector<std::uint32_t> new_slot(slots.size(), kNone);
    std::vector<Listed> fresh(listing.size());
    std::vector<std::uint32_t> made;
    for (std::size_t i = 0; i < listing.size(); ++i) {
      Listed& l = fresh[i];
      if (old_of[i] != kNone) {
        const std::uint32_t was = by_backend[old_of[i]];
        l.entry = std::move(slots[was].entry);
        l.entry.seq = i;
        new_slot[was] = static_cast<std::uint32_t>(i);
      } else {
        l.entry = make_entry(listing[i], i);
        made.push_back(static_cast<std::uint32_t>(i));
      }
      l.rule = std::move(listing[i]);
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(fresh.size());
    for (const std::uint32_t slot : order)
      if (new_slot[slot] != kNone) kept.push_back(new_slot[slot]);
    slots = std::move(fresh);
    const auto by_entry = [&](std::uint32_t a, std::uint32_t b) { return slot_before(a, b); };
    std::sort(made.begin(), made.end(), by_entry);
    order.clear();
    order.reserve(slots.size());
    std::merge(kept.begin(), kept.end(), made.begin(), made.end(), std::back_inserter(order),
               by_entry);
    by_backend.resize(slots.size());
    for (std::size_t i = 0; i < by_backend.size(); ++i)
      by_backend[i] = static_cast<std::uint32_t>(i);
    free_slots.clear();
    next_seq = slots.size();
    kesp_count = static_cast<std::size_t>(
        std::count_if(slots.begin(), slots.end(), [](const Listed& l) { return l.entry.kesp; }));
    relink_all = true;
    reshaped(true);
  }

  void read_managed(const model::StampedVector<model::ManagedRule>& state) {
    const std::size_t count = state.size();
    // The usual roads: rules changed where they are, added at the end or taken from it.
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < std::min(count, managed.size()); ++i) {
      if (&state[i] == managed[i].rule.get()) continue;
      if (state[i].id != managed[i].rule->id) return read_all_managed(state);
      changed.push_back(i);
    }
    for (const std::size_t i : changed) {
      Managed& m = managed[i];
      if (m.rule->spec.name != state[i].spec.name) m.lowered_name.reset();
      m.rule = state.shared(i);
    }
    if (count < managed.size()) {
      for (std::size_t i = count; i < managed.size(); ++i) {
        const auto it = managed_by_id.find(managed[i].rule->id);
        if (it != managed_by_id.end() && it->second == i) managed_by_id.erase(it);
      }
      managed.resize(count);
      for (std::uint32_t slot = 0; slot < slots.size(); ++slot) {
        Entry& e = slots[slot].entry;
        if (e.managed != kNone && e.managed >= count) relink.push_back(slot);
      }
    }
    bool more_ids = false;
    for (std::size_t i = managed.size(); i < count; ++i) {
      managed.push_back({state.shared(i), std::nullopt});
      more_ids |= managed_by_id.try_emplace(state[i].id, static_cast<std::uint32_t>(i)).second;
    }
    if (more_ids) {
      relink.insert(relink.end(), unmatched.begin(), unmatched.end());
      unmatched.clear();
    }
    managed_stamp = state.stamp();
    joined = false;
  }

  void read_all_managed(const model::StampedVector<model::ManagedRule>& state) {
    std::vector<Managed> before = std::move(managed);
    managed.clear();
    managed.reserve(state.size());
    managed_by_id.clear();
    managed_by_id.reserve(state.size());
    for (std::size_t i = 0; i < state.size(); ++i) {
      // The first rule of an id is the one views show.
      managed_by_id.try_emplace(state[i].id, static_cast<std::uint32_t>(i));
      managed.push_back({state.shared(i), std::nullopt});
    }
    // A lowered name outlives the reading while its rule keeps it; a rule added or removed
    // before it moves it by one (at the first, i - 1 wraps past the end and is skipped).
    for (std::size_t i = 0; i < managed.size(); ++i) {
      for (const std::size_t j : {i, i - 1, i + 1}) {
        if (j >= before.size() || !before[j].lowered_name) continue;
        const model::ManagedRule& was = *before[j].rule;
        const model::ManagedRule& now = *managed[i].rule;
        if (was.id != now.id || was.spec.name != now.spec.name) continue;
        managed[i].lowered_name = std::move(before[j].lowered_name);
        break;
      }
    }
    managed_stamp = state.stamp();
    relink_all = true;
    joined = false;
  }

  void link(std::uint32_t slot) {
    Entry& e = slots[slot].entry;
    e.managed = kNone;
    if (!e.kesp || !e.kesp_id) return;
    if (auto it = managed_by_id.find(*e.kesp_id); it != managed_by_id.end())
      e.managed = it->second;
    else
      unmatched.push_back(slot);
  }

  void join() {
    if (relink_all) {
      unmatched.clear();
      for (const std::uint32_t slot : order) link(slot);
      relink_all = false;
    } else {
      std::sort(relink.begin(), relink.end());
      relink.erase(std::unique(relink.begin(), relink.end()), relink.end());
      std::erase_if(unmatched, [&](std::uint32_t slot) {
        return std::binary_search(relink.begin(), relink.end(), slot) || !slots[slot].live;
      });
      for (const std::uint32_t slot : relink)
        if (slots[slot].live) link(slot);
    }
    relink.clear();
    origins_made = false;
    lowered_joined.clear();
    joined = true;
  }

  // Made at the first origin filter after a change.
  const std::vector<std::uint32_t>& of_origin(Origin wanted) {
    if (!origins_made) {
      for (auto& list : by_origin) list.clear();
      for (std::size_t i = 0; i < order.size(); ++i) {
        const Entry& e = entry(i);
        if (!e.kesp) continue;
        const std::optional<Origin> origin =
            e.managed != kNone ? std::optional(managed[e.managed].rule->origin) : e.tag_origin;
        if (origin)
          by_origin[static_cast<std::size_t>(*origin)].push_back(static_cast<std::uint32_t>(i));
      }
      origins_made = true;
    }
    return by_origin[static_cast<std::size_t>(wanted)];
  }

  const Joined& joined_program_keys() {
    if (program_keys.made) return program_keys;
    program_keys.starts.reserve(order.size() + 1);
    program_keys.starts.push_back(0);
    for (std::size_t i = 0; i < order.size(); ++i) {
      program_keys.add(entry(i).program_key);
      program_keys.end_entry();
    }
    program_keys.made = true;
    return program_keys;
  }

  const std::string& lowered_name(std::uint32_t m) {
    auto& name = managed[m].lowered_name;
    if (!name) name = text::to_lower(managed[m].rule->spec.name);
    return *name;
  }

  // After lower_texts.
  const Joined& joined_lowered() {
    if (lowered_joined.made) return lowered_joined;
    Joined& j = lowered_joined;
    j.starts.reserve(order.size() + 1);
    j.starts.push_back(0);
    for (std::size_t i = 0; i < order.size(); ++i) {
      const Entry& e = entry(i);
      const Lowered& l = *e.lowered;
      j.add(l.name);
      j.add(l.description);
      j.add(l.grouping);
      if (l.program) j.add(*l.program);
      if (l.service) j.add(*l.service);
      if (e.managed != kNone) j.add(lowered_name(e.managed));
      j.end_entry();
    }
    j.made = true;
    return j;
  }

  void lower_texts() {
    if (all_lowered) return;
    for (const std::uint32_t slot : order) {
      Entry& e = slots[slot].entry;
      if (e.lowered) continue;
      const FwRule& rule = slots[slot].rule;
      Lowered& l = e.lowered.emplace();
      l.name = text::to_lower(rule.name);
      l.description = text::to_lower(e.kesp ? shown_description(rule) : rule.description);
      if (rule.application) l.program = text::to_lower(*rule.application);
      if (rule.service) l.service = text::to_lower(*rule.service);
      l.grouping = text::to_lower(rule.grouping);
    }
    all_lowered = true;
    lowered_joined.clear();
  }

  // The text filter of one entry: a part of the view's name, firewall name, description,
  // program, service or grouping, all lower-cased.
  bool text_hit(std::size_t at, const std::string& needle) {
    const Entry& e = entry(at);
    const Lowered& l = *e.lowered;
    auto has = [&](const std::string& hay) { return hay.find(needle) != std::string::npos; };
    if (has(l.name) || has(l.description) || has(l.grouping)) return true;
    if ((l.program && has(*l.program)) || (l.service && has(*l.service))) return true;
    if (e.managed == kNone) return false;
    return has(lowered_name(e.managed));
  }
};

api::RuleView Engine::rule_view(const model::FwRule& rule) const {
  KESP_CHECK_THREAD(owner_);
  RuleView v = rule_view_of(ViewContext(state, false), rule);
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
    views.push_back(rule_view_of(context, rule));
    fill_program_exists(*this, views.back());
  }
  return views;
}

void Engine::prepare_rule_listing() const {
  KESP_CHECK_THREAD(owner_);
  if (!rule_index_) rule_index_ = std::make_shared<RuleListIndex>();
  catch_up_rule_index();
}

void Engine::catch_up_rule_index() const {
  // A failed listing leaves the index behind; a listing in flight then reads the firewall.
  if (rule_index_) (void)rule_index_->refresh(*deps.backend, state.rules, std::nullopt);
}

Result<api::RulesListResult> Engine::list_rules(const api::RulesListParams& params) const {
  KESP_CHECK_THREAD(owner_);
  if (!rule_index_) rule_index_ = std::make_shared<RuleListIndex>();
  RuleListIndex& index = *rule_index_;
  if (auto st = index.refresh(*deps.backend, state.rules, parked_listing_); !st)
    return err(st.error());

  std::optional<std::string> text_filter;
  if (params.text) text_filter = text::to_lower(*params.text);
  std::optional<std::string> program_filter;
  if (params.program) program_filter = path::program_key(*params.program);

  // The owner filter is a range of the order: kesp's rules sort before all others.
  std::size_t from = 0;
  std::size_t to = index.size();
  if (params.owner == model::OwnerFilter::Kesp) to = index.kesp_count;
  if (params.owner == model::OwnerFilter::Foreign) from = index.kesp_count;
  // An origin filter walks that origin's entries only; other origins and foreign rules have none.
  const std::vector<std::uint32_t>* walk = nullptr;
  if (params.origin) walk = &index.of_origin(*params.origin);
  if (text_filter) index.lower_texts();

  const bool scan = text_filter || program_filter || params.direction || params.action ||
                    params.enabled || params.wildcard_id;
  // `found` names a filter whose needle a search already found in the entry's text.
  enum class Found : std::uint8_t { None, Program, Text };
  auto keep = [&](std::size_t at, Found found = Found::None) {
    if (at < from || at >= to) return false;
    if (!scan) return true;
    const RuleListIndex::Entry& e = index.entry(at);
    const FwRule& rule = index.rule(at);
    if (params.direction && rule.direction != *params.direction) return false;
    if (params.action && rule.action != *params.action) return false;
    if (params.enabled && rule.enabled != *params.enabled) return false;
    if (params.wildcard_id && e.wildcard_id != params.wildcard_id) return false;
    if (program_filter && found != Found::Program) {
      if (!rule.application) return false;
      if (e.program_key.find(*program_filter) == std::string::npos) return false;
    }
    if (text_filter && found != Found::Text && !index.text_hit(at, *text_filter)) return false;
    return true;
  };

  const std::uint64_t offset = params.offset.value_or(0);
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(params.limit.value_or(kDefaultLimit), 1, kMaxLimit);
  std::vector<std::size_t> page;
  std::uint64_t total = 0;
  auto take = [&](std::size_t at) {
    if (total >= offset && total - offset < limit) page.push_back(at);
    ++total;
  };
  if (walk != nullptr) {
    for (const std::uint32_t at : *walk)
      if (keep(at)) take(at);
  } else if (!scan) {
    total = to - from;
    for (std::uint64_t i = offset; i < total && i - offset < limit; ++i)
      page.push_back(from + static_cast<std::size_t>(i));
  } else if ((program_filter && !program_filter->empty()) ||
             (text_filter && !text_filter->empty())) {
    // The total needs every entry that passes, but only those whose text holds the needle can.
    const bool by_program = program_filter && !program_filter->empty();
    const RuleListIndex::Joined& j =
        by_program ? index.joined_program_keys() : index.joined_lowered();
    const std::string& needle = by_program ? *program_filter : *text_filter;
    // A hit within one text is the filter's own, unless the needle holds a NUL itself.
    const bool whole = needle.find('\0') == std::string::npos;
    const Found found = !whole ? Found::None : by_program ? Found::Program : Found::Text;
    const std::string_view range(j.text.data(), j.starts[to]);
    std::size_t pos = j.starts[from];
    std::size_t at = from;  // the entry whose text holds `pos`
    while (pos < range.size()) {
      const std::size_t hit = range.find(needle, pos);
      if (hit == std::string_view::npos) break;
      while (j.starts[at + 1] <= hit) ++at;  // hits come in order: a short step forward
      if (hit + needle.size() > j.starts[at + 1]) {
        pos = hit + 1;  // across two entries' texts
        continue;
      }
      if (keep(at, found)) take(at);
      pos = j.starts[++at];
    }
  } else {
    for (std::size_t at = from; at < to; ++at)
      if (keep(at)) take(at);
  }

  api::RulesListResult result;
  result.total = total;
  result.items.reserve(page.size());
  const ViewContext context(state, index.managed_by_id);
  for (const std::size_t at : page) {
    RuleView v = rule_view_of(context, index.rule(at));
    fill_program_exists(*this, v);
    result.items.push_back(std::move(v));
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
