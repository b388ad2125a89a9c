/*
 * Carries out requests on kesp's rule model as calls on COM-style policy and rule objects, and
 * turns their failures into KespError. Reads share one enumeration loop that hands each rule
 * object to a callback. A removal first enumerates to learn who else has the name, then removes by
 * name directly or gives kesp's own rules a separate name first. Batches of directly removable
 * names are spread over threads with a policy of their own, and what these do not complete is
 * retried on the calling thread. Callers start with `open`, which prepares COM and the policy the
 * other members use.
 */
#include "windows/firewall/windows_firewall.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "core/backend/rule_tags.hpp"
#include "core/json/value.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::windows::firewall {

namespace model = core::model;
using core::err;
using core::api::ErrorCode;
using core::api::KespError;

namespace {

constexpr std::string_view kRulesCall = "INetFwPolicy2::Rules";
constexpr std::string_view kNewEnumCall = "INetFwRules::_NewEnum";
constexpr std::string_view kNextCall = "IEnumVARIANT::Next";

struct NetworkEntry {
  model::NetworkKind kind;
  std::int32_t profile_type;
  std::string_view name;
};
// The order here is the order of read_policies' result, and callers may index it: the public
// network is at 2.
constexpr std::array<NetworkEntry, 3> kNetworks = {{
    {model::NetworkKind::Domain, kProfileDomain, "domain"},
    {model::NetworkKind::Private, kProfilePrivate, "private"},
    {model::NetworkKind::Public, kProfilePublic, "public"},
}};

// A kind that is not in the table gets the first entry, Domain, so a reference can be returned in
// every case.
const NetworkEntry& network_entry(model::NetworkKind kind) {
  for (const auto& n : kNetworks) {
    if (n.kind == kind) return n;
  }
  return kNetworks[0];
}

std::int32_t action_number(model::Action a) { return a == model::Action::Allow ? 1 : 0; }
// Only 1 reads as Allow; any other number is taken as Block.
model::Action action_from(std::int32_t v) {
  return v == 1 ? model::Action::Allow : model::Action::Block;
}

// Optional text properties: a failure gives the empty text, and "*" (any) is empty too.
std::string text_or_empty(ComResult<std::string> r, bool star_is_any) {
  if (!r) return {};
  if (star_is_any && *r == "*") return {};
  return std::move(*r);
}

// A failed read and an empty text both become "absent", and build_rule then leaves that property
// unset instead of writing an empty one.
std::optional<std::string> text_or_absent(ComResult<std::string> r) {
  if (!r || r->empty()) return std::nullopt;
  return std::move(*r);
}

void trim_trailing_space(std::string& s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n' || s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
}

// Just these two codes prove that a rule is gone. Other failures, such as a refused access, say
// nothing about whether it still exists.
bool is_definite_not_found(std::uint32_t hresult) {
  return hresult == kFileNotFound || hresult == kElementNotFound;
}

// Walks an enumerator of `rules`, handing over every element that is a rule.
Status for_each_object(RulesCollection& rules,
                       const std::function<void(std::unique_ptr<RuleObject>)>& on_object) {
  auto en = rules.new_enum();
  if (!en) {
    // The failure may name the call it came from; that name wins, and kNewEnumCall is used when it
    // is empty.
    return err(com_error(en.error().call.empty() ? kNewEnumCall : en.error().call, en.error()));
  }
  if (!*en) return err(com_error("IEnumVARIANT cast", ComFailure{kEPointer, {}, {}}));
  for (;;) {
    auto step = (*en)->next();
    // An error in the middle ends the walk, but the callback has already had the earlier elements.
    // Callers therefore drop what they collected when the walk fails.
    if (!step) return err(com_error(kNextCall, step.error()));
    if (step->end) break;
    if (step->rule) on_object(std::move(step->rule));
  }
  return {};
}

// Kesp's rules whose name equals `name` (ASCII case ignored), read in full.
Result<std::vector<model::FwRule>> own_rules_named(PolicyObject& policy, std::string_view name) {
  auto rules = policy.rules();
  if (!rules) return err(com_error(kRulesCall, rules.error()));
  std::vector<model::FwRule> out;
  auto walked = for_each_object(**rules, [&](std::unique_ptr<RuleObject> obj) {
    auto n = obj->name();
    // A rule whose name cannot be read is passed over here, while shares_of treats the same case
    // as a possible match.
    if (!n || !core::text::iequals_ascii(*n, name)) return;
    auto r = read_rule(*obj);
    if (r && core::backend::is_kesp_own(*r)) out.push_back(std::move(*r));
  });
  if (!walked) return err(std::move(walked.error()));
  return out;
}

// The rules of one name as an enumeration found them: kesp's (the objects, and those that could
// be read in full), and whether any other rule may have the name too (another program's in any
// letter case, or one whose name cannot be read).
struct NameShare {
  std::vector<std::unique_ptr<RuleObject>> own;
  std::vector<model::FwRule> read;
  bool shared = false;
};
using NameShares = std::map<std::string, NameShare, std::less<>>;  // by ASCII lower-case name

// Sorts the rules of one walk under the requested names. Names that differ only in ASCII case fall
// on one key: "Foo" and "foo" give a single NameShare, so callers must look up with ascii_lower
// too.
Result<NameShares> shares_of(RulesCollection& rules, std::span<const std::string> names) {
  NameShares shares;
  for (const auto& n : names) shares.try_emplace(core::text::ascii_lower(n));
  bool unreadable = false;
  auto walked = for_each_object(rules, [&](std::unique_ptr<RuleObject> obj) {
    auto n = obj->name();
    if (!n) {
      unreadable = true;
      return;
    }
    const auto it = shares.find(core::text::ascii_lower(*n));
    if (it == shares.end()) return;
    // Ownership is decided from name and grouping alone, before the full read. One of kesp's rules
    // with another unreadable property thus still lands in `own` and can be removed.
    model::FwRule seen;
    seen.name = std::move(*n);
    seen.grouping = text_or_empty(obj->grouping(), false);
    if (!core::backend::is_kesp_own(seen)) {
      it->second.shared = true;
      return;
    }
    // The read has to come before the object is moved away. `read` can end up shorter than `own`,
    // so the two must not be paired by index.
    if (auto r = read_rule(*obj)) it->second.read.push_back(std::move(*r));
    it->second.own.push_back(std::move(obj));
  });
  if (!walked) return err(std::move(walked.error()));
  if (unreadable) {
    // A rule without a readable name could have any of the requested names, so all of them are
    // marked as shared and take the careful removal path.
    for (auto& [key, share] : shares) share.shared = true;
  }
  return shares;
}

// INetFwRules::Remove of `name`; errors name the rule `shown`. Only a definite "not found" on the
// re-check after a failed Remove counts as removed.
Status remove_by_name(PolicyObject& policy, RulesCollection& rules, std::string_view name,
                      std::string_view shown) {
  auto removed = rules.remove(name);
  if (removed) return {};
  // The first failure is kept, since it is the one reported whatever the re-check returns.
  const ComFailure held = std::move(removed.error());
  auto refused = [&] {
    return err(com_error(core::text::format("cannot remove rule '{}'", shown), held));
  };
  // The failed Remove may still have removed the rule; only a lookup that says "not there"
  // proves it. Any other outcome of the re-check leaves the rule's fate unknown.
  auto again = policy.rules();
  if (!again) return refused();
  auto found = (*again)->item(name);
  if (!found && is_definite_not_found(found.error().hresult)) return {};
  return refused();
}

// The same with the policy's rules fetched first: what a worker does for each name.
Status remove_by_name(PolicyObject& policy, std::string_view name) {
  auto rules = policy.rules();
  if (!rules) return err(com_error(kRulesCall, rules.error()));
  return remove_by_name(policy, **rules, name, name);
}

// Windows removes by name, and every rule of the name may go with it: each of kesp's rules first
// gets a name no other rule has, and that name is removed. One whose removal fails gets its own
// name back.
Status remove_apart(PolicyObject& policy, RulesCollection& rules, std::string_view name,
                    std::vector<std::unique_ptr<RuleObject>>& own) {
  // The rules are handled one at a time, so an error return leaves the earlier ones removed and
  // the later ones untouched under their own name.
  for (auto& obj : own) {
    const std::string apart = core::backend::removing_name();
    if (auto renamed = obj->set_name(apart); !renamed) {
      // Gone meanwhile: nothing is left to remove.
      if (is_definite_not_found(renamed.error().hresult)) continue;
      return err(com_error(core::text::format("cannot remove rule '{}'", name), renamed.error()));
    }
    if (auto st = remove_by_name(policy, rules, apart, name); !st) {
      (void)obj->set_name(name);
      return st;
    }
  }
  // An emptied list marks the share as done. When remove_rules gets the same name twice, the
  // second turn finds nothing left and counts as success.
  own.clear();
  return {};
}

// One enumeration of the policy's rules for one name: the collection walked, and its share.
struct OneName {
  std::unique_ptr<RulesCollection> rules;
  NameShare share;
};

Result<OneName> share_of(PolicyObject& policy, std::string_view name) {
  auto rules = policy.rules();
  if (!rules) return err(com_error(kRulesCall, rules.error()));
  const std::string one(name);
  auto shares = shares_of(**rules, std::span(&one, 1));
  if (!shares) return err(std::move(shares.error()));
  // One name was asked for, so the map has exactly one entry and begin() is valid even when no
  // rule matched.
  return OneName{std::move(*rules), std::move(shares->begin()->second)};
}

Status remove_share(PolicyObject& policy, RulesCollection& rules, std::string_view name,
                    NameShare& share) {
  // Having no rule of kesp's under the name is success, so removing an absent rule is not an error
  // and another program's rule is left alone.
  if (share.own.empty()) return {};
  if (!share.shared) return remove_by_name(policy, rules, name, name);
  return remove_apart(policy, rules, name, share.own);
}

}  // namespace

