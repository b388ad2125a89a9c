/*
 * Serves the rules page: its texts, filter values and the details of the selected rule are worked
 * out from RulesState at each read, and changed() from the base makes the page read them again.
 * The rows come from RuleRowsModel, which refresh() updates before it passes on a scroll request.
 * Filter calls copy the filter, change one field and set it back. Calls that act on rules do
 * nothing unless kesp is enabled.
 */
#include "ui/window/pages/rules_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <variant>

#include "core/text/format.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/rule_filter.hpp"
#include "ui/logic/rule_texts.hpp"
#include "ui/logic/wire_words.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/window/pages/qt_text.hpp"
#include "ui/window/pages/rule_rows_model.hpp"

namespace kesp::ui::window::pages {

namespace api = core::api;
namespace model = core::model;
using F = logic::RuleFilter;

namespace {

// No value means the host has no status yet, which differs from a known count of 0. Both callers
// treat the two alike, as nothing to accept.
std::optional<std::uint64_t> rules_guard_pending(const ui::pages::host::PageHost& host) {
  const auto* s = host.last_status();
  if (s == nullptr) return std::nullopt;
  return s->guard_pending;
}

QVariantMap rule_detail_row(const char* caption, const QString& value) {
  return {{"caption", QString::fromUtf8(caption)}, {"value", value}};
}

}  // namespace

// refresh() is not called here: the rows take their count, generation and selection from the state
// when they are made, and the texts read it directly.
RulesModel::RulesModel(ui::pages::rules::RulesState& state, QObject* parent)
    : PageModel(state.host(), Page::Rules, parent),
      state_(state),
      rows_(new RuleRowsModel(state, this)) {
  QQmlEngine::setObjectOwnership(rows_, QQmlEngine::CppOwnership);
}

QObject* RulesModel::rows() const { return rows_; }

void RulesModel::refresh() {
  // The rows come first, so that the view already knows the row it may be asked to scroll to
  // below.
  rows_->refresh();
  const auto& request = host().scroll_request();
  // The host keeps its request while refresh() runs on every change, so the serial tells a new
  // request from one already passed on. A second request for the same row has another serial and
  // scrolls again.
  if (request && request->list == ui::pages::host::ScrollList::Rules &&
      request->serial != scroll_seen_) {
    scroll_seen_ = request->serial;
    scroll_index_ = static_cast<int>(request->index);
    ++scroll_serial_;
    emit scrollRequested();
  }
}

QString RulesModel::count_text() const {
  const ui::pages::rules::RulesState& a = state_;
  if (a.rules_loading()) return QStringLiteral("loading…");
  return q(core::text::format("{} of {}", a.rule_rows().size(),
                              logic::plural(a.rules().size(), "rule")));
}

// Stays empty while loading, since no rows then does not mean that there are no rules.
QString RulesModel::empty_text() const {
  const ui::pages::rules::RulesState& a = state_;
  if (a.rules_loading() || !a.rule_rows().empty()) return {};
  return q(logic::empty_rules_text(a.rule_filter(), a.rules().size()));
}

bool RulesModel::enabled() const { return host().kesp_enabled(); }

// Off while a rule editor is open. newRule() asks this too, so it cannot put a blank form over one
// being filled in, even if called past the button.
bool RulesModel::new_rule_enabled() const {
  return host().kesp_enabled() && !state_.editors().rule_editor().has_value();
}

// The three filter values cross to the page as the numbers of their enumerators, and the setters
// cast them back, so the page's choices depend on the enumerators' order.
int RulesModel::owner() const { return static_cast<int>(state_.rule_filter().owner); }
int RulesModel::direction() const { return static_cast<int>(state_.rule_filter().direction); }
int RulesModel::action() const { return static_cast<int>(state_.rule_filter().action); }
bool RulesModel::learned_only() const { return state_.rule_filter().learned_only; }
bool RulesModel::review_only() const { return state_.rule_filter().review_only; }

QString RulesModel::review_label() const {
  const auto n = rules_guard_pending(host());
  if (n && *n > 0) return q(core::text::format("To review ({})", *n));
  return QStringLiteral("To review");
}

// Needs both the review filter and a known count above 0: with 3 pending and the filter off it is
// false.
bool RulesModel::accept_all_shown() const {
  const auto n = rules_guard_pending(host());
  return review_only() && n && *n > 0;
}

bool RulesModel::has_details() const { return state_.selected_rule_view() != nullptr; }

QString RulesModel::detail_name() const {
  const api::RuleView* r = state_.selected_rule_view();
  return r ? q(r->name) : QString();
}

// A review outranks the other kinds, so another program's rule that awaits a decision is
// "pending", not "foreign". detail_note() compares these very words; changing one here means
// changing it there.
QString RulesModel::detail_kind() const {
  const api::RuleView* r = state_.selected_rule_view();
  if (r == nullptr) return {};
  if (r->review)
    return r->review->state == model::ReviewState::Pending ? QStringLiteral("pending")
                                                           : QStringLiteral("disabled");
  switch (logic::wildcard_name_of(*r, host().wildcards()).kind) {
    case logic::RuleLock::Kind::Foreign:
      return QStringLiteral("foreign");
    case logic::RuleLock::Kind::Wildcard:
      return QStringLiteral("derived");
    case logic::RuleLock::Kind::None:
      break;
  }
  return QStringLiteral("own");
}

// An "own" rule falls through to the end and has no note.
QString RulesModel::detail_note() const {
  const api::RuleView* r = state_.selected_rule_view();
  if (r == nullptr) return {};
  const QString kind = detail_kind();
  if (kind == "pending")
    return QStringLiteral(
        "New or changed rule of another program (rule guard). Accept keeps it as it is; Disable "
        "turns it off and can be undone.");
  if (kind == "disabled")
    return QStringLiteral(
        "Disabled by the rule guard on your request. Enable again turns it back on.");
  if (kind == "foreign")
    return QStringLiteral(
        "Rule of another program or of Windows. kesp only reads it; the rule guard reports it "
        "when it is new or changed.");
  if (kind == "derived") {
    // detail_kind() gives only the word, so the lock is worked out again for the wildcard's name.
    const auto lock = logic::wildcard_name_of(*r, host().wildcards());
    return q(core::text::format("Managed by wildcard '{}'. Change or disable the wildcard instead.",
                                lock.wildcard));
  }
  return {};
}

// The order of the calls is the order of the rows. The extra keys "words" and "path" mark the rows
// whose value needs its own way of breaking lines; the other rows leave them out.
QVariantList RulesModel::detail_rows() const {
  const api::RuleView* r = state_.selected_rule_view();
  if (r == nullptr) return {};
  const auto lock = logic::wildcard_name_of(*r, host().wildcards());
  QVariantList out;
  // A name breaks between its words, never inside the bracketed id at its end.
  QVariantMap name = rule_detail_row("Firewall name", q(r->firewall_name));
  name[QStringLiteral("words")] = true;
  out.push_back(name);
  out.push_back(rule_detail_row("Owner", q(logic::owner_text(r->owner))));
  out.push_back(rule_detail_row("Origin", q(logic::origin_text(*r, lock))));
  // A path breaks after its separators, never inside a folder's or the file's name.
  QVariantMap applies = rule_detail_row("Applies to", q(logic::rule_program_text(*r)));
  applies[QStringLiteral("path")] = true;
  out.push_back(applies);
  out.push_back(rule_detail_row("Direction", q(logic::direction_label(r->direction))));
  out.push_back(rule_detail_row("Action", q(logic::action_label(r->action))));
  out.push_back(rule_detail_row("Protocol", q(r->protocol.to_string())));
  out.push_back(rule_detail_row("Local ports", q(logic::any_text(r->local_ports))));
  out.push_back(rule_detail_row("Remote ports", q(logic::any_text(r->remote_ports))));
  out.push_back(rule_detail_row("Remote addresses", q(logic::any_text(r->remote_addresses))));
  out.push_back(
      rule_detail_row("Enabled", r->enabled ? QStringLiteral("yes") : QStringLiteral("no")));
  out.push_back(
      rule_detail_row("Group", r->grouping.empty() ? QStringLiteral("–") : q(r->grouping)));
  // Three cases: without a value the row is left out, as nothing is known of the file; true gives
  // "yes" and false the orphaned text.
  if (r->program_exists)
    out.push_back(rule_detail_row("Program exists", *r->program_exists
                                                        ? QStringLiteral("yes")
                                                        : QStringLiteral("no (orphaned)")));
  if (!r->description.empty()) out.push_back(rule_detail_row("Description", q(r->description)));
  return out;
}

// Without a selected rule the label falls back to "Disable".
QString RulesModel::toggle_label() const {
  const api::RuleView* r = state_.selected_rule_view();
  return r && !r->enabled ? QStringLiteral("Enable") : QStringLiteral("Disable");
}

// The key carries the rule's id, so a deletion waiting for confirmation on one rule does not
// change the label once another is selected.
QString RulesModel::delete_label() const {
  const api::RuleView* r = state_.selected_rule_view();
  if (r != nullptr && host().confirm_pending("rule-delete:" + r->id))
    return QStringLiteral("Confirm delete");
  return QStringLiteral("Delete");
}

// The check comes before the cast, so a number outside 0 to 2, such as -1 or 3, leaves the filter
// alone. Working on a copy keeps the other filter fields as they were.
void RulesModel::setOwner(int owner) {
  if (owner < 0 || owner > 2) return;
  F f = state_.rule_filter();
  f.owner = static_cast<F::Owner>(owner);
  state_.set_rule_filter(std::move(f));
}

void RulesModel::setDirection(int direction) {
  if (direction < 0 || direction > 2) return;
  F f = state_.rule_filter();
  f.direction = static_cast<F::Direction>(direction);
  state_.set_rule_filter(std::move(f));
}

void RulesModel::setAction(int action) {
  if (action < 0 || action > 2) return;
  F f = state_.rule_filter();
  f.action = static_cast<F::Action>(action);
  state_.set_rule_filter(std::move(f));
}

// Flips the value the state holds now, so the page passes none and cannot get out of step with it.
void RulesModel::toggleLearned() {
  F f = state_.rule_filter();
  f.learned_only = !f.learned_only;
  state_.set_rule_filter(std::move(f));
}

void RulesModel::toggleReview() {
  F f = state_.rule_filter();
  f.review_only = !f.review_only;
  state_.set_rule_filter(std::move(f));
}

void RulesModel::acceptAll() {
  if (host().kesp_enabled()) state_.accept_all_reviews();
}

void RulesModel::newRule() {
  if (new_rule_enabled()) state_.editors().open_rule_editor(logic::RuleForm{}, std::nullopt);
}

// A row number is a place in the visible list, not in the rules: with visible positions 4 and 7,
// row 1 selects rules[7]. Both steps are checked, since the click may refer to a list that has
// changed since. The key holds the id, so it still means the same rule after the rows are filtered
// anew.
void RulesModel::rowClicked(int row) {
  const auto& rows = state_.rule_rows();
  const auto& rules = state_.rules();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  const std::size_t at = rows[static_cast<std::size_t>(row)];
  if (at >= rules.size()) return;
  host().select_row(row_menu::RowKey::rule(rules[at].id));
}

// Finds the rule as rowClicked() does, and gives the host the point of the click along with the
// key.
void RulesModel::rowRightClicked(int row, double x, double y) {
  const auto& rows = state_.rule_rows();
  const auto& rules = state_.rules();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size()) return;
  const std::size_t at = rows[static_cast<std::size_t>(row)];
  if (at >= rules.size()) return;
  host().on_row_right_click(row_menu::RowKey::rule(rules[at].id), {x, y});
}

void RulesModel::editRule() {
  if (host().kesp_enabled()) state_.edit_selected_rule();
}

void RulesModel::toggleRule() {
  if (host().kesp_enabled()) state_.toggle_rule();
}

void RulesModel::deleteRule() {
  if (host().kesp_enabled()) state_.delete_rule();
}

// The number is cast to the decision, so the page's numbers must follow the order of
// GuardDecision; outside 0 to 2 nothing happens.
void RulesModel::review(int decision) {
  if (!host().kesp_enabled() || decision < 0 || decision > 2) return;
  state_.review_decide(static_cast<model::GuardDecision>(decision));
}

}  // namespace kesp::ui::window::pages
