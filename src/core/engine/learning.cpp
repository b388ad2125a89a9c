// Learning mode: signed programs allowed by themselves for a while, and its switch.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/api/method_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_rule.hpp"
#include "core/path/path.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {

namespace {

using api::KespError;

// Allows signed programs by themselves while learning mode is on, and switches that mode.
// auto_allow_signed turns one program and its signer into an allow rule through create_rule, or
// returns nullopt when something speaks against it. set_learning changes the switch, its end time
// and the exclusion list, and when the mode goes from off to on it runs the waiting notifications
// through auto_allow_signed. Both run on the engine's owner thread and work on state.settings and
// state.rules. Programs are compared by path::program_key, so two spellings of one path count as
// the same program.
constexpr std::uint32_t kMaxLearningHours = api::kMaxLearningHours;
constexpr std::int64_t kQuietAfterLearningSecs = 30;

bool same_program(const std::vector<std::string>& paths, const std::string& key) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return path::program_key(p) == key; });
}

}  // namespace

// Returns the trimmed signer name when the program has been allowed, and nullopt when nothing was
// done. A rule holds at most one service, so a program hosting two or more is left alone. A signer
// made of blanks counts as none.
std::optional<std::string> Engine::auto_allow_signed(std::string_view program,
                                                     const std::vector<std::string>& services,
                                                     const std::optional<std::string>& signer) {
  KESP_CHECK_THREAD(owner_);
  if (services.size() > 1 || !state.settings.learning || !signer) return std::nullopt;
  std::string name(text::trim(*signer));
  if (name.empty()) return std::nullopt;

  const std::string key = path::program_key(program);
  // Any outbound rule of the program counts, enabled or not and whatever its action, so a disabled
  // block rule still keeps the program from being learned; an inbound rule does not. It also means
  // that a program is learned once: the rule made here stops the next call.
  const bool has_out_rule =
      std::any_of(state.rules.begin(), state.rules.end(), [&](const model::ManagedRule& r) {
        return r.spec.direction == model::Direction::Out && r.spec.program &&
               path::program_key(*r.spec.program) == key;
      });
  if (has_out_rule || same_program(state.settings.learning_excluded, key)) return std::nullopt;
  if (std::any_of(state.lists.hash_matches.begin(), state.lists.hash_matches.end(),
                  [&](const model::HashMatch& m) { return path::program_key(m.path) == key; }))
    return std::nullopt;

  std::optional<std::string> service;
  if (services.size() == 1) service = services.front();
  model::RuleSpec spec =
      notify_internal::program_rule_spec(program, std::move(service), model::Action::Allow,
                                         text::format("allowed automatically: signed by {}", name));
  const std::size_t rules_before = state.rules.size();
  auto made = create_rule(std::move(spec), model::Origin::Learning, std::nullopt, false,
                          Caller::service(text::format("learning: signed by {}", name)));
  // A rule that is in place while only its save failed is allowed all the same: the save is
  // retried, and a notification would ask about a program that already has its rule.
  if (!made && state.rules.size() == rules_before) return std::nullopt;
  // The program stays quiet for the 30 seconds after the rule is made, the end excluded: quiet at
  // 29 seconds, no longer at 30.
  quiet_program(key, deps.clock->now().plus_seconds(kQuietAfterLearningSecs));
  return name;
}

Result<model::Settings> Engine::set_learning(const api::LearningParams& params,
                                             const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  if (params.hours) {
    if (*params.hours < 1 || *params.hours > kMaxLearningHours)
      return err(
          KespError::invalid_field("hours", text::format("must be 1 to {}", kMaxLearningHours)));
    // enabled is optional, so this refuses hours both with enabled: false and with no enabled at
    // all.
    if (params.enabled != true)
      return err(KespError::invalid_field("hours", "only together with enabled: true"));
  }

  // Every entry is checked before any leaves the list, so a bad one changes nothing. The keys of
  // the list are made once, so a long include list costs one lookup per entry.
  const std::vector<std::string>& listed = state.settings.learning_excluded;
  // Maps a program key to the positions it has in the list. Two spellings of one program at
  // positions 0 and 1 share a key, so a single include entry takes both off.
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < listed.size(); ++i) by_key[path::program_key(listed[i])].push_back(i);
  std::vector<bool> leaving(listed.size(), false);
  for (const auto& entry : params.include) {
    const auto it = by_key.find(path::program_key(entry));
    if (it == by_key.end())
      return err(KespError::invalid_field(
          "include", text::format("'{}' is not excluded from learning", entry)));
    for (const std::size_t i : it->second) leaving[i] = true;
    by_key.erase(it);  // a second entry for the same program finds it gone, as before
  }
  // `listed` refers to the settings' own vector, so the entries that stay are copied out before
  // the assignment below replaces it.
  std::vector<std::string> excluded;
  excluded.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (!leaving[i]) excluded.push_back(listed[i]);
  model::Settings& s = state.settings;
  s.learning_excluded = std::move(excluded);

  const time::Timestamp now = deps.clock->now();
  const bool was_on = s.learning;
  // Without enabled, the switch and its end stay as they are. With it, the old end is dropped
  // first: on without hours has no end, off has none either, and 24 hours gives now plus 86400
  // seconds.
  if (params.enabled) {
    s.learning = *params.enabled;
    s.learning_until.reset();
    if (*params.enabled && params.hours)
      s.learning_until = now.plus_seconds(static_cast<std::int64_t>(*params.hours) * 3600);
  }

  json::Value details = json::Value::object();
  details["enabled"] = s.learning;
  details["until"] =
      s.learning_until ? json::Value(s.learning_until->to_string()) : json::Value(nullptr);
  details["included"] = params.include;
  audit(caller, "settings.learning", model::ObjectRef::system(), std::move(details));

  if (!was_on && state.settings.learning) {
    // A copy, because take_notification takes entries out of the pending list while the loop runs.
    // was_on limits this to a real change from off to on.
    const std::vector<api::Notification> waiting(notifications.pending.begin(),
                                                 notifications.pending.end());
    for (const auto& n : waiting)
      if (auto_allow_signed(n.program, n.services, n.publisher)) (void)take_notification(n.id);
  }

  if (auto st = save_state(); !st) return err(std::move(st.error()));
  return state.settings;
}

}  // namespace kesp::core::engine