// Eight upper-case digits with leading zeros: 5 gives "0x00000005".
std::string hresult_text(std::uint32_t hresult) { return core::text::format("0x{:08X}", hresult); }

// System descriptions often end in a line break, which would split the message. "Access is
// denied.\r\n" under the operation "X" becomes "X: Access is denied.", and the code goes into the
// details as "hresult".
KespError com_error(std::string_view operation, const ComFailure& failure) {
  std::string description = failure.description;
  trim_trailing_space(description);
  return KespError(ErrorCode::Backend, core::text::format("{}: {}", operation, description),
                   core::json::Value{{"hresult", hresult_text(failure.hresult)}});
}

std::string failure_text(const ComFailure& failure) {
  std::string description = failure.description;
  trim_trailing_space(description);
  // Without a description the code stands alone, which avoids a text with only a number in
  // parentheses.
  if (description.empty()) return hresult_text(failure.hresult);
  return core::text::format("{} ({})", description, hresult_text(failure.hresult));
}

// Name, direction, action, protocol, enabled and profiles are required: a failure in one of them
// fails the whole read. The text properties are optional and turn empty or absent instead, so a
// rule stays listed when, say, its description cannot be read.
ComResult<model::FwRule> read_rule(RuleObject& rule) {
  model::FwRule out;
  auto name = rule.name();
  if (!name) return std::unexpected(std::move(name.error()));
  out.name = std::move(*name);
  out.description = text_or_empty(rule.description(), false);
  out.grouping = text_or_empty(rule.grouping(), false);
  out.application = text_or_absent(rule.application_name());
  out.service = text_or_absent(rule.service_name());
  auto direction = rule.direction();
  if (!direction) return std::unexpected(std::move(direction.error()));
  // Every number other than 1 becomes Out; build_rule writes 1 for In and 2 for Out.
  out.direction = *direction == 1 ? model::Direction::In : model::Direction::Out;
  auto action = rule.action();
  if (!action) return std::unexpected(std::move(action.error()));
  out.action = action_from(*action);
  auto protocol = rule.protocol();
  if (!protocol) return std::unexpected(std::move(protocol.error()));
  out.protocol = *protocol;
  // "*" and the empty text both mean any port, and storing one form keeps equal rules equal.
  // build_rule does the reverse by not setting an empty value.
  out.local_ports = text_or_empty(rule.local_ports(), true);
  out.remote_ports = text_or_empty(rule.remote_ports(), true);
  out.remote_addresses = text_or_empty(rule.remote_addresses(), true);
  auto enabled = rule.enabled();
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  out.enabled = *enabled == kVariantTrue;
  auto profiles = rule.profiles();
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  out.profiles = *profiles;
  return out;
}

