// The rules page's load, filter, selection, details-pane actions and the guard's decisions.
#include "ui/pages/rules/rules_state.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include "core/json/record.hpp"
#include "core/text/format.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/rule_search.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/sorting/sorting.hpp"

namespace kesp::ui::pages::rules {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;

// Reads rules.list a thousand at a time into one list. It holds the Bridge itself and does not
// look at the page between pages; the page gets the whole list, or the error, at the end, unless
// the window is gone by then.
// Rules that change between two pages shift the offsets: an id already read is not taken again,
// and when the total differs from the first page's, the load starts over once.
class RulesLoad : public std::enable_shared_from_this<RulesLoad> {
 public:
  static constexpr std::size_t kPage = 1000;

  explicit RulesLoad(RulesState& page)
      : bridge_(page.host().shared_bridge()), life_(page.host().receiver()), page_(&page) {}

  // The completion holds a shared pointer to this object, which keeps the load alive while a call
  // is out. The object must therefore already be owned by a shared_ptr when this runs.
  void next() {
    api::RulesListParams params;
    params.owner = model::OwnerFilter::All;
    params.limit = kPage;
    params.offset = offset_;
    auto self = shared_from_this();
    bridge_->call_rules_list(
        params, {self, [self](CallResult<api::RulesListResult>&& r) { self->on_page(r); }});
  }

 private:
  void on_page(CallResult<api::RulesListResult>& r) {
    // An error on any page ends the load and drops what was collected; the page then keeps its
    // earlier list.
    if (!r) return finish(r);
    // restarted_ is not reset with the rest, so a list that keeps changing cannot restart the load
    // forever: on the second pass a differing total is accepted.
    if (first_total_ && r->total != *first_total_ && !restarted_) {
      restarted_ = true;
      collected_.clear();
      seen_.clear();
      offset_ = 0;
      first_total_.reset();
      return next();
    }
    if (!first_total_) first_total_ = r->total;
    // Counts every item received, repeated ids included, because the offset is a position in the
    // service's list. With a total of 2500 the pages start at 0, 1000 and 2000, and 2500 ends the
    // load. An empty page ends it too, since the same offset would otherwise be asked for again
    // and again.
    offset_ += r->items.size();
    const bool more = !r->items.empty() && offset_ < r->total;
    for (auto& rule : r->items) {
      if (seen_.insert(rule.id).second) collected_.push_back(std::move(rule));
    }
    if (more) return next();
    // The last page's result carries the whole list, so on_rules_loaded() handles it like the
    // reply to a single call.
    r->items = std::move(collected_);
    finish(r);
  }

  void finish(CallResult<api::RulesListResult>& result) {
    // page_ is a plain pointer and may be used only after life_ shows that the receiver still
    // exists.
    if (life_.lock()) page_->on_rules_loaded(result);
  }

  std::shared_ptr<bridge::Bridge> bridge_;
  std::weak_ptr<const void> life_;
  RulesState* page_;
  std::vector<api::RuleView> collected_;
  std::unordered_set<std::string> seen_;
  std::size_t offset_ = 0;
  std::optional<std::uint64_t> first_total_;
  bool restarted_ = false;
};

// Only one load runs at a time. However many calls arrive during it, they set one flag and lead to
// one further load.
void RulesState::load() {
  if (rules_loading_) {
    rules_reload_pending_ = true;
    return;
  }
  rules_loading_ = true;
  std::make_shared<RulesLoad>(*this)->next();
  emit host_.changed();  // the count reads "loading…"
}

void RulesState::on_rules_loaded(CallResult<api::RulesListResult>& result) {
  // Cleared before the pending reload below, because load() would otherwise just set the pending
  // flag again and never start.
  rules_loading_ = false;
  if (result) {
    rules_ = std::move(result->items);
    apply_sort();
  } else {
    host_.show_error(result.error());
  }
  // Asked for while this load ran: what it read may already be out of date.
  if (rules_reload_pending_) {
    // The reload also follows a failed load. The flag is dropped first so that it does not repeat.
    rules_reload_pending_ = false;
    load();
  }
  emit host_.changed();
}

void RulesState::set_rule_filter(logic::RuleFilter filter) {
  rule_filter_ = std::move(filter);
  rebuild_rows();
  emit host_.changed();
}

void RulesState::set_query(std::string text) {
  rule_filter_.query = std::move(text);
  rebuild_rows();
  emit host_.changed();
}

// rule_rows_ holds indexes into rules_, and rule_search_texts_ runs parallel to it. Any change to
// the content or order of rules_ must therefore mark the texts stale and come through here before
// the rows are used.
void RulesState::rebuild_rows() {
  if (rule_search_stale_) {
    rule_search_texts_ = logic::rule_search_texts(rules_);
    rule_search_stale_ = false;
  }
  rule_rows_ = logic::matching_rules(rules_, rule_search_texts_, rule_filter_);
  ++rule_rows_generation_;
  // A rule the list no longer shows is no longer what the details pane and its buttons act on.
  if (selected_rule_ && !position(*selected_rule_)) {
    selected_rule_.reset();
    host_.clear_confirmation();
  }
}

void RulesState::apply_sort() {
  const auto& sort = host_.ui_settings().sort;
  if (const auto found = sort.find(sorting::SortTable(sorting::SortTable::Rules).name());
      found != sort.end())
    sorting::sort_rules(rules_, found->second);
  // Set even without a stored sort, because on_rules_loaded() relies on it after replacing rules_.
  rule_search_stale_ = true;
  rebuild_rows();
}

void RulesState::select(std::string id) {
  if (!selected_rule_ || *selected_rule_ != id) host_.clear_confirmation();
  selected_rule_ = std::move(id);
}

// The pointer is into rules_, so it must not be kept past the next load or sort.
const api::RuleView* RulesState::find(std::string_view id) const {
  const auto found = std::find_if(rules_.begin(), rules_.end(),
                                  [&](const api::RuleView& r) { return r.id == id; });
  return found != rules_.end() ? &*found : nullptr;
}

const api::RuleView* RulesState::selected_rule_view() const {
  return selected_rule_ ? find(*selected_rule_) : nullptr;
}

std::vector<row_menu::RowKey> RulesState::row_keys() const {
  std::vector<row_menu::RowKey> keys;
  for (std::size_t i : rule_rows_)
    if (i < rules_.size()) keys.push_back(row_menu::RowKey::rule(rules_[i].id));
  return keys;
}

// Gives the place among the shown rows, not the index in rules_: with rule_rows_ {4, 0, 7}, the id
// of rules_[0] gives 1. A held rule that the filter hides gives none.
std::optional<std::size_t> RulesState::position(std::string_view id) const {
  for (std::size_t at = 0; at < rule_rows_.size(); ++at)
    if (rule_rows_[at] < rules_.size() && rules_[rule_rows_[at]].id == id) return at;
  return std::nullopt;
}

void RulesState::edit_selected_rule() {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr) return;
  editors_.open_editor(editors::EditRule{*rule});
}

