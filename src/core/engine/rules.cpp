// Managed rules: the rules kesp makes on request, kept once in the state and once in the firewall,
// firewall first. Creation, update, deletion, the ownership check and the expiry of temporary
// rules.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/api/rule_checks.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/backend/system_info.hpp"
#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/program_files.hpp"
#include "core/engine/rules_internal.hpp"
#include "core/json/value.hpp"
#include "core/path/path.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::engine {

namespace {

using api::ErrorCode;
using api::KespError;
using rules_internal::own_owner;
using rules_internal::rule_object;

constexpr std::uint64_t kMinExpirySecs = api::kRuleExpiryMinSecs;
constexpr std::uint64_t kMaxExpirySecs = api::kRuleExpiryMaxSecs;
// Two readings of the same boot may differ a little, so expire_rules treats boot times up to this
// many seconds apart as one boot.
constexpr std::int64_t kBootToleranceSecs = 120;

// The block-all rules of the profile "high"; they belong to the profile, not to a caller.
constexpr uuid::Uuid kHighInboundId{uuid::Uuid::Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
                                                      0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0xa1}};
// Fixed ids let check_rule_owner recognise the two profile rules without any record of them in the
// state.
constexpr uuid::Uuid kHighOutboundId{uuid::Uuid::Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40,
                                                       0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                       0x00, 0xa2}};

// The resolved path of an existing file, else the lexically cleaned text.
void canonical_program(const ProgramFiles& files, model::RuleSpec& spec) {
  // Creation and update both run this after the spec check, so the state, the firewall rule and
  // the wildcard update all work with the same spelling of the path.
  if (!spec.program) return;
  if (auto canonical = files.canonical_path(*spec.program)) {
    spec.program = std::move(*canonical);
  } else {
    spec.program = path::clean(*spec.program);
  }
}

}  // namespace

// Builds the firewall's copy of a managed rule; creation and update share it so both write the
// same fields. The tag holds the rule's id, which ties the copy to its record, and gives the
// source as manual whatever the record's origin is. Origin, revision and expiry are not passed on;
// they live in the state alone.
model::FwRule Engine::managed_fw_rule(std::string_view rule_group, const model::ManagedRule& rule) {
  model::FwRule fw;
  fw.name = rule.firewall_name;
  fw.description =
      backend::description(rule.id, backend::RuleSource::manual(), rule.spec.description);
  fw.grouping = std::string(rule_group);
  fw.application = rule.spec.program;
  fw.service = rule.spec.service;
  fw.direction = rule.spec.direction;
  fw.action = rule.spec.action;
  fw.protocol = rule.spec.protocol.number();
  fw.local_ports = rule.spec.local_ports;
  fw.remote_ports = rule.spec.remote_ports;
  fw.remote_addresses = rule.spec.remote_addresses;
  fw.enabled = rule.spec.enabled;
  fw.profiles = model::FwRule::kAllProfiles;
  return fw;
}

// Turns a request for a temporary rule into what create_rule stores: 60 seconds asked at 12:00:00
// become the fixed time 12:01:00. The firewall is told nothing of it; expire_rules removes the
// rule later.
Result<api::RuleView> Engine::create_rule_checked(model::RuleSpec spec,
                                                  std::optional<std::uint64_t> expires_in_secs,
                                                  bool until_restart, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  if (expires_in_secs && until_restart)
    return err(KespError::invalid_field("until_restart",
                                        "expires_in_secs and until_restart cannot be combined"));
  std::optional<time::Timestamp> expires_at;
  if (expires_in_secs) {
    // Both bounds are themselves allowed.
    if (*expires_in_secs < kMinExpirySecs || *expires_in_secs > kMaxExpirySecs)
      return err(KespError::invalid_field("expires_in_secs",
                                          text::format("expires_in_secs must be between {} and {}",
                                                       kMinExpirySecs, kMaxExpirySecs)));
    expires_at = deps.clock->now().plus_seconds(static_cast<std::int64_t>(*expires_in_secs));
  }
  return create_rule(std::move(spec), model::Origin::Manual, expires_at, until_restart, caller);
}