std::size_t workers_asked(std::size_t names) {
  if (names == 0) return 1;
  // Rounds up, so one name more than kNamesPerWorker already asks for a second worker, as far as
  // kMaxWorkers allows.
  return std::min(kMaxWorkers, (names + kNamesPerWorker - 1) / kNamesPerWorker);
}

ChunkPlan plan_chunks(std::size_t names, std::size_t asked) {
  std::size_t workers = std::max<std::size_t>(asked, 1);
  // There are never more workers than names, and zero names still count as one worker, which keeps
  // the division below from dividing by zero.
  workers = std::min({workers, std::max<std::size_t>(names, 1), kMaxWorkers});
  ChunkPlan plan;
  plan.workers = workers;
  // Rounded up so that no name is left over: 10 names for 4 workers give chunks of 3, cut later
  // into 3, 3, 3 and 1. With no names the chunk is 0 and the one worker stays.
  plan.chunk = (names + workers - 1) / workers;
  if (plan.chunk != 0) {
    // Chunks of the rounded-up size may need fewer threads than asked (names 9, workers 4:
    // chunks of 3 give three chunks).
    plan.workers = (names + plan.chunk - 1) / plan.chunk;
    if (plan.workers == 0) plan.workers = 1;
  }
  return plan;
}

// Returns one outcome per name, in the order of `names`. `worker` runs on other threads and must
// cope with parallel calls; `retry` runs only on the calling thread.
std::vector<Status> parallel_apply(std::span<const std::string> names, std::size_t asked,
                                   const ChunkWorker& worker, const NameAction& retry) {
  const ChunkPlan plan = plan_chunks(names.size(), asked);
  std::vector<Status> outcomes;
  outcomes.reserve(names.size());
  // A single chunk is not worth a thread, so the caller's own action handles each name directly.
  if (plan.workers < 2) {
    for (const auto& n : names) outcomes.push_back(retry(n));
    return outcomes;
  }

  std::vector<std::span<const std::string>> chunks;
  for (std::size_t at = 0; at < names.size(); at += plan.chunk) {
    chunks.push_back(names.subspan(at, std::min(plan.chunk, names.size() - at)));
  }
  // Each thread writes only the slot of its chunk and the slots are read after the joins, so no
  // lock is needed. An empty slot means the chunk gave no usable answer.
  std::vector<std::optional<std::vector<Status>>> results(chunks.size());
  {
    std::vector<std::thread> threads;
    threads.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      try {
        // `i` is captured by value because the loop moves on while the thread runs. The rest may
        // be captured by reference, as the threads are joined before those objects go.
        threads.emplace_back([&, i] {
          try {
            auto got = worker(chunks[i]);
            // An answer of the wrong length cannot be matched to the names, so it is dropped and
            // the whole chunk is retried.
            if (got.size() == chunks[i].size()) results[i] = std::move(got);
          } catch (...) {  // NOLINT(bugprone-empty-catch): see below
            // An abnormal end leaves the chunk's slots empty; the calling thread retries them.
          }
        });
      } catch (...) {  // NOLINT(bugprone-empty-catch): see below
        // No thread for this chunk: its slots stay empty and are retried below.
      }
    }
    // Joining is required before `threads` is destroyed, since destroying a joinable std::thread
    // ends the program.
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  for (std::size_t i = 0; i < chunks.size(); ++i) {
    for (std::size_t j = 0; j < chunks[i].size(); ++j) {
      // Only a worker's success is final. A name that failed there gets one more try here, and the
      // outcome of that try is what the caller sees.
      if (results[i] && (*results[i])[j]) {
        outcomes.push_back(std::move((*results[i])[j]));
      } else {
        outcomes.push_back(retry(chunks[i][j]));
      }
    }
  }
  return outcomes;
}

