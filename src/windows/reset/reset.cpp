/*
 * Removes kesp's rules from a firewall and undoes the last profile. The group removal selects
 * names from one listing, hands them to the backend and lists again, so that the report shows the
 * number of foreign rules on both sides of the removal. The profile restore works the other way
 * round from its input: state is loaded first, the firewall changed next and the state saved last.
 * The entry check at the end touches neither and judges a single path.
 */
#include "windows/reset/reset.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/backend/firewall_backend.hpp"
#include "core/backend/rule_tags.hpp"
#include "core/json/codec.hpp"
#include "core/store/state_store.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::windows::reset {

namespace model = core::model;

namespace {

// Foreign depends on is_kesp_own alone, not on the searched groups: a kesp rule in a group that
// was not searched is neither removed nor counted here.
std::uint64_t count_foreign(const std::vector<model::FwRule>& rules) {
  std::uint64_t n = 0;
  for (const auto& r : rules) {
    if (!core::backend::is_kesp_own(r)) ++n;
  }
  return n;
}

}  // namespace

core::json::Value ResetReport::to_value() const { return core::json::to_value(*this); }

bool rule_in_groups(std::span<const std::string> groups, const model::FwRule& rule) {
  if (!core::backend::is_kesp_own(rule)) return false;
  for (const auto& g : groups) {
    if (core::text::iequals_ascii(rule.grouping, g)) return true;
  }
  return false;
}

std::vector<std::string> select_group_rules(std::span<const model::FwRule> rules,
                                            std::span<const std::string> groups) {
  std::vector<std::string> names;
  names.reserve(4);
  for (const auto& r : rules) {
    if (rule_in_groups(groups, r)) names.push_back(r.name);
  }
  return names;
}

Result<GroupRemoval> remove_group_rules(core::backend::FirewallBackend& backend,
                                        std::span<const std::string> groups) {
  auto before = backend.list_rules();
  if (!before) return core::err(std::move(before.error()));
  GroupRemoval out;
  ResetReport& report = out.report;
  for (const auto& g : groups) report.groups.push_back(g);
  report.foreign_before = count_foreign(*before);
  const std::vector<std::string> names = select_group_rules(*before, groups);
  // The results are read back by position, so `names` must stay as it was handed over until the
  // loop below is done.
  const std::vector<core::Status> results = backend.remove_rules(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // A backend that gives too few results has not removed the rest.
    if (i >= results.size()) {
      report.failed.push_back(core::text::format("{}: no result", name));
    } else if (const core::Status& st = results[i]; st) {
      report.removed.push_back(name);
    } else {
      report.failed.push_back(core::text::format("{}: {}", name, st.error().message));
    }
  }
  auto after = backend.list_rules();
  if (!after) {
    report.foreign_after = report.foreign_before;
    out.recount_error = std::move(after.error());
    return out;
  }
  report.foreign_after = count_foreign(*after);
  return out;
}

Result<std::optional<RestoreSummary>> restore_original_state(
    core::store::StateStore& store, core::backend::FirewallBackend& backend, std::string_view group,
    const core::backend::profile::SetAuditPolicy& set_audit_policy) {
  auto loaded = store.load_state();
  if (!loaded) return core::err(std::move(loaded.error()));
  model::State state = std::move(*loaded);
  // An empty optional inside a successful result lets the caller tell nothing to do from a
  // failure.
  if (!state.settings.profile && !state.snapshot) return std::optional<RestoreSummary>();

  RestoreSummary summary;
  if (state.snapshot) {
    summary =
        core::backend::profile::restore_policies(backend, *state.snapshot, group, set_audit_policy);
  } else {
    // Without a snapshot the earlier policies are unknown, so the profile's rules are what can be
    // taken back.
    summary.rules_removed = core::backend::profile::restore_rules(backend, group, summary.failed);
  }

  state.settings.profile.reset();
  // One failure text is enough to keep the snapshot, while the profile is dropped either way. The
  // next call then passes the check above on the snapshot alone.
  if (summary.failed.empty()) state.snapshot.reset();
  state.profile_state = model::ProfileState{};
  if (auto saved = store.save_state(state); !saved) return core::err(std::move(saved.error()));
  return std::optional<RestoreSummary>(std::move(summary));
}

EntryLook look_at(const std::filesystem::path& path, bool folder) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link counts as there. A status error
  // other than not-found goes on to entry_facts instead of passing for an absent entry.
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
    return {};
  auto facts = misc::entry_facts(path);
  if (!facts) return {true, "cannot be looked at"};
  return {true, misc::distrust(*facts, folder ? misc::Expected::Any : misc::Expected::File)};
}

}  // namespace kesp::windows::reset