// Checks the spec, adds the rule to the firewall, records it in the state, then does the follow-up
// work and saves. Nothing is changed before the firewall call, so a refused spec or a failed add
// leaves the state as it was.
Result<api::RuleView> Engine::create_rule(model::RuleSpec spec, model::Origin origin,
                                          std::optional<time::Timestamp> expires_at,
                                          bool until_restart, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto checked = api::rules::check_rule_spec(std::move(spec));
  if (!checked) return err(checked.error());
  model::RuleSpec body = std::move(*checked);
  canonical_program(*deps.program_files, body);

  model::ManagedRule rule;
  // The id must exist before the firewall name, which is built from the chosen name and the id,
  // and before the tag.
  rule.id = deps.ids->new_v4();
  const time::Timestamp now = deps.clock->now();
  rule.firewall_name = backend::rule_name(body.name, rule.id);
  rule.owner = own_owner(state.settings.rule_group);
  rule.origin = origin;
  rule.revision = 1;
  rule.created_at = now;
  rule.updated_at = now;
  rule.created_by = caller.client;
  rule.expires_at = expires_at;
  // Stores the boot the rule was made in, not a time in the future. A later boot time that differs
  // by more than the tolerance makes the rule due.
  if (until_restart) rule.until_boot = deps.system->boot_time();
  rule.spec = std::move(body);

  const model::FwRule fw = managed_fw_rule(state.settings.rule_group, rule);
  if (auto st = deps.backend->add_rule(fw); !st) return err(st.error());
  // A copy goes into the list, since the local rule is still read for the audit entry, the alerts
  // and the notifications.
  state.rules.push_back(rule);

  json::Value details = json::to_value(rule.spec);
  details["origin"] = std::string(json::enum_text(origin));
  if (rule.expires_at) details["expires_at"] = utc_text(*rule.expires_at);
  if (until_restart) details["until_restart"] = true;
  audit(caller, "rule.create", rule_object(rule.id), std::move(details));

  // From here on the rule exists; what still fails is raised as an alert, so the caller is not
  // told to try again and make a second rule.
  if (const auto& program = rule.spec.program) {
    (void)drop_notifications(path::program_key(*program));
    // A path whose variables cannot be expanded is not queued for hashing; the rule itself stays.
    if (auto expanded = path::expand_env_vars(*program, path::process_environment(), "program"))
      queue_hash_path(std::move(*expanded));
    // An explicit rule for a program bears on the wildcard rules derived for it, so those are
    // worked out again now that the new rule is in the state.
    if (auto derived = rederive({*program}, caller); !derived)
      raise_alert(model::AlertKind::ApplyFailed, rule_object(rule.id),
                  text::format("cannot update the wildcard rules of {}: {}", *program,
                               derived.error().message));
  }
  if (auto st = save_state(); !st) return err(st.error());
  return rule_view(fw);
}