// Creates a rule object and fills it from the model without adding it to the policy, so a rejected
// value leaves the firewall as it was.
Result<std::unique_ptr<RuleObject>> build_rule(PolicyObject& policy, const model::FwRule& rule) {
  auto invalid = [&](const ComFailure& f) {
    return err(com_error(core::text::format("invalid rule '{}'", rule.name), f));
  };
  auto created = policy.create_rule();
  if (!created) return invalid(created.error());
  // The call can succeed and still hand over no object; that is an error too, reported with the
  // success code it came with.
  if (!*created) return invalid(ComFailure{kSOk, {}, {}});
  RuleObject& r = **created;
  auto check = [&](ComStatus s) -> std::optional<ComFailure> {
    if (s) return std::nullopt;
    return std::move(s.error());
  };
  std::optional<ComFailure> failed;
  // After the first failure the remaining setters are skipped, so the error describes the property
  // that was refused first.
  auto step = [&](auto&& call) {
    if (!failed) failed = check(call());
  };
  step([&] { return r.set_name(rule.name); });
  step([&] { return r.set_description(rule.description); });
  step([&] { return r.set_grouping(rule.grouping); });
  if (rule.application) step([&] { return r.set_application_name(*rule.application); });
  if (rule.service) step([&] { return r.set_service_name(*rule.service); });
  step([&] { return r.set_direction(rule.direction == model::Direction::In ? 1 : 2); });
  step([&] { return r.set_action(action_number(rule.action)); });
  // "Any" is left unset. The protocol has to come before the ports, because Windows judges port
  // values against the protocol the rule already has.
  if (rule.protocol != model::Protocol::kAnyNumber) {
    step([&] { return r.set_protocol(rule.protocol); });
  }
  if (!rule.local_ports.empty()) step([&] { return r.set_local_ports(rule.local_ports); });
  if (!rule.remote_ports.empty()) step([&] { return r.set_remote_ports(rule.remote_ports); });
  if (!rule.remote_addresses.empty()) {
    step([&] { return r.set_remote_addresses(rule.remote_addresses); });
  }
  step([&] { return r.set_profiles(rule.profiles); });
  step([&] { return r.set_enabled(rule.enabled ? kVariantTrue : kVariantFalse); });
  if (failed) return invalid(*failed);
  return std::move(*created);
}

