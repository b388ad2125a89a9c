// The routes of rules, wildcards, profiles and the rule guard.

#include <utility>

#include "core/api/blocked_records.hpp"
#include "core/api/guard_results.hpp"
#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/api/method_params.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/params.hpp"
#include "core/api/profile_view.hpp"
#include "core/api/replies.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/audit/audit_log.hpp"
#include "core/dispatch/method_routes.hpp"

namespace kesp::core::dispatch {

namespace {

using engine::Engine;
using route_parts::plain;
using route_parts::with;

// ---- rules and wildcards

Result<api::RulesListResult> rules_list(Engine& e, const api::RulesListParams& p,
                                        const CallContext&) {
  // The record is passed whole, so a new field in api::RulesListParams needs no change here,
  // unlike in the operations that hand over fields one by one.
  return e.list_rules(p);
}

Result<api::RuleView> rules_get(Engine& e, const api::IdParams& p, const CallContext&) {
  // The id is not checked here. What an id without a rule leads to is up to get_rule, and its
  // error or view becomes the answer as it is.
  return e.get_rule(p.id);
}

// The record comes by value so that the spec can be moved into the engine; a const reference would
// force a copy.
Result<api::RuleView> rules_create(Engine& e, api::RuleCreateParams p, const CallContext& c) {
  // std::move is only a cast and concerns spec alone, so the other two fields can be read in the
  // same argument list whatever order the arguments are evaluated in.
  return e.create_rule_checked(std::move(p.spec), p.expires_in_secs, p.until_restart, c);
}

// expected_revision travels beside the patch, and nothing is compared here. An update based on an
// old revision can therefore only be refused by update_rule, and that refusal reaches the client
// as the error of the Result.
Result<api::RuleView> rules_update(Engine& e, const api::RuleUpdateParams& p,
                                   const CallContext& c) {
  return e.update_rule(p.id, p.patch, p.expected_revision, c);
}

// Only the id is used. No expected revision goes along, so unlike with an update the engine is not
// told which revision the caller last saw.
Result<api::DeleteResult> rules_delete(Engine& e, const api::DeleteParams& p,
                                       const CallContext& c) {
  if (auto st = e.delete_rule(p.id, c); !st) return err(std::move(st.error()));
  return api::DeleteResult{true, std::nullopt};
}

Result<api::ItemsResult<api::RuleView>> rules_orphans(Engine& e, const CallContext&) {
  return e.list_orphans();
}

// Acts on what the engine finds during this call and does not take the items rules_orphans
// returned. The result can thus differ from a list the client fetched earlier. The context is
// passed on here, while the listing drops it.
Result<api::CleanupResult> rules_cleanup_orphans(Engine& e, const CallContext& c) {
  return e.cleanup_orphans(c);
}

// Every stored wildcard, in the engine's order.
Result<api::ItemsResult<api::WildcardView>> wildcards_list(Engine& e, const CallContext&) {
  return e.list_wildcards();
}

Result<api::WildcardView> wildcards_get(Engine& e, const api::IdParams& p, const CallContext&) {
  return e.get_wildcard(p.id);
}

// confirm_broad only carries the caller's answer. Whether a pattern needs such a confirmation is
// not judged here, and wildcards_update passes the same flag so that an edit can be confirmed as
// well.
Result<api::WildcardView> wildcards_create(Engine& e, api::WildcardCreateParams p,
                                           const CallContext& c) {
  return e.create_wildcard(std::move(p.spec), p.confirm_broad, c);
}

Result<api::WildcardView> wildcards_update(Engine& e, const api::WildcardUpdateParams& p,
                                           const CallContext& c) {
  // The patch comes from a const record and is not moved, in contrast to the spec of a new
  // wildcard. Revision and confirmation are independent arguments, so one does not stand in for
  // the other.
  return e.update_wildcard(p.id, p.patch, p.expected_revision, p.confirm_broad, c);
}

Result<api::DeleteResult> wildcards_delete(Engine& e, const api::DeleteParams& p,
                                           const CallContext& c) {
  auto removed = e.delete_wildcard(p.id, c);
  if (!removed) return err(std::move(removed.error()));
  // The first field is fixed to true, as in rules_delete, but the second carries the value
  // delete_wildcard returned. A deleted rule is answered with {true, nullopt}, a deleted wildcard
  // with {true, *removed}.
  return api::DeleteResult{true, *removed};
}

Result<api::PreviewResult> wildcards_preview(Engine& e, const api::WildcardPreviewParams& p,
                                             const CallContext&) {
  // Takes a pattern and not an id, so a pattern can be tried without a stored wildcard. The limit
  // goes on as it was read, and no context is passed.
  return e.preview_wildcard(p.pattern, p.limit);
}

// ---- profiles

Result<api::ProfileView> profile_get(Engine& e, const CallContext&) { return e.profile_view(); }

Result<api::ProfileView> profile_set(Engine& e, const api::ProfileSetParams& p,
                                     const CallContext& c) {
  // Passes the two fields separately and leaves the meaning of minutes to set_profile_for. All
  // three profile operations answer with api::ProfileView, so a client can refresh from whichever
  // reply it gets.
  return e.set_profile_for(p.profile, p.minutes, c);
}

Result<api::ProfileView> profile_release(Engine& e, const CallContext& c) {
  return e.release_profile(c);
}

// ---- rule guard

Result<api::GuardView> guard_list(Engine& e, const CallContext&) { return e.guard_view(); }

Result<api::GuardView> guard_set(Engine& e, const api::GuardSetParams& p, const CallContext& c) {
  // Answers with the same api::GuardView as guard_list, so a client needs no second request after
  // a change. guard_decide differs, as it has a result record of its own.
  return e.guard_set(p, c);
}

Result<api::GuardDecideResult> guard_decide(Engine& e, const api::GuardDecideParams& p,
                                            const CallContext& c) {
  return e.guard_decide(p, c);
}

Result<api::QueuedResult> dev_foreign_rule(Engine& e, const api::DevForeignRuleParams& p,
                                           const CallContext&) {
  // The context is not passed on, and the engine's error is returned before the fixed reply is
  // built.
  if (auto st = e.dev_foreign_rule(p); !st) return err(std::move(st.error()));
  return api::QueuedResult{true};
}

}  // namespace

namespace routes {

Result<json::Value> rules_list(Engine& engine, const json::Value& params,
                               const CallContext& context) {
  // The operation lives in an unnamed namespace, yet its address is a constant and can be a
  // template argument. The resulting instantiation of with belongs to this unit alone, so
  // operations in other units can have the same names without a clash.
  return with<api::RulesListParams, &dispatch::rules_list>(engine, params, context);
}

Result<json::Value> rules_get(Engine& engine, const json::Value& params,
                              const CallContext& context) {
  return with<api::IdParams, &dispatch::rules_get>(engine, params, context);
}

Result<json::Value> rules_create(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  return with<api::RuleCreateParams, &dispatch::rules_create>(engine, params, context);
}

Result<json::Value> rules_update(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  return with<api::RuleUpdateParams, &dispatch::rules_update>(engine, params, context);
}

Result<json::Value> rules_delete(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  // Reads api::DeleteParams and not api::IdParams, although the operation uses just the id.
  // Swapping the record would change which reader handles the client's params.
  return with<api::DeleteParams, &dispatch::rules_delete>(engine, params, context);
}

Result<json::Value> rules_orphans(Engine& engine, const json::Value& params,
                                  const CallContext& context) {
  return plain<&dispatch::rules_orphans>(engine, params, context);
}

Result<json::Value> rules_cleanup_orphans(Engine& engine, const json::Value& params,
                                          const CallContext& context) {
  // A request that names particular orphans is treated like one that names none, because plain
  // does not look at the params.
  return plain<&dispatch::rules_cleanup_orphans>(engine, params, context);
}

Result<json::Value> wildcards_list(Engine& engine, const json::Value& params,
                                   const CallContext& context) {
  return plain<&dispatch::wildcards_list>(engine, params, context);
}

Result<json::Value> wildcards_get(Engine& engine, const json::Value& params,
                                  const CallContext& context) {
  return with<api::IdParams, &dispatch::wildcards_get>(engine, params, context);
}

Result<json::Value> wildcards_create(Engine& engine, const json::Value& params,
                                     const CallContext& context) {
  return with<api::WildcardCreateParams, &dispatch::wildcards_create>(engine, params, context);
}

Result<json::Value> wildcards_update(Engine& engine, const json::Value& params,
                                     const CallContext& context) {
  // The operation's reply is a view of the wildcard, the same record type as for get and create,
  // so the three share one conversion to JSON.
  return with<api::WildcardUpdateParams, &dispatch::wildcards_update>(engine, params, context);
}

Result<json::Value> wildcards_delete(Engine& engine, const json::Value& params,
                                     const CallContext& context) {
  return with<api::DeleteParams, &dispatch::wildcards_delete>(engine, params, context);
}

Result<json::Value> wildcards_preview(Engine& engine, const json::Value& params,
                                      const CallContext& context) {
  return with<api::WildcardPreviewParams, &dispatch::wildcards_preview>(engine, params, context);
}

Result<json::Value> profile_get(Engine& engine, const json::Value& params,
                                const CallContext& context) {
  return plain<&dispatch::profile_get>(engine, params, context);
}

Result<json::Value> profile_set(Engine& engine, const json::Value& params,
                                const CallContext& context) {
  return with<api::ProfileSetParams, &dispatch::profile_set>(engine, params, context);
}

Result<json::Value> profile_release(Engine& engine, const json::Value& params,
                                    const CallContext& context) {
  // Needs no params record, since release_profile is given only the context and is not told which
  // profile to release.
  return plain<&dispatch::profile_release>(engine, params, context);
}

Result<json::Value> guard_list(Engine& engine, const json::Value& params,
                               const CallContext& context) {
  return plain<&dispatch::guard_list>(engine, params, context);
}

Result<json::Value> guard_set(Engine& engine, const json::Value& params,
                              const CallContext& context) {
  return with<api::GuardSetParams, &dispatch::guard_set>(engine, params, context);
}

Result<json::Value> guard_decide(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  // Reads a different record from guard_set, so changing how decisions are sent leaves the params
  // of the guard's settings alone.
  return with<api::GuardDecideParams, &dispatch::guard_decide>(engine, params, context);
}

Result<json::Value> dev_foreign_rule(Engine& engine, const json::Value& params,
                                     const CallContext& context) {
  return with<api::DevForeignRuleParams, &dispatch::dev_foreign_rule>(engine, params, context);
}

}  // namespace routes

}  // namespace kesp::core::dispatch