// Works on a copy and swaps it in once the firewall has accepted the new rule. The id, the origin,
// the creation data and any expiry carry over; the spec, firewall name, revision and update time
// are new.
Result<api::RuleView> Engine::update_rule(std::string_view id, const model::RulePatch& patch,
                                          std::optional<std::uint64_t> expected_revision,
                                          const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto position = check_rule_owner(id);
  if (!position) return err(position.error());
  // Copied, because the entry is overwritten below while the old spec, name and program are still
  // needed.
  const model::ManagedRule stored = state.rules[*position];
  // Lets a caller detect that someone else was faster: with revision 3 stored, a request that
  // expects 2 ends in a conflict. Without an expected revision the update goes ahead.
  if (expected_revision && *expected_revision != stored.revision)
    return err(KespError(ErrorCode::Conflict,
                         text::format("rule was changed concurrently (revision {} != {})",
                                      stored.revision, *expected_revision)));

  model::RuleSpec body = stored.spec;
  // The patch is applied first and the whole result checked, so a combination of old and new
  // fields that does not fit together is refused too.
  patch.apply(body);
  auto checked = api::rules::check_rule_spec(std::move(body));
  if (!checked) return err(checked.error());
  body = std::move(*checked);
  canonical_program(*deps.program_files, body);

  model::ManagedRule updated = stored;
  updated.spec = std::move(body);
  updated.firewall_name = backend::rule_name(updated.spec.name, updated.id);
  updated.revision = stored.revision + 1;
  updated.updated_at = deps.clock->now();

  const model::FwRule fw = managed_fw_rule(state.settings.rule_group, updated);
  // Looked up by the old firewall name, since a new rule name gives a new firewall name. If this
  // fails, the state still describes the rule that the firewall had before.
  if (auto st = deps.backend->replace_rule(stored.firewall_name, fw); !st) return err(st.error());
  state.rules[*position] = updated;

  json::Value details = json::Value::object();
  details["before"] = json::to_value(stored.spec);
  details["after"] = json::to_value(updated.spec);
  audit(caller, "rule.update", rule_object(updated.id), std::move(details));

  // When a rule moves from program A to program B, the wildcard rules of both need another look: A
  // has lost its explicit rule and B has gained one.
  std::vector<std::string> programs;
  if (stored.spec.program) programs.push_back(*stored.spec.program);
  if (updated.spec.program) programs.push_back(*updated.spec.program);
  if (!programs.empty()) {
    // The alert names the last entry, which is the new program, or the old one if the update
    // removed the program.
    if (auto derived = rederive(programs, caller); !derived)
      raise_alert(model::AlertKind::ApplyFailed, rule_object(updated.id),
                  text::format("cannot update the wildcard rules of {}: {}", programs.back(),
                               derived.error().message));
  }
  if (auto st = save_state(); !st) return err(st.error());
  return rule_view(fw);
}

Status Engine::delete_rule(std::string_view id, const Caller& caller) {
  KESP_CHECK_THREAD(owner_);
  auto position = check_rule_owner(id);
  if (!position) return err(position.error());
  // Copied before the erase, as the steps after it still need the name, origin and spec.
  const model::ManagedRule rule = state.rules[*position];
  // Firewall first: if the removal fails, the record stays and the caller can try again. Erasing
  // it first would leave a firewall rule that no record knows.
  if (auto st = deps.backend->remove_rule(rule.firewall_name); !st) return st;
  state.rules.erase(state.rules.begin() + static_cast<std::ptrdiff_t>(*position));

  // A learned rule the user or an agent removed is not learned again.
  if (rule.origin == model::Origin::Learning && caller.client.kind != model::ClientKind::Service &&
      rule.spec.program) {
    auto& excluded = state.settings.learning_excluded;
    const std::string key = path::program_key(*rule.spec.program);
    // Compared by program key, so another spelling of the same path does not add a second entry.
    const bool listed = std::any_of(excluded.begin(), excluded.end(), [&](const std::string& e) {
      return path::program_key(e) == key;
    });
    if (!listed) excluded.push_back(*rule.spec.program);
  }

  audit(caller, "rule.delete", rule_object(rule.id), json::to_value(rule.spec));
  if (rule.spec.program) {
    // Runs after the erase, so the wildcard rules are worked out without the deleted rule.
    if (auto derived = rederive({*rule.spec.program}, caller); !derived)
      raise_alert(model::AlertKind::ApplyFailed, rule_object(rule.id),
                  text::format("cannot update the wildcard rules of {}: {}", *rule.spec.program,
                               derived.error().message));
  }
  if (auto st = save_state(); !st) return err(st.error());
  return {};
}