// Enumerates first even for a single name, since only that shows whether another rule would be hit
// by a removal by name.
Status remove_with(PolicyObject& policy, std::string_view name) {
  auto found = share_of(policy, name);
  if (!found) return err(std::move(found.error()));
  return remove_share(policy, *found->rules, name, found->share);
}

WindowsFirewall::WindowsFirewall(std::shared_ptr<ComRuntime> runtime,
                                 std::unique_ptr<PolicyObject> policy, WarningFn warn)
    : runtime_(std::move(runtime)), policy_(std::move(policy)), warn_(std::move(warn)) {}

Result<std::unique_ptr<WindowsFirewall>> WindowsFirewall::open(std::shared_ptr<ComRuntime> runtime,
                                                               WarningFn warn) {
  if (!runtime) return err(ErrorCode::Internal, "no COM runtime");
  // The engine thread keeps COM for its whole life, so the balancing uninit is never made.
  auto init = runtime->init_thread();
  if (!init) return err(com_error("CoInitializeEx", init.error()));
  auto policy = runtime->open_policy();
  if (!policy) return err(com_error("cannot open firewall policy", policy.error()));
  // A successful call with no policy behind it must fail here, because the other members use
  // policy_ without checking it.
  if (!*policy) return err(com_error("cannot open firewall policy", ComFailure{kSOk, {}, {}}));
  return std::unique_ptr<WindowsFirewall>(
      new WindowsFirewall(std::move(runtime), std::move(*policy), std::move(warn)));
}

void WindowsFirewall::warn(std::string_view message) const {
  if (warn_) {
    warn_(message);
    return;
  }
  std::string line = core::text::format("WARN {}: {}\n", kLogTarget, message);
  std::fputs(line.c_str(), stderr);
}

Status WindowsFirewall::enumerate(
    RulesCollection& rules,
    const std::function<void(std::unique_ptr<RuleObject>, model::FwRule)>& on_rule) const {
  // Restarted for each walk, so the count belongs to the latest enumeration and does not add up
  // over several.
  skipped_ = 0;
  return for_each_object(rules, [&](std::unique_ptr<RuleObject> obj) {
    auto read = read_rule(*obj);
    if (!read) {
      // One unreadable rule costs a warning, not the listing; the walk goes on with the next
      // element.
      ++skipped_;
      warn(core::text::format("skipping unreadable firewall rule: {}", failure_text(read.error())));
      return;
    }
    on_rule(std::move(obj), std::move(*read));
  });
}

Result<std::vector<model::FwRule>> WindowsFirewall::list_rules() {
  std::size_t hint = 0;
  {
    auto sized = policy_->rules();
    if (!sized) return err(com_error(kRulesCall, sized.error()));
    // The count only sizes the vector. A failed or non-positive count is ignored, and the walk
    // decides what is returned.
    if (auto n = (*sized)->count(); n && *n > 0) hint = static_cast<std::size_t>(*n);
  }
  auto rules = policy_->rules();
  if (!rules) return err(com_error(kRulesCall, rules.error()));
  std::vector<model::FwRule> out;
  out.reserve(hint);
  auto walked = enumerate(
      **rules, [&](std::unique_ptr<RuleObject>, model::FwRule r) { out.push_back(std::move(r)); });
  if (!walked) return err(std::move(walked.error()));
  return out;
}

