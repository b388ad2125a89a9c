// The routes of filter lists and hash lists.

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

// ---- filter lists

Result<api::ListsView> lists_list(Engine& e, const CallContext&) { return e.list_lists(); }

// Hands over the whole record, so a new field in api::ListAddParams reaches the engine without a
// change here. Removing, switching and updating a list pass single fields instead and would need
// one.
Result<api::ListView> lists_add(Engine& e, const api::ListAddParams& p, const CallContext& c) {
  return e.add_list(p, c);
}

Result<api::DeleteResult> lists_remove(Engine& e, const api::IdParams& p, const CallContext& c) {
  if (auto st = e.remove_list(p.id, c); !st) return err(std::move(st.error()));
  // Nothing but success or failure is taken from remove_list, so true only says that the call went
  // through. The second field stays empty; wildcards_delete is the operation that fills it.
  return api::DeleteResult{true, std::nullopt};
}

Result<api::ListView> lists_set_enabled(Engine& e, const api::ListSetEnabledParams& p,
                                        const CallContext& c) {
  return e.set_list_enabled(p.id, p.enabled, c);
}

Result<api::ListView> lists_configure(Engine& e, const api::ListConfigureParams& p,
                                      const CallContext& c) {
  return e.configure_list(p, c);
}

// The content goes to the engine beside the id just as it was read from the params. Nothing is
// parsed or compared at this level, so the result describes what update_list made of it.
Result<api::ListUpdateResult> lists_update(Engine& e, const api::ListUpdateParams& p,
                                           const CallContext& c) {
  return e.update_list(p.id, p.content, c);
}

// Only the exceptions and the context are passed on, with no list id, so the call is not tied to
// one particular list.
Result<api::ListExceptionsResult> lists_set_exceptions(Engine& e,
                                                       const api::ListExceptionsParams& p,
                                                       const CallContext& c) {
  return e.set_list_exceptions(p.exceptions, c);
}

// The context is unnamed because check_list is not given it. The two listing operations of this
// file drop it as well, while those that change something pass it on.
Result<api::ListCheckResult> lists_check(Engine& e, const api::ListCheckParams& p,
                                         const CallContext&) {
  return e.check_list(p);
}

// ---- hash lists

Result<api::HashesView> hashes_list(Engine& e, const CallContext&) { return e.hashes_view(); }

// Shares api::HashParams with hashes_disallow, but only here does the reason reach the engine. A
// reason sent with a disallow request is read and then dropped.
Result<api::HashAllowResult> hashes_allow(Engine& e, const api::HashParams& p,
                                          const CallContext& c) {
  return e.allow_hash(p.sha256, p.reason, c);
}

Result<api::DeleteResult> hashes_disallow(Engine& e, const api::HashParams& p,
                                          const CallContext& c) {
  auto deleted = e.disallow_hash(p.sha256, c);
  if (!deleted) return err(std::move(deleted.error()));
  // Unlike in lists_remove, the first field is not fixed: it is the value disallow_hash returned.
  // If that is false, the reply is {false, nullopt}, which is still a success and not an error.
  return api::DeleteResult{*deleted, std::nullopt};
}

}  // namespace

namespace routes {

Result<json::Value> lists_list(Engine& engine, const json::Value& params,
                               const CallContext& context) {
  // The dispatch:: prefix is needed. Within routes a bare lists_list means this route, because the
  // inner name hides the outer one. The qualified name passes over routes and finds the operation
  // in the unnamed namespace above.
  return plain<&dispatch::lists_list>(engine, params, context);
}

Result<json::Value> lists_add(Engine& engine, const json::Value& params,
                              const CallContext& context) {
  // The record type is named here and again in the operation's signature. If the two are changed
  // apart and no longer convert, with fails to compile.
  return with<api::ListAddParams, &dispatch::lists_add>(engine, params, context);
}

Result<json::Value> lists_remove(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  // api::IdParams also serves rules_get and wildcards_get, so a field added for list removal would
  // show up in their record too.
  return with<api::IdParams, &dispatch::lists_remove>(engine, params, context);
}

Result<json::Value> lists_set_enabled(Engine& engine, const json::Value& params,
                                      const CallContext& context) {
  return with<api::ListSetEnabledParams, &dispatch::lists_set_enabled>(engine, params, context);
}

Result<json::Value> lists_configure(Engine& engine, const json::Value& params,
                                    const CallContext& context) {
  return with<api::ListConfigureParams, &dispatch::lists_configure>(engine, params, context);
}

Result<json::Value> lists_update(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  return with<api::ListUpdateParams, &dispatch::lists_update>(engine, params, context);
}

Result<json::Value> lists_check(Engine& engine, const json::Value& params,
                                const CallContext& context) {
  return with<api::ListCheckParams, &dispatch::lists_check>(engine, params, context);
}

Result<json::Value> lists_set_exceptions(Engine& engine, const json::Value& params,
                                         const CallContext& context) {
  return with<api::ListExceptionsParams, &dispatch::lists_set_exceptions>(engine, params, context);
}

Result<json::Value> hashes_list(Engine& engine, const json::Value& params,
                                const CallContext& context) {
  // No filter or limit can come from the request, because plain ignores params and hashes_view is
  // called without arguments.
  return plain<&dispatch::hashes_list>(engine, params, context);
}

Result<json::Value> hashes_allow(Engine& engine, const json::Value& params,
                                 const CallContext& context) {
  return with<api::HashParams, &dispatch::hashes_allow>(engine, params, context);
}

Result<json::Value> hashes_disallow(Engine& engine, const json::Value& params,
                                    const CallContext& context) {
  return with<api::HashParams, &dispatch::hashes_disallow>(engine, params, context);
}

}  // namespace routes

}  // namespace kesp::core::dispatch