// Gives the position of a managed rule in state.rules, which holds only until that list changes.
// For any other id it finds the most helpful refusal, going from the profile's rules through
// derived rules to whatever the firewall lists.
Result<std::size_t> Engine::check_rule_owner(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  // Ids such as "foreign:..." are not UUIDs; they skip this block and are looked up among the
  // firewall's rules.
  if (auto uuid = uuid::Uuid::parse(id)) {
    for (std::size_t i = 0; i < state.rules.size(); ++i)
      if (state.rules[i].id == *uuid) return i;
    if (*uuid == kHighInboundId || *uuid == kHighOutboundId)
      return err(KespError::invalid_field(
          "id", "rule belongs to the profile 'high'; switch the profile instead"));
    for (const auto& d : std::as_const(state.derived)) {
      if (d.id != *uuid) continue;
      // Stays empty if the wildcard is no longer in the state; the error still carries its id in
      // the details.
      std::string name;
      for (const auto& w : state.wildcards)
        if (w.id == d.wildcard_id) {
          name = w.spec.name;
          break;
        }
      KespError e = KespError::invalid_field(
          "id", text::format("rule is derived from wildcard '{}'; change the wildcard or add an "
                             "explicit rule for the program instead",
                             name));
      e.details["wildcard_id"] = d.wildcard_id.to_string();
      return err(std::move(e));
    }
  }

  auto view = get_rule(id);
  if (!view) return err(view.error());
  const model::Owner own = own_owner(state.settings.rule_group);
  // The owner is checked along with the origin, so a rule outside kesp's own group does not get
  // this advice even if its tag names a filter list.
  if ((view->origin == model::Origin::FilterList || view->origin == model::Origin::Hash) &&
      view->owner == own)
    return err(KespError::invalid_field("id",
                                        "rule belongs to a filter list or a malware hash match; "
                                        "disable the list or add an exception instead"));
  if (view->owner != own)
    return err(KespError(
        ErrorCode::ForeignRule,
        text::format("rule '{}' is not owned by kesp and cannot be changed", view->firewall_name)));
  // Reached by a rule that counts as kesp's but has no record, for example one whose tag is
  // missing. There is no position to return, so it is reported as not found.
  return err(KespError::not_found("rule", id));
}

// Removes the temporary rules that are due and returns how many went. A failure on one rule raises
// an alert and does not stop the others.
Result<std::size_t> Engine::expire_rules() {
  KESP_CHECK_THREAD(owner_);
  const time::Timestamp now = deps.clock->now();
  last_expiry = now;

  // Read at most once per pass, and only if some rule lasts until a restart.
  std::optional<time::Timestamp> boot;
  // Holds copies, because the removal loop erases from state.rules and would upset a walk over it.
  std::vector<model::ManagedRule> due;
  for (const auto& rule : std::as_const(state.rules)) {
    // Due from the exact second of expiry on: a rule that expires at 12:01:00 goes when the clock
    // reads 12:01:00.
    bool is_due = rule.expires_at && !(now < *rule.expires_at);
    if (rule.until_boot) {
      if (!boot) boot = deps.system->boot_time();
      const auto diff =
          std::chrono::duration_cast<std::chrono::seconds>(boot->since(*rule.until_boot)).count();
      // Example: with a stored boot of 10:00:00, a reading of 10:01:30 differs by 90 seconds and
      // counts as the same boot, while 10:30:00 differs by 1800 and makes the rule due. The
      // difference counts in both directions, and exactly 120 still passes as the same boot.
      if (diff > kBootToleranceSecs || diff < -kBootToleranceSecs) is_due = true;
    }
    if (is_due) due.push_back(rule);
  }
  // Leaves early so that a pass with nothing to do does not write the state.
  if (due.empty()) return std::size_t{0};

  const Caller caller = Caller::service("temporary rule expired");
  std::size_t removed = 0;
  for (const auto& rule : due) {
    // The record is kept when the firewall refuses, so the rule is still due on the next pass.
    if (auto st = deps.backend->remove_rule(rule.firewall_name); !st) {
      raise_alert(
          model::AlertKind::ApplyFailed, rule_object(rule.id),
          text::format("cannot remove expired rule '{}': {}", rule.spec.name, st.error().message));
      continue;
    }
    // Erased by id, since positions shift as earlier rules in the loop go.
    state.rules.erase_if([&](const model::ManagedRule& r) { return r.id == rule.id; });
    json::Value details = json::Value::object();
    details["name"] = rule.spec.name;
    // Null for a rule that had no set time and was bound to a restart only.
    details["expires_at"] =
        rule.expires_at ? json::Value(utc_text(*rule.expires_at)) : json::Value(nullptr);
    details["until_restart"] = rule.until_boot.has_value();
    audit(caller, "rule.expire", rule_object(rule.id), std::move(details));
    ++removed;
    if (rule.spec.program) {
      // The rule is gone either way; the other due rules still go and the state is saved.
      if (auto derived = rederive({*rule.spec.program}, caller); !derived)
        raise_alert(model::AlertKind::ApplyFailed, rule_object(rule.id),
                    text::format("cannot update the wildcard rules of {}: {}", *rule.spec.program,
                                 derived.error().message));
    }
  }
  // One save covers the whole pass, after the loop.
  if (auto st = save_state(); !st) return err(st.error());
  return removed;
}