Status WindowsFirewall::add_rule(const model::FwRule& rule) {
  auto rules = policy_->rules();
  if (!rules) return err(com_error(kRulesCall, rules.error()));
  auto built = build_rule(*policy_, rule);
  if (!built) return err(std::move(built.error()));
  if (auto added = (*rules)->add(**built); !added) {
    return err(com_error(core::text::format("cannot add rule '{}'", rule.name), added.error()));
  }
  return {};
}

Status WindowsFirewall::remove_rule(std::string_view name) { return remove_with(*policy_, name); }

std::vector<Status> WindowsFirewall::remove_rules(std::span<const std::string> names) {
  if (names.empty()) return {};
  auto rules = policy_->rules();
  // A failure before the first removal applies to all names, so each gets the same error and the
  // result keeps the length of `names`.
  if (!rules) return std::vector<Status>(names.size(), err(com_error(kRulesCall, rules.error())));
  auto shares = shares_of(**rules, names);
  if (!shares) return std::vector<Status>(names.size(), err(shares.error()));

  // Names that only kesp's rules have are removed by name on the workers; the others here.
  std::vector<Status> outcomes(names.size());
  std::vector<std::string> plain;
  // Remembers where each plain name came from. For a, b, c with only b shared, plain is {a, c} and
  // plain_at is {0, 2}.
  std::vector<std::size_t> plain_at;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The lookup cannot miss, because shares_of made a key for each of these names, found or not.
    NameShare& share = shares->find(core::text::ascii_lower(names[i]))->second;
    // The outcome stays the default Status, which is success, when kesp has no rule of that name.
    if (share.own.empty()) continue;
    if (share.shared) {
      outcomes[i] = remove_apart(*policy_, **rules, names[i], share.own);
    } else {
      plain.push_back(names[i]);
      plain_at.push_back(i);
    }
  }
  if (plain.empty()) return outcomes;

  ComRuntime& runtime = *runtime_;
  // Each worker prepares COM on its thread and opens its own policy instead of using policy_,
  // which stays with the calling thread. If either step fails, every name of the chunk gets that
  // error, and parallel_apply then retries them.
  auto worker = [&runtime](std::span<const std::string> chunk) {
    std::vector<Status> out;
    out.reserve(chunk.size());
    auto init = runtime.init_thread();
    if (!init) {
      const KespError e = com_error("CoInitializeEx", init.error());
      for (std::size_t i = 0; i < chunk.size(); ++i) out.emplace_back(err(e));
      return out;
    }
    {
      auto policy = runtime.open_policy();
      if (!policy || !*policy) {
        const KespError e = com_error("cannot open firewall policy",
                                      policy ? ComFailure{kSOk, {}, {}} : policy.error());
        for (std::size_t i = 0; i < chunk.size(); ++i) out.emplace_back(err(e));
      } else {
        for (const auto& n : chunk) out.push_back(remove_by_name(**policy, n));
      }
    }  // the worker's policy is released before its COM goes
    // The value of init_thread says whether this thread owes an uninit; calling it without that
    // would unbalance COM's count.
    if (*init) runtime.uninit_thread();
    return out;
  };
  auto retry = [this](const std::string& n) { return remove_by_name(*policy_, n); };
  auto done = parallel_apply(plain, workers_asked(plain.size()), worker, retry);
  for (std::size_t k = 0; k < done.size() && k < plain_at.size(); ++k)
    outcomes[plain_at[k]] = std::move(done[k]);
  return outcomes;
}

