/*
 * Turns clicks, page changes and service answers into the state that one main window draws. A
 * request leaves over the bridge with a completion from spawn_request, which updates status_,
 * status_message_ or notifications_ and then emits changed. A write also chooses what is read
 * again afterwards: the page's data or the status. The first good status after a connecting or
 * failed one loads the page; later ones are compared with the one before. Choices that need a
 * second click share one confirmation gate, which a page change clears.
 */
#include "ui/app/kesp_app.hpp"

#include <algorithm>
#include <iostream>
#include <utility>
#include <variant>

#include "core/json/record.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/app/status_follow.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/pages/alerts/alerts_state.hpp"
#include "ui/pages/blocked/blocked_state.hpp"
#include "ui/pages/change_log/change_log_state.hpp"
#include "ui/pages/lists/lists_state.hpp"
#include "ui/pages/network/network_state.hpp"
#include "ui/pages/overview/overview_state.hpp"
#include "ui/pages/rules/rules_state.hpp"
#include "ui/pages/settings/settings_state.hpp"
#include "ui/pages/system/system_state.hpp"
#include "ui/pages/wildcards/wildcards_state.hpp"
#include "ui/program_store/program_store.hpp"
#include "ui/sorting/sorting.hpp"

namespace kesp::ui::app {

namespace api = core::api;
namespace json = core::json;
namespace model = core::model;
using bridge::CallResult;
using core::text::format;

// Indexed by Input, so the order must match the enumerators. One text too few would still compile
// and leave the last inputs with an empty placeholder.
const std::array<std::string_view, KespApp::kInputCount> KespApp::kPlaceholders = {
    "Search name, program, ports, addresses\u2026",
    "e.g. dev-builds",
    "e.g. C:\\Users\\me\\code\\**\\target\\*\\*.exe",
    "0",
    "optional",
    "e.g. allow tool",
    "C:\\path\\to\\program.exe (empty = all programs)",
    "e.g. Dnscache (empty = any)",
    "any, tcp, udp, icmpv4, icmpv6 or a number",
    "any",
    "e.g. 80,443 or 8000-8100",
    "e.g. 10.0.0.0/8, LocalSubnet",
    "optional",
    "Filter program, host, address, port\u2026",
    "e.g. 203.0.113.7, 198.51.100.0/24, 192.0.2.1-192.0.2.9",
    "abuse.ch Auth-Key",
    "e.g. My blocklist",
    "https://\u2026",
    lookups::kDefaultIpTemplate,
    lookups::kDefaultSha256Template,
    lookups::kDefaultWhoisTemplate,
    lookups::kDefaultPortTemplate,
    "C:\\Games\\**",
};

namespace {

// The profile's description after its name: "Profile High: {}.".
std::string_view profile_description(model::Profile p) {
  // Off leaves the switch instead of returning, so the last line also serves a value outside the
  // enumerators and no path ends without a text.
  switch (p) {
    case model::Profile::High:
      return "all traffic blocked, even programs with an allow rule";
    case model::Profile::Medium:
      return "outbound only with an allow rule; blocked programs ask";
    case model::Profile::Low:
      return "all outbound allowed except block rules";
    case model::Profile::Off:
      break;
  }
  return "firewall turned off";
}

// The parameters of a call that takes nothing but the reason.
json::Value reason_only() {
  json::Value v = json::Value::object();
  v["reason"] = kReason;
  return v;
}

}  // namespace

// Wraps `apply` for a call of any result type. `apply` runs on success and on failure alike, so it
// has to test the result itself; the redraw afterwards is already taken care of.
template <class T, class F>
bridge::Completion<T> KespApp::spawn_request(F apply) {
  return {life_, [this, apply = std::move(apply)](CallResult<T>&& result) mutable {
            // Only an unreachable service changes the header's status here. An error that the
            // service itself answered with leaves it alone.
            if (!result && result.error().unavailable)
              status_ = logic::StatusFailed{sentence(result.error())};
            // Handed over as an lvalue, so `apply` may move the value out; nothing reads the
            // result after it.
            apply(result);
            emit changed();
          }};
}

// Members are built in the header's order: editors_ must come before the pages that take a
// reference to it. The editors and pages get *this while it is still being built, and inputs_,
// page_ and status_ are declared after them, so their constructors must not use those.
KespApp::KespApp(const runtime::Services& services, std::shared_ptr<bridge::Bridge> bridge,
                 Page start_page, QObject* parent)
    : PageHost(parent),
      services_(services),
      bridge_(std::move(bridge)),
      life_(runtime::make_life()),
      editors_(std::make_unique<editors::Editors>(*this)),
      keyboard_(std::make_unique<KeyboardRoute>(*this)),
      row_menus_(std::make_unique<RowMenuRouter>(*this)),
      hooks_(std::make_unique<StartupHooks>(*this)),
      overview_page_(std::make_unique<pages::overview::OverviewState>(*this)),
      rules_page_(std::make_unique<pages::rules::RulesState>(*this, *editors_)),
      blocked_page_(std::make_unique<pages::blocked::BlockedState>(*this, *editors_)),
      wildcards_page_(std::make_unique<pages::wildcards::WildcardsState>(*this, *editors_)),
      lists_page_(std::make_unique<pages::lists::ListsState>(*this)),
      alerts_page_(std::make_unique<pages::alerts::AlertsState>(*this)),
      change_log_page_(std::make_unique<pages::change_log::ChangeLogState>(*this)),
      network_page_(std::make_unique<pages::network::NetworkState>(*this)),
      settings_page_(std::make_unique<pages::settings::SettingsState>(*this)),
      system_page_(std::make_unique<pages::system::SystemState>(*this)),
      page_(start_page) {
  // Each input is a child of this object, so the raw pointers need no delete. They go in the
  // QObject base's destructor, after the pages and editors.
  for (std::size_t i = 0; i < kInputCount; ++i)
    inputs_[i] = new TextInput(std::string(kPlaceholders[i]), this);
  connect(&input(Input::Search), &TextInput::changed, this,
          [this] { rules_page_->set_query(input(Input::Search).text()); });
  editors_->watch_inputs();
  // The editors reach the rest of the window through these hooks alone: an opening editor closes
  // the row menu, and a saved rule stays selected and is brought into view.
  editors_->use_hooks({
      .opening = [this] { row_menus_->drop(); },
      .rules_stale = [this] { rules_page_->load(); },
      .wildcards_stale = [this] { wildcards_page_->load(); },
      .rule_saved =
          [this](const std::string& id) {
            // The generation of the rows shown now goes along, so that they can be told apart from
            // those the reload brings.
            rules_page_->keep_selected(id);
            keyboard_->reveal_rule_after_reload(id, rules_page_->rule_rows_generation());
          },
  });
  connect(&input(Input::ConnectionFilter), &TextInput::changed, this,
          [this] { network_page_->set_connection_filter(input(Input::ConnectionFilter).text()); });
  // First of the redraw's receivers: a rule revealed now is in the same redraw.
  connect(this, &PageHost::changed, this, [this] { keyboard_->on_redraw(); });
  ui_settings_ = ui_settings::load(services_.diagnostics ? *services_.diagnostics : std::cerr);
  // A program's details or icon read meanwhile may show on any page.
  connect(&program_store::ProgramStore::global(), &program_store::ProgramStore::changed, this,
          &KespApp::changed);
  // The loops start once inputs, hooks and settings are in place, since an answer may load a page
  // and ask for a redraw.
  status_loop();
  service_state_loop();
  hooks_->open_menu_from_env();
  hooks_->open_editor_from_env();
}

KespApp::KespApp(const controller::MainWindowSetup& setup, QObject* parent)
    : KespApp(setup.services, setup.bridge, setup.start_page, parent) {
  // The delegated constructor has finished by now, loops included. A refresh_status during it went
  // over the bridge, because controller_refresh_ was still empty.
  use_controller_refresh(setup.refresh_status);
}

// Ends the life before any member is destroyed. life_ is declared ahead of the pages and would
// otherwise outlast them, so a completion guarded by it could still find it alive while they are
// torn down.
KespApp::~KespApp() { life_.reset(); }

// An empty function brings back the window's own `status` call, since refresh_status tests for
// one.
void KespApp::use_controller_refresh(std::function<void()> refresh_status) {
  controller_refresh_ = std::move(refresh_status);
}

// The one wording of a failed call, so the header's banner and the status line say the same of the
// same error.
std::string KespApp::sentence(const bridge::CallError& e) const {
  return logic::error_text(e, bridge_->pipe_name());
}

// The stream is borrowed from the services; stderr stands in when they have none.
std::ostream& KespApp::diagnostics() const {
  return services_.diagnostics ? *services_.diagnostics : std::cerr;
}

// Records an unreachable service and ignores any other error; a caller that wants those seen uses
// show_error. Does not redraw.
void KespApp::note_call_failure(const bridge::CallError& e) {
  if (e.unavailable) status_ = logic::StatusFailed{sentence(e)};
}

// Changes the state without a redraw: completions of spawn_request emit changed after their apply
// step, and show_call_error does it for other callers.
void KespApp::show_error(const bridge::CallError& e) {
  // A service that is gone is told by the header's banner alone, not twice.
  if (e.unavailable) {
    status_ = logic::StatusFailed{sentence(e)};
    return;
  }
  status_message_ = sentence(e);
  status_message_is_error_ = true;
}

void KespApp::show_call_error(const bridge::CallError& e) {
  show_error(e);
  emit changed();
}

void KespApp::set_status_message(std::string text, bool is_error) {
  put_status_message(std::move(text), is_error);
  emit changed();
}

// Tells a confirmation hint by its timing: a message that is no error, put in the same step that
// armed the gate, is also kept as confirm_hint_. Any later message drops the hint, so the gate's
// timer will not remove that message.
void KespApp::put_status_message(std::string text, bool is_error) {
  confirm_hint_.reset();
  // Copied before the next line moves the text away. The hint counts as shown only while the two
  // strings are equal.
  if (arming_step_ && !is_error) confirm_hint_ = text;
  status_message_ = std::move(text);
  status_message_is_error_ = is_error;
}

// ---- the status and the confirmation gate ---------------------------------------------------

bool KespApp::kesp_enabled() const {
  // Connecting and failed states hold no StatusResult, so both count as not enabled.
  const auto* s = std::get_if<api::StatusResult>(&status_);
  return s != nullptr && s->enabled;
}

// Measured on the steady clock, so setting the system time neither stretches nor cuts the window.
bool KespApp::confirm_pending(std::string_view key) const {
  return confirm_.is_pending(key, services_.clock->steady_now());
}

// True only when `key` was armed by an earlier call within the window; otherwise it arms the key
// and returns false. With the 4 s window, a click at 0 s arms, one at 3 s confirms, and one at 5 s
// would arm anew. After false the caller puts its hint and redraws, as nothing here does.
bool KespApp::confirm_or_arm(std::string_view key) {
  if (confirm_.confirm(key, services_.clock->steady_now())) return true;
  fall_back_after(logic::ConfirmGate::kWindow);
  // A message put before this step ends tells how to confirm; a later one is another message.
  arming_step_ = true;
  // Queued behind the running handler, so the flag lasts just long enough for the caller to put
  // its hint; clearing it directly would leave no time for that.
  services_.dispatcher->post(runtime::while_alive(life_, [this] { arming_step_ = false; }));
  return false;
}

// Rounds the wait up to whole milliseconds and adds one, so that the timer falls after the
// window's edge: 4 s becomes 4001 ms, a rest of 1.2 ms becomes 3 ms.
void KespApp::fall_back_after(logic::ConfirmGate::Clock::duration wait) {
  // The gate has no timer of its own: one redraw once its window has passed puts the confirm
  // label back. A timer that comes early (or a gate armed again meanwhile) waits for the rest
  // instead of drawing the label unchanged.
  const auto delay =
      std::chrono::ceil<std::chrono::milliseconds>(wait) + std::chrono::milliseconds(1);
  services_.scheduler->after(delay, runtime::while_alive(life_, [this] {
                               // Say one key is armed at 0 s and another at 3 s: the first timer
                               // fires at 4.001 s, finds 2.999 s left and schedules itself once
                               // more for that rest.
                               const auto left = confirm_.remaining(services_.clock->steady_now());
                               if (left) return fall_back_after(*left);
                               // The button reads its plain label again: its hint goes with it.
                               if (confirm_hint_ && status_message_ == confirm_hint_)
                                 status_message_.reset();
                               confirm_hint_.reset();
                               emit changed();
                             }));
}

// Removes the text only. A gate that is armed stays armed, so a second click within the window
// still confirms.
void KespApp::dismiss_status_message() {
  status_message_.reset();
  emit changed();
}

// ---- navigation, selection, inputs ---------------------------------------------------------

void KespApp::show_page(Page page) {
  // Set first, because load_page_data below goes by page_.
  page_ = page;
  status_message_.reset();
  // A first click on one page must not be completed by a click after a page change.
  confirm_.clear();
  // The selected rule is held by the rules page and is not touched here.
  selected_row_.reset();
  keyboard_->forget_row_bounds();
  keyboard_->forget_reveal();
  row_menus_->drop();
  load_page_data();
  emit changed();
}

void KespApp::on_nav_click(Page page) { show_page(page); }

const std::vector<api::WildcardView>& KespApp::wildcards() const {
  return wildcards_page_->wildcards();
}

const std::optional<std::string>& KespApp::selected_rule() const {
  return rules_page_->selected_rule();
}

// The selection lives in two places: a rule's id in the rules page, any other row's key in
// selected_row_. Selecting one leaves the other as it was.
void KespApp::select_row(const RowKey& key) {
  if (key.kind() == RowKind::Rule) {
    const std::string* id = key.text();
    // A rule key without a text selects the empty id instead of dereferencing null.
    rules_page_->select(id ? *id : std::string());
  } else {
    selected_row_ = key;
  }
  keyboard_->note_focus(Focus::main_view());
  emit changed();
}

// The index is not checked: `which` must be below kInputCount, and the pointers are null until the
// constructor's loop has run.
TextInput& KespApp::input(Input which) const { return *inputs_[static_cast<std::size_t>(which)]; }

std::string KespApp::input_text(const TextInput& in) const { return in.text(); }

void KespApp::set_input_text(TextInput& in, std::string_view text) { in.set_text(text); }

// ---- page loading and the status ------------------------------------------------------------

void KespApp::load_page_data() {
  // Only starts the reads of the current page; the answers arrive later, each through its own
  // completion and redraw.
  switch (page_) {
    case Page::Wildcards:
      wildcards_page_->load();
      break;
    case Page::Rules:
      wildcards_page_->load();
      rules_page_->load();
      break;
    case Page::Blocked:
      blocked_page_->load();
      load_notifications();
      // The rows name the rule or wildcard that decides for their program.
      blocked_page_->load_rules();
      wildcards_page_->load();
      break;
    case Page::Network:
      network_page_->load();
      break;
    case Page::Lists:
      lists_page_->load();
      break;
    case Page::Alerts:
      alerts_page_->load();
      break;
    case Page::Audit:
      change_log_page_->load();
      break;
    case Page::System:
      refresh_service_info();
      system_page_->check_ai_clients();
      break;
    case Page::Settings:
      load_notifications();
      break;
    case Page::Overview:
    // Also takes a Page value that has no case of its own.
    default:
      overview_page_->load();
      break;
  }
}

void KespApp::load_notifications() {
  using List = api::NotificationsListResult;
  bridge_->call_notifications_list(spawn_request<List>([this](CallResult<List>& r) {
    // A failed read keeps the list held so far.
    if (!r) return show_error(r.error());
    notifications_ = std::move(*r);
  }));
}

// With a Controller its function does the read; without one the window asks the bridge and passes
// the answer to set_status itself.
void KespApp::refresh_status() {
  if (controller_refresh_) {
    controller_refresh_();
    return;
  }
  bridge_->call_status(spawn_request<api::StatusResult>(
      [this](CallResult<api::StatusResult>& r) { set_status(r); }));
}

// Takes each answer through one of three ways: a failure replaces the status, an answer after an
// answer is compared with it, and an answer after connecting or failed loads the page, whose data
// is absent or may be old.
void KespApp::set_status(const CallResult<api::StatusResult>& outcome) {
  // Must be tested before status_ is overwritten below. A message that is no error stays.
  if (outcome && std::holds_alternative<logic::StatusFailed>(status_) && status_message_is_error_) {
    // Back after a failure: an error of the time without the service is stale beside fresh data.
    status_message_.reset();
    status_message_is_error_ = false;
  }
  if (outcome) {
    // Not reset by a later failure, so the last good answer and its time remain available.
    last_answer_ = pages::host::StatusAnswer{*outcome, now()};
    status_overdue_ = false;
  }
  if (!outcome) {
    status_ = logic::StatusFailed{sentence(outcome.error())};
  } else if (auto* old = std::get_if<api::StatusResult>(&status_)) {
    // Compared before the assignment, because `old` points into status_ and would afterwards show
    // the new values.
    const StatusChange change = status_change(*old, *outcome);
    status_ = *outcome;
    // Runs after the assignment, so whatever it reads from this object is already the new status.
    follow_status(*this, change);
  } else {
    status_ = *outcome;
    load_page_data();
  }
  emit changed();
}

void KespApp::set_notifications_list(api::NotificationsListResult list) {
  // A program blocked anew asks in the popup at once: the blocked list shows it as soon.
  const bool moved = notifications_ != list;
  // The comparison above has to come before this move. An equal list causes a redraw but no reload
  // of the blocked page.
  notifications_ = std::move(list);
  if (moved && page_ == Page::Blocked) blocked_page_->load();
  emit changed();
}

void KespApp::apply_sort(sorting::SortTable table) {
  // Each page applies the stored sort of its table when there is one.
  switch (table.id()) {
    // Two tables share the network page, so it is told which one to sort.
    case sorting::SortTable::NetworkPrograms:
    case sorting::SortTable::NetworkConnections:
      network_page_->apply_sort(table);
      break;
    case sorting::SortTable::ChangeLog:
      change_log_page_->apply_sort();
      break;
    case sorting::SortTable::Rules:
      rules_page_->apply_sort();
      break;
    case sorting::SortTable::Blocked:
      blocked_page_->apply_sort();
      break;
  }
}

// ---- writes ----------------------------------------------------------------------------------

bridge::Completion<json::Value> KespApp::write_completion(std::string text, AfterWrite after) {
  // `text` is what a success says; after a failure the error's sentence is shown in its place. It
  // is moved in because the answer comes after this call has returned.
  return spawn_request<json::Value>(
      [this, text = std::move(text), after](CallResult<json::Value>& r) {
        apply_write(r, text, after);
      });
}

void KespApp::apply_write(const CallResult<json::Value>& result, const std::string& text,
                          AfterWrite after) {
  if (result) {
    // An older confirm_hint_ may still be held, but it no longer equals the message, so the gate's
    // timer leaves this outcome standing.
    status_message_ = text;
    status_message_is_error_ = false;
  } else {
    show_error(result.error());
  }
  // Read again after a failed write too, so the page shows what the service really holds.
  if (after == AfterWrite::Reload) {
    load_page_data();
    return;
  }
  refresh_status();
  // These are the two pages whose loading also reads the notifications list; a new status alone
  // would leave the list old.
  if (page_ == Page::Settings || page_ == Page::Blocked) load_notifications();
}

// For writes whose effect shows in the status, such as the profile or learning. The page's own
// data is not loaded by this step.
void KespApp::perform_and_refresh(std::string_view method, json::Value params, std::string text) {
  bridge_->call_value(method, std::move(params),
                      write_completion(std::move(text), AfterWrite::Refresh));
}

// For writes that change what the page lists: the page is read again, the status is not asked for.
void KespApp::perform_and_reload(std::string_view method, json::Value params, std::string text) {
  bridge_->call_value(method, std::move(params),
                      write_completion(std::move(text), AfterWrite::Reload));
}

// The counterpart of perform_and_reload for a typed parameter struct; delete and the two rule
// writes below follow the same way.
void KespApp::perform_decide(const api::DecideParams& params, std::string text) {
  bridge_->call_decide(params, write_completion(std::move(text), AfterWrite::Reload));
}

void KespApp::perform_delete(std::string_view method, const api::DeleteParams& params,
                             std::string text) {
  bridge_->call_delete(method, params, write_completion(std::move(text), AfterWrite::Reload));
}

void KespApp::perform_rule_create(const api::RuleCreateParams& params, std::string text) {
  bridge_->call_rules_create_quick(params, write_completion(std::move(text), AfterWrite::Reload));
}

void KespApp::perform_rule_update(const api::RuleUpdateParams& params, std::string text) {
  bridge_->call_rules_update_quick(params, write_completion(std::move(text), AfterWrite::Reload));
}

void KespApp::set_learning(bool enabled, std::optional<std::uint32_t> hours) {
  // Hours count only when turning on: (true, 8) sends 8, (true, none) sends null for no limit, and
  // (false, 8) sends null as well.
  const bool timed = enabled && hours.has_value();
  const std::uint32_t h = hours.value_or(0);
  json::Value params = json::Value::object();
  params["enabled"] = enabled;
  params["hours"] = timed ? json::Value(h) : json::Value(nullptr);
  params["reason"] = kReason;
  std::string text = "Learning off: every new program asks again.";
  if (timed) {
    text = format("Learning on for {}: signed programs are allowed without asking.",
                  logic::plural(h, "hour"));
  } else if (enabled) {
    text = "Learning on: signed programs are allowed without asking.";
  }
  perform_and_refresh("settings.set_learning", std::move(params), std::move(text));
}

void KespApp::set_guard(bool enabled) {
  json::Value params = json::Value::object();
  params["enabled"] = enabled;
  params["reason"] = kReason;
  perform_and_refresh("guard.set", std::move(params),
                      enabled ? "Rule guard on: the current rules of other programs are "
                                "accepted; new or changed ones are reported."
                              : "Rule guard off: rules of other programs are no longer reported.");
}

void KespApp::set_notifications(bool enabled) {
  api::SetFlagParams params;
  params.enabled = enabled;
  params.reason = std::string(kReason);
  bridge_->call_set_notifications(
      params, write_completion(enabled ? "Notifications on."
                                       : "Notifications off: blocked programs no longer ask.",
                               AfterWrite::Refresh));
}

// Zero without a status, and zero while notifications are off, whatever the open count says.
std::uint64_t KespApp::waiting_decisions() const {
  const auto* s = std::get_if<api::StatusResult>(&status_);
  return s != nullptr && s->notifications_enabled ? s->open_notifications : 0;
}

// Acts on what the bell showed, not on the newest status, so a click does what the user saw. Shown
// on with 3 decisions waiting, the first click arms and the second turns off; with none waiting
// the first click turns off at once.
void KespApp::toggle_notifications(bool shown_on) {
  // confirm_or_arm arms as a side effect, so it must stay last in this condition: turning on, or
  // off with nothing waiting, may not arm the gate.
  if (shown_on && waiting_decisions() > 0 && !confirm_or_arm(kNotificationsOffKey)) {
    emit changed();  // the bell asks
    return;
  }
  set_notifications(!shown_on);
}

// Without `minutes` the profile stays; with them the message also names the profile that follows.
// The text is made before the call and shown only if the call succeeds.
void KespApp::set_profile(model::Profile profile, std::optional<std::uint32_t> minutes) {
  api::ProfileSetParams params;
  params.profile = profile;
  params.minutes = minutes;
  params.reason = std::string(kReason);
  std::string text;
  if (!minutes) {
    text = format("Profile {}: {}.", logic::profile_name(profile), profile_description(profile));
  } else {
    std::optional<model::Profile> back;
    if (const auto* s = std::get_if<api::StatusResult>(&status_)) {
      // A limit already running keeps its target: on Low with a return to Medium, choosing High
      // for 5 minutes names Medium, not Low. Without a status the target stays empty.
      back = s->profile_return ? std::optional(s->profile_return->to) : s->profile;
    }
    text = logic::profile_limit_text(profile, *minutes, back);
  }
  bridge_->call_profile_set(params, write_completion(std::move(text), AfterWrite::Refresh));
}

void KespApp::choose_profile(model::Profile profile) {
  // The profile is tested first, so choosing any other one never arms the gate.
  if (profile == model::Profile::Off && !confirm_or_arm("profile:off")) {
    emit changed();  // the page shows the confirmation hint
    return;
  }
  // Disarms what is pending, whether the Off just confirmed or another key, so that no later click
  // finds it armed.
  confirm_.clear();
  set_profile(profile, std::nullopt);
}

void KespApp::release_profile() {
  perform_and_refresh("profile.release", reason_only(),
                      "Profile released: the saved firewall settings are restored.");
}

// Sends the whole list, not the change: each exception that is to stay must be in `exceptions`.
void KespApp::save_notification_exceptions(const std::vector<std::string>& exceptions,
                                           std::string text) {
  json::Value params = json::Value::object();
  params["exceptions"] = exceptions;
  params["reason"] = kReason;
  perform_and_refresh("notifications.set_exceptions", std::move(params), std::move(text));
}

void KespApp::stop_notifications_for(std::string_view program) {
  // Only the shown sentence uses the result of safe_text; the exception is added with the program
  // as given.
  std::string text = format("No more notifications for {}.", logic::safe_text(program));
  if (notifications_) {
    save_notification_exceptions(logic::add_exception(notifications_->exceptions, program),
                                 std::move(text));
    return;
  }
  // Without the service's list a new one would replace every exception it holds: read it first.
  using List = api::NotificationsListResult;
  // `program` is a view that may be gone when the answer comes, so the completion owns a copy. If
  // the read fails, nothing is written.
  bridge_->call_notifications_list(spawn_request<List>(
      [this, path = std::string(program), text = std::move(text)](CallResult<List>& r) mutable {
        if (!r) return show_error(r.error());
        notifications_ = std::move(*r);
        save_notification_exceptions(logic::add_exception(notifications_->exceptions, path),
                                     std::move(text));
      }));
}

void KespApp::apply_request(const WindowRequest& request) {
  if (const auto* page = std::get_if<ShowPage>(&request)) return show_page(page->page);
  // Unlike a page change, an editor request keeps the selected row.
  const auto& editor = std::get<OpenEditorOn>(request);
  // A wildcard target goes to the wildcards page, every other target to the rules page.
  const bool wildcard = editor_kind(editor.target) == EditorKind::Wildcard;
  page_ = wildcard ? Page::Wildcards : Page::Rules;
  status_message_.reset();
  confirm_.clear();
  // Loaded in both cases, as load_page_data does for the rules page.
  wildcards_page_->load();
  if (!wildcard) rules_page_->load();
  open_editor(editor.target);
  emit changed();
}

// ---- what the pages and the window's parts reach of the shell -------------------------------

std::optional<std::string> KespApp::server_version() const { return bridge_->server_version(); }

void KespApp::on_row_right_click(const RowKey& key, row_menu::Point at) {
  row_menus_->on_row_right_click(key, at);
}

const std::optional<ScrollRequest>& KespApp::scroll_request() const {
  return keyboard_->scroll_request();
}

const std::optional<api::NotificationsListResult>& KespApp::notifications() const {
  return notifications_;
}

const std::optional<service::QueryAnswer>& KespApp::service_info() const { return service_info_; }

bool KespApp::typing_in(Input which) const { return keyboard_->focus() == Focus::on(which); }

void KespApp::focus_input(Input which) { keyboard_->note_focus(Focus::on(which)); }

void KespApp::focus_main_view() { keyboard_->note_focus(Focus::main_view()); }

std::string_view KespApp::focused_control() const { return keyboard_->focus().control; }

// The view is copied into a string, so the caller's text need not outlive the call.
void KespApp::focus_control(std::string_view id) {
  keyboard_->note_focus(Focus::on_control(std::string(id)));
}

// Replaces the settings in memory; saving and redrawing are left to the caller.
void KespApp::set_ui_settings(ui_settings::UiSettings settings) {
  ui_settings_ = std::move(settings);
}

// Unlike set_notifications_list, neither reloads the blocked page nor redraws.
void KespApp::hold_notifications(api::NotificationsListResult list) {
  notifications_ = std::move(list);
}

std::string KespApp::error_sentence(const bridge::CallError& e) const { return sentence(e); }

// Takes a finished sentence, for a caller without a CallError at hand, and leaves the redraw to
// it.
void KespApp::mark_service_failed(std::string said) {
  status_ = logic::StatusFailed{std::move(said)};
}

}  // namespace kesp::ui::app