// Tells the user that other programs' rules share a name with one of kesp's. It finds the kesp
// rule meant, raises a conflict alert about it, and writes an audit entry unless the same alert
// was already open.
void Engine::report_namesakes(const backend::Namesakes& found, const model::State* before) {
  KESP_CHECK_THREAD(owner_);
  if (found.rules.empty()) return;
  model::ObjectRef object = model::ObjectRef::system();
  // The current state is searched first. The earlier one, which may be null, is consulted only if
  // nothing matched, as for a rule that has since left the state; with no match at all the alert
  // is about the system.
  for (const model::State* s : std::initializer_list<const model::State*>{&state, before}) {
    if (s == nullptr || object.type != model::ObjectType::System) continue;
    for (const auto& r : std::as_const(s->rules))
      if (text::iequals_ascii(r.firewall_name, found.name)) object = rule_object(r.id);
    for (const auto& d : std::as_const(s->derived))
      if (text::iequals_ascii(d.firewall_name, found.name))
        object = rules_internal::derived_object(d.id);
  }
  std::string groups;
  json::Value rules = json::Value::array();
  for (const auto& r : found.rules) {
    if (!groups.empty()) groups += ", ";
    groups += text::format("'{}'", r.grouping);
    rules.push_back(json::Value{{"name", r.name}, {"grouping", r.grouping}});
  }
  // Count, groups and name are part of the text, so a changed set of namesakes usually gives a new
  // message and with it a new audit entry.
  const std::size_t n = found.rules.size();
  std::string message =
      n == 1 ? text::format(
                   "another program's rule (group {}) has the name of kesp's rule '{}'; "
                   "kesp changes only its own rule and leaves that one as it is",
                   groups, found.name)
             : text::format(
                   "{} rules of other programs (groups {}) have the name of kesp's rule "
                   "'{}'; kesp changes only its own rule and leaves them as they are",
                   n, groups, found.name);
  // Has to be worked out before raise_alert, which would make the answer true each time, and
  // before the message is moved from.
  const bool open = std::any_of(alerts.begin(), alerts.end(), [&](const model::Alert& a) {
    return a.state == model::AlertState::Open && a.kind == model::AlertKind::Conflict &&
           a.object == object && a.message == message;
  });
  raise_alert(model::AlertKind::Conflict, object, std::move(message));
  // A repeated finding ends here, so the audit log gets one entry for as long as the alert stays
  // open with the same text.
  if (open) return;
  json::Value details = json::Value::object();
  details["firewall_name"] = found.name;
  details["namesakes"] = std::move(rules);
  audit_regardless(Caller::service("another program's rule has the name of kesp's rule"),
                   "rule.namesake", object, std::move(details));
}

}  // namespace kesp::core::engine
