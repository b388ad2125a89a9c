// Taking list content in: judging it, caching it, recording the list's status and audit entry,
// and the failures of updates.

#include <algorithm>

#include "core/engine/clock.hpp"
#include "core/engine/engine.hpp"

namespace kesp::core::engine {

namespace {

constexpr std::string_view kUpdateReason = "filter list update";

model::ObjectRef list_object(std::string_view id) {
  return model::ObjectRef{model::ObjectType::List, std::string(id)};
}

}  // namespace

Result<std::size_t> Engine::find_list(std::string_view id) const {
  KESP_CHECK_THREAD(owner_);
  const auto& sources = state.lists.sources;
  const auto it = std::find_if(sources.begin(), sources.end(),
                               [&](const model::ListSource& s) { return s.id == id; });
  if (it == sources.end()) return err(api::KespError::not_found("list", id));
  return static_cast<std::size_t>(it - sources.begin());
}

void Engine::record_list_failure(std::size_t index, std::string_view action, std::string text) {
  KESP_CHECK_THREAD(owner_);
  model::ListSource& source = state.lists.sources[index];
  const bool is_new = !source.status.error || *source.status.error != text;
  source.status.error = text;
  source.status.error_time = deps.clock->now();
  if (!is_new) return;
  json::Value details = json::Value::object();
  details["error"] = std::move(text);
  audit(Caller::service(kUpdateReason), action, list_object(source.id), std::move(details));
}

}  // namespace kesp::core::engine