void RulesState::toggle_rule() {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr) return;
  const bool enable = !rule->enabled;
  api::RuleUpdateParams params;
  params.id = rule->id;
  params.patch.enabled = enable;
  // The opposite state was worked out from the record held here, so that record's revision goes
  // with the patch.
  params.expected_revision = rule->revision;
  params.reason = std::string(host::kReason);
  host_.service_bridge().call_rules_update_quick(
      params, host_.write_completion(format("Rule '{}' {}.", logic::safe_text(rule->name),
                                            enable ? "enabled" : "disabled"),
                                     host::AfterWrite::Reload));
}

void RulesState::delete_rule() {
  const api::RuleView* rule = selected_rule_view();
  if (rule == nullptr) return;
  // The key contains the rule's id, so a click armed for one rule does not confirm the deletion of
  // another.
  if (!host_.confirm_or_arm(delete_key(rule->id))) {
    emit host_.changed();
    return;
  }
  api::DeleteParams params;
  params.id = rule->id;
  params.reason = std::string(host::kReason);
  std::string text = format("Rule '{}' deleted.", logic::safe_text(rule->name));
  // The selection goes before the reply is in, so a failed delete leaves the rule listed but
  // unselected. `rule` points into rules_ and is not affected by the reset.
  selected_rule_.reset();
  host_.service_bridge().call_delete(
      "rules.delete", params, host_.write_completion(std::move(text), host::AfterWrite::Reload));
  emit host_.changed();
}

void RulesState::review_decide(model::GuardDecision decision) {
  const api::RuleView* rule = selected_rule_view();
  // A rule can have no review; then there is no id to decide on and nothing is sent.
  if (rule == nullptr || !rule->review) return;
  guard_decide(std::vector<std::string>{rule->review->id}, decision);
}

void RulesState::accept_all_reviews() {
  // What the window shows, not what may have come in since: each review by its id.
  std::vector<std::string> ids;
  for (const auto& rule : rules_)
    if (rule.review && rule.review->state == model::ReviewState::Pending)
      ids.push_back(rule.review->id);
  if (ids.empty()) return;
  guard_decide(std::move(ids), model::GuardDecision::Accept);
}

// No value and an empty list differ: none sends "all", while an empty list would send "ids" with
// nothing in it. accept_all_reviews() returns early rather than pass an empty list.
void RulesState::guard_decide(std::optional<std::vector<std::string>> ids,
                              model::GuardDecision decision) {
  json::Value params = json::Value::object();
  if (ids) {
    params["ids"] = std::move(*ids);
  } else {
    params["all"] = true;
  }
  params["decision"] =
      json::EnumTraits<model::GuardDecision>::names[static_cast<std::size_t>(decision)];
  params["reason"] = host::kReason;
  // A delete armed earlier must not stay armed across a decision.
  host_.clear_confirmation();
  host_.service_bridge().call_guard_decide(
      std::move(params), host::request_completion<api::GuardDecideResult>(
                             host_, [this, decision](CallResult<api::GuardDecideResult>& r) {
                               if (r) {
                                 std::string text;
                                 switch (decision) {
                                   case model::GuardDecision::Accept:
                                     // Accept counts the reviews decided; the other two count the
                                     // firewall rules actually changed, which can be a different
                                     // number.
                                     text = logic::plural(r->decided.size(), "rule") + " accepted.";
                                     break;
                                   case model::GuardDecision::Disable:
                                     text = logic::plural(r->rules_changed, "firewall rule") +
                                            " disabled; Enable again turns it back on.";
                                     break;
                                   case model::GuardDecision::Enable:
                                     text = logic::plural(r->rules_changed, "firewall rule") +
                                            " enabled again.";
                                     break;
                                 }
                                 host_.put_status_message(std::move(text), false);
                               } else {
                                 host_.show_error(r.error());
                               }
                               // Done after a failure as well, so the page shows what the service
                               // now holds either way.
                               host_.refresh_status();
                               host_.reload_page();
                             }));
}

}  // namespace kesp::ui::pages::rules