// Matches by fingerprint, not by name, so several identical rules change together. The result is
// the number of matches, 0 when there are none, including rules that already had the wanted state.
Result<std::size_t> WindowsFirewall::set_enabled_matching(const model::FwRule& rule, bool enabled) {
  const std::string wanted = rule.fingerprint();
  auto rules = policy_->rules();
  if (!rules) return err(com_error(kRulesCall, rules.error()));
  // The objects are collected first and changed after the walk, so the collection is not modified
  // while it is being enumerated.
  std::vector<std::unique_ptr<RuleObject>> kept;
  auto walked = enumerate(**rules, [&](std::unique_ptr<RuleObject> obj, const model::FwRule& r) {
    if (r.fingerprint() == wanted) kept.push_back(std::move(obj));
  });
  if (!walked) return err(std::move(walked.error()));
  for (auto& obj : kept) {
    if (auto set = obj->set_enabled(enabled ? kVariantTrue : kVariantFalse); !set) {
      // Stops at the first refusal; the rules changed before it keep their new state.
      return err(com_error(core::text::format("cannot change rule '{}'", rule.name), set.error()));
    }
  }
  return kept.size();
}

Status WindowsFirewall::replace_rule(std::string_view name, const model::FwRule& rule) {
  // Every setter runs on the new object before anything is removed.
  auto built = build_rule(*policy_, rule);
  if (!built) return err(std::move(built.error()));
  auto found = share_of(*policy_, name);
  if (!found) return err(std::move(found.error()));
  // Copied before the removal, since these models are all that is left to rebuild the old rules
  // from if the add fails.
  const std::vector<model::FwRule> old = found->share.read;
  if (auto removed = remove_share(*policy_, *found->rules, name, found->share); !removed)
    return removed;

  Status added;
  if (auto rules = policy_->rules(); !rules) {
    added = err(com_error(kRulesCall, rules.error()));
  } else if (auto a = (*rules)->add(**built); !a) {
    added = err(com_error(core::text::format("cannot add rule '{}'", rule.name), a.error()));
  }
  if (added) return added;

  std::vector<model::FwRule> to_restore = old;
  // A failed add follows a finished removal, but an old rule may be present again, so only the
  // missing ones are added back. If this lookup fails, all of them are.
  if (auto now = own_rules_named(*policy_, name))
    to_restore = core::backend::missing_rules(old, std::move(*now));
  for (const auto& r : to_restore) {
    // Best effort: the caller learns of the add's failure either way.
    (void)add_rule(r);
  }
  return added;
}

// Gives all three networks or an error; one unreadable property discards the networks already
// read.
Result<std::vector<model::NetworkPolicy>> WindowsFirewall::read_policies() {
  std::vector<model::NetworkPolicy> out;
  for (const auto& n : kNetworks) {
    auto fail = [&](std::string_view property, const ComFailure& f) {
      return err(com_error(core::text::format("read {} of the {} profile", property, n.name), f));
    };
    model::NetworkPolicy p;
    p.network = n.kind;
    auto on = policy_->firewall_enabled(n.profile_type);
    if (!on) return fail("FirewallEnabled", on.error());
    // Any non-zero value counts as on here, whereas read_rule accepts only kVariantTrue for a
    // rule.
    p.firewall_enabled = *on != 0;
    auto in = policy_->default_inbound_action(n.profile_type);
    if (!in) return fail("DefaultInboundAction", in.error());
    p.default_inbound_action = action_from(*in);
    auto out_action = policy_->default_outbound_action(n.profile_type);
    if (!out_action) return fail("DefaultOutboundAction", out_action.error());
    p.default_outbound_action = action_from(*out_action);
    out.push_back(p);
  }
  return out;
}

Status WindowsFirewall::write_policies(const model::NetworkPolicy& policy) {
  const NetworkEntry& n = network_entry(policy.network);
  auto fail = [&](std::string_view property, const ComFailure& f) {
    return err(com_error(core::text::format("set {} of the {} profile", property, n.name), f));
  };
  // The default actions are written before the on/off switch, so a newly enabled firewall starts
  // with the wanted actions. A failure stops the sequence, and settings already written are not
  // taken back.
  if (auto s = policy_->set_default_inbound_action(n.profile_type,
                                                   action_number(policy.default_inbound_action));
      !s) {
    return fail("DefaultInboundAction", s.error());
  }
  if (auto s = policy_->set_default_outbound_action(n.profile_type,
                                                    action_number(policy.default_outbound_action));
      !s) {
    return fail("DefaultOutboundAction", s.error());
  }
  if (auto s = policy_->set_firewall_enabled(
          n.profile_type, policy.firewall_enabled ? kVariantTrue : kVariantFalse);
      !s) {
    return fail("FirewallEnabled", s.error());
  }
  return {};
}

}  // namespace kesp::windows::firewall
