/*
 * Connects the tray icon, the main window and the notification popup to the service behind the
 * bridge. A repeating tick takes in requests and tray commands, while two polls bring the status
 * and the notifications; their replies update the tray and last_notifications_, from which
 * sync_popup works out what the popup shows. User actions go out as calls that carry one common
 * reason, and their replies lead to a fresh read of the service. Nothing here locks, so calls,
 * steps and replies must all arrive on one thread.
 */
#include "ui/controller/controller.hpp"

#include <iostream>
#include <string_view>
#include <utility>

#include "ui/bridge/write_reason.hpp"
#include "ui/logic/program_standing.hpp"
#include "ui/logic/status_text.hpp"

namespace kesp::ui::controller {

namespace api = core::api;
namespace json = core::json;
using bridge::CallResult;
using window_request::WindowRequest;

namespace {

// Points to the controller constructed last. The destructor clears it only if it still points to
// the one being destroyed, so a newer controller stays reachable.
Controller* g_controller = nullptr;

constexpr std::string_view kReason = bridge::kWriteReason;

}  // namespace

template <class T, class F>
bridge::Completion<T> Controller::completion(F apply) {
  // Ties the callback to life_, since the callbacks capture `this`. The result reaches `apply` as
  // an lvalue, which is why the callbacks take it by plain reference.
  return {life_, [apply = std::move(apply)](CallResult<T>&& r) mutable { apply(r); }};
}

Controller::Controller(Setup setup, QObject* parent)
    : QObject(parent),
      services_(std::move(setup.services)),
      life_(runtime::make_life()),
      instance_requests_(std::move(setup.instance_requests)),
      bridge_(std::move(setup.bridge)),
      start_page_(setup.start_page),
      host_(setup.host) {
  // A missing tray is reported but does not stop the program; from then on its life depends on the
  // main window.
  if (setup.tray) {
    tray_ = std::move(*setup.tray);
  } else {
    (services_.diagnostics ? *services_.diagnostics : std::cerr)
        << "kesp-ui: no tray icon: " << setup.tray.error() << '\n';
  }
  // Closing is told while the window closes; what follows runs afterwards, as a step of its own.
  host_->observe_closed(
      [dispatcher = services_.dispatcher, life = runtime::WeakLife(life_), this](WindowId id) {
        dispatcher->post(runtime::while_alive(life, [this, id] { on_window_closed(id); }));
      });
  g_controller = this;

  services_.dispatcher->post(runtime::while_alive(life_, [this] { tick_loop(); }));
  poll_notifications();
  poll_status();
  // Without a tray nothing else could ever open the window.
  if (!(setup.background && tray_)) open_main_window(std::nullopt);
}

Controller::~Controller() {
  // Ends the life that posted steps and completions are tied to before any member is destroyed.
  life_.reset();
  if (g_controller == this) g_controller = nullptr;
}

Controller* Controller::global() { return g_controller; }

std::string Controller::sentence(const bridge::CallError& e) const {
  return logic::error_text(e, bridge_->pipe_name());
}

MainWindowState* Controller::main_state() const {
  // Null without a main window, and also when the host no longer has a state for the stored id, so
  // callers must check it each time.
  return main_window_ ? host_->main_state(*main_window_) : nullptr;
}

bool Controller::main_editor_open() const {
  const MainWindowState* app = main_state();
  return app != nullptr && app->editor_open();
}

// ---- polling ----------------------------------------------------------------------------------

void Controller::tick_loop() {
  // The next tick is scheduled after this one has finished, so ticks do not overlap and kTick is
  // the pause between them.
  tick();
  services_.scheduler->after(kTick, runtime::while_alive(life_, [this] { tick_loop(); }));
}

void Controller::poll_status() {
  // The next poll is scheduled by the reply, good or failed, so a slow service does not pile up
  // calls from this loop. The loop goes on only if every call gets its completion.
  bridge_->call_status(completion<api::StatusResult>([this](CallResult<api::StatusResult>& r) {
    on_status(r);
    services_.scheduler->after(kStatusInterval,
                               runtime::while_alive(life_, [this] { poll_status(); }));
  }));
}

void Controller::poll_notifications() {
  using List = api::NotificationsListResult;
  bridge_->call_notifications_list(completion<List>([this](CallResult<List>& r) {
    on_notifications(r);
    services_.scheduler->after(kNotificationsInterval,
                               runtime::while_alive(life_, [this] { poll_notifications(); }));
  }));
}

void Controller::tick() {
  if (instance_requests_) {
    // Only the last request of a tick counts.
    std::optional<std::optional<Page>> last;
    while (auto message = instance_requests_->try_take()) last = *message;
    if (last) {
      open_main_window(*last ? std::optional<WindowRequest>(window_request::ShowPage{**last})
                             : std::nullopt);
    }
  }
  if (tray_) {
    for (const TrayCommand& command : tray_->take_commands()) run(command);
  }
  // The editor opened from the popup closed (or its window did): the popup comes back.
  if (popup_editing_ && !main_editor_open()) {
    // Cleared before sync_popup, which shows nothing while this flag is set.
    popup_editing_ = false;
    sync_popup();
  }
}

void Controller::run(const TrayCommand& command) {
  using Kind = TrayCommand::Kind;
  switch (command.kind) {
    case Kind::Open:
      open_main_window(std::nullopt);
      break;
    case Kind::SetProfile:
      set_profile(command.profile, std::nullopt);
      break;
    case Kind::SetProfileFor:
      set_profile(command.profile, command.minutes);
      break;
    case Kind::Release:
      release_profile();
      break;
    case Kind::SetNotifications:
      set_notifications(command.flag);
      break;
    case Kind::SetLearning: {
      json::Value params = json::Value::object();
      params["enabled"] = command.flag;
      params["reason"] = kReason;
      send_value("settings.set_learning", std::move(params));
      break;
    }
    case Kind::Quit:
      // The icon goes with the windows, at the click, not when the program has wound down.
      tray_.reset();
      host_->quit();
      break;
  }
}

// Takes the replies of both the poll and refresh_status. A failed call drops the stored status, so
// no old one passes for current.
void Controller::on_status(const CallResult<api::StatusResult>& reply) {
  if (reply) {
    last_status_ = *reply;
  } else {
    last_status_.reset();
  }
  if (!tray_) return;
  TrayState state;
  if (reply) {
    state.tooltip = logic::tray_tooltip(*reply, services_.clock->now(), bridge_->pipe_name());
    state.open_notifications = reply->open_notifications;
    state.reachable = true;
    state.enabled = reply->enabled;
    state.notifications_enabled = reply->notifications_enabled;
    state.learning = reply->learning;
    state.profile = reply->profile;
  } else if (reply.error().unavailable) {
    state.tooltip = logic::tray_tooltip(std::nullopt, services_.clock->now(), bridge_->pipe_name());
  } else {
    // The service answered with something unreadable: it is there, its state is not known.
    state.tooltip = logic::tray_tooltip(reply.error());
    state.reachable = true;
  }
  tray_->update(state);
}

void Controller::on_notifications(const CallResult<api::NotificationsListResult>& reply) {
  if (!reply) {
    // Only the first failure after a good list acts: with the list gone, sync_popup closes the
    // popup. Further failures change nothing.
    if (last_notifications_) {
      last_notifications_.reset();
      sync_popup();
    }
    return;
  }
  // An unchanged list ends here, so the windows are not updated on every poll.
  if (last_notifications_ && *last_notifications_ == *reply) return;
  if (auto* app = main_state()) app->set_notifications_list(*reply);
  // Runs before sync_popup, so that the popup is filtered with hidden ids that match the new list.
  forget_missing_hidden(reply->items);
  last_notifications_ = *reply;
  sync_popup();
}

// Keeps hidden_ids_ from collecting ids the service no longer lists: with A and B hidden and B and
// C listed, only B stays hidden.
void Controller::forget_missing_hidden(const std::vector<api::Notification>& items) {
  std::unordered_set<core::uuid::Uuid> listed;
  listed.reserve(items.size());
  for (const auto& n : items) listed.insert(n.id);
  std::erase_if(hidden_ids_, [&](const core::uuid::Uuid& id) { return !listed.contains(id); });
}

void Controller::on_window_closed(WindowId id) {
  // An empty optional equals no id, so a late notice about a window already forgotten or replaced
  // changes nothing.
  if (main_window_ == id) {
    main_window_.reset();
    if (!tray_) host_->quit();
  }
  if (popup_window_ == id) popup_window_.reset();
}

// ---- actions ----------------------------------------------------------------------------------

void Controller::finish_write(const CallResult<json::Value>& result) {
  // A failure needs a place to be shown, so the main window is opened for it. Opening can fail
  // too, hence the check of main_state. The status is read again in both cases, so the tray
  // follows what the service reports rather than what was asked for.
  if (!result) {
    open_main_window(std::nullopt);
    if (auto* app = main_state()) app->show_call_error(result.error());
  }
  refresh_status();
}

void Controller::set_profile(core::model::Profile profile, std::optional<std::uint32_t> minutes) {
  api::ProfileSetParams params;
  params.profile = profile;
  params.minutes = minutes;
  params.reason = std::string(kReason);
  bridge_->call_profile_set(
      params, completion<json::Value>([this](CallResult<json::Value>& r) { finish_write(r); }));
}

void Controller::release_profile() {
  json::Value params = json::Value::object();
  params["reason"] = kReason;
  send_value("profile.release", std::move(params));
}

void Controller::set_notifications(bool enabled) {
  api::SetFlagParams params;
  params.enabled = enabled;
  params.reason = std::string(kReason);
  bridge_->call_set_notifications(
      params, completion<json::Value>([this](CallResult<json::Value>& r) { finish_write(r); }));
}

// For calls whose parameters are built as JSON here; their replies end in finish_write like those
// of the typed writes.
void Controller::send_value(std::string_view method, json::Value params) {
  bridge_->call_value(
      method, std::move(params),
      completion<json::Value>([this](CallResult<json::Value>& r) { finish_write(r); }));
}

// A single read that schedules nothing, so it does not start a second polling loop. Unlike the
// poll, it also hands a good status to the main window.
void Controller::refresh_status() {
  bridge_->call_status(completion<api::StatusResult>([this](CallResult<api::StatusResult>& r) {
    if (r) {
      if (auto* app = main_state()) app->set_status(*r);
    }
    on_status(r);
  }));
}

// Reads the list once and leaves the timing of the poll as it is.
void Controller::refresh_notifications() {
  using List = api::NotificationsListResult;
  bridge_->call_notifications_list(
      completion<List>([this](CallResult<List>& r) { on_notifications(r); }));
}

void Controller::decide_notification(const api::Notification& n, core::model::Decision decision,
                                     core::model::RuleDuration duration) {
  // Other decisions need no look at the rules. Their empty plan has nothing to remove, so a
  // successful answer leads straight to decision_done.
  if (decision != core::model::Decision::Allow) return send_decision(n, decision, duration, {});
  // An enabled block rule of the program would win over the allow rule the decision makes: the
  // rules are read first, and such a rule is replaced only on a second Allow.
  bridge_->call_rules_list(
      logic::program_rules_params(n.program, n.direction),
      completion<api::RulesListResult>([this, n, duration](CallResult<api::RulesListResult>& r) {
        // Ends the attempt before any decision is sent. The popup is looked up when the reply is
        // there, because it may have closed during the call.
        const auto refuse = [&](const std::string& text) {
          if (PopupPort* popup = popup_window_ ? host_->popup(*popup_window_) : nullptr)
            popup->decision_failed(n.id, text);
        };
        if (!r) return refuse(sentence(r.error()));
        logic::AllowPlan plan = logic::allow_plan(n.program, n.direction, r->items);
        using Kind = logic::AllowPlan::Kind;
        if (plan.kind == Kind::Nothing) return refuse(plan.refusal);
        // Only one notification is armed at a time: Allow on A arms A, Allow on B then arms B, and
        // A needs two clicks again. The second click reads the rules anew, so the plan it carries
        // out is a current one.
        if (plan.kind == Kind::Replace && replace_armed_ != n.id) {
          replace_armed_ = n.id;
          return refuse(plan.refusal + " Allow again to replace it.");
        }
        replace_armed_.reset();
        // A permanent allow over a timed one leaves only the permanent one.
        const bool replaces =
            plan.kind == Kind::Replace || (plan.kind == Kind::Lift && plan.create &&
                                           duration == core::model::RuleDuration::Permanent);
        // With a Lift plan that creates a rule, a permanent Allow keeps the removals, while a
        // timed one drops them and leaves the existing rules in place.
        if (!replaces) plan.remove.clear();
        send_decision(n, core::model::Decision::Allow, duration, std::move(plan));
      }));
}

// Sends the decision first and starts the removals in `then` only after it succeeded, so a failed
// decision deletes no rule.
void Controller::send_decision(const api::Notification& n, core::model::Decision decision,
                               core::model::RuleDuration duration, logic::AllowPlan then) {
  api::DecideParams params;
  params.id = n.id;
  params.decision = decision;
  params.duration = duration;
  params.reason = std::string(kReason);
  bridge_->call_decide_popup(
      params, completion<api::DecideResult>([this, id = n.id, then = std::move(then)](
                                                CallResult<api::DecideResult>& r) mutable {
        PopupPort* popup = popup_window_ ? host_->popup(*popup_window_) : nullptr;
        if (!r) {
          if (popup) popup->decision_failed(id, sentence(r.error()));
          return;
        }
        remove_after_decision(id, std::move(then), 0);
      }));
}

// Deletes the planned rules one after another, each good reply starting the next. With two rules,
// `at` 0 and 1 each send a delete, and `at` 2 reaches the end and reports the decision as done. A
// failed delete stops the chain: the decision and the earlier deletions stand, and the popup is
// told what failed.
void Controller::remove_after_decision(const core::uuid::Uuid& id, logic::AllowPlan plan,
                                       std::size_t at) {
  if (at < plan.remove.size()) {
    api::DeleteParams params;
    params.id = plan.remove[at];
    params.reason = std::string(kReason);
    bridge_->call_delete(
        "rules.delete", params,
        completion<json::Value>(
            [this, id, plan = std::move(plan), at](CallResult<json::Value>& r) mutable {
              if (r) return remove_after_decision(id, std::move(plan), at + 1);
              if (PopupPort* popup = popup_window_ ? host_->popup(*popup_window_) : nullptr)
                popup->decision_failed(id, plan.remove_failed + " " + sentence(r.error()));
              refresh_notifications();
            }));
    return;
  }
  // The list that follows may still hold it (an ignore the service kept): the mark of this
  // decision goes with its answer, not with that list.
  if (PopupPort* popup = popup_window_ ? host_->popup(*popup_window_) : nullptr)
    popup->decision_done(id);
  refresh_notifications();
}

// ---- the windows ------------------------------------------------------------------------------

MainWindowSetup Controller::main_window_setup() {
  return {services_, bridge_, start_page_,
          runtime::while_alive(life_, [this] { refresh_status(); })};
}

// Brings the existing window to the front or opens a new one, then applies the request to it. An
// id whose state the host no longer has is forgotten first, so a new window takes its place.
void Controller::open_main_window(std::optional<WindowRequest> request) {
  if (main_window_) {
    if (host_->main_state(*main_window_) != nullptr) {
      if (!host_->activate(*main_window_)) return;  // gone meanwhile: the request goes too
      if (auto* app = host_->main_state(*main_window_); app && request) {
        app->apply_request(*request);
      }
      return;
    }
    main_window_.reset();
  }
  const std::string title = "kesp (" + bridge_->pipe_name() + ")";
  auto opened = host_->open_main_window(title, main_window_setup());
  if (!opened) {
    (services_.diagnostics ? *services_.diagnostics : std::cerr)
        << "kesp-ui: cannot open the main window: " << opened.error() << '\n';
    // With neither a tray nor a window the user could not reach the program, so it ends.
    if (!tray_) host_->quit();
    return;
  }
  if (auto* app = host_->main_state(*opened)) {
    // The list first: a request may show a page that reads it.
    if (last_notifications_) app->set_notifications_list(*last_notifications_);
    if (request) app->apply_request(*request);
  }
  // Stored last, so main_state still gives null while the list and the request are being applied
  // above.
  main_window_ = *opened;
}

// Brings the popup in line with the current list, and can be called after any change to the list,
// the hidden ids or popup_editing_. With A, B and C listed and B hidden, it shows A and C; with
// nothing left to show, it closes the window.
void Controller::sync_popup() {
  std::vector<api::Notification> visible;
  if (last_notifications_ && last_notifications_->enabled && !popup_editing_) {
    for (const auto& n : last_notifications_->items) {
      if (!hidden_ids_.contains(n.id)) visible.push_back(n);
    }
  }
  if (visible.empty()) {
    if (popup_window_) {
      const WindowId id = *popup_window_;
      // Forgotten before the close, so on_window_closed finds no match for this id when the notice
      // arrives.
      popup_window_.reset();
      host_->close_window(id);
    }
    return;
  }
  if (popup_window_) {
    if (PopupPort* popup = host_->popup(*popup_window_)) {
      popup->set_notifications(visible);
      return;
    }
    popup_window_.reset();  // closed by the user; its close is told later
  }
  auto opened = host_->open_popup(visible);
  if (!opened) {
    // An empty reason: no display to show it on, which is not worth a line.
    if (!opened.error().empty()) {
      (services_.diagnostics ? *services_.diagnostics : std::cerr)
          << "kesp-ui: cannot open the notification window: " << opened.error() << '\n';
    }
    return;
  }
  popup_window_ = *opened;
}

void Controller::hide_from_popup(const std::vector<core::uuid::Uuid>& ids) {
  // Hides the notifications in the popup only; no decision is sent, and the main window still gets
  // the full list.
  hidden_ids_.insert(ids.begin(), ids.end());
  sync_popup();
}

void Controller::decide_from_popup(const api::Notification& n, core::model::Decision decision,
                                   core::model::RuleDuration duration) {
  decide_notification(n, decision, duration);
}

void Controller::edit_from_popup(const window_request::EditorTarget& target,
                                 const core::uuid::Uuid& id) {
  hidden_ids_.insert(id);
  open_main_window(WindowRequest(window_request::OpenEditorOn{target}));
  // Set from the real state of the editor, because the window or the editor may not have opened.
  // If it did open, the whole popup stays away until tick sees it closed; if not, the other
  // notifications stay visible and only this one is hidden.
  popup_editing_ = main_editor_open();
  sync_popup();
}

}  // namespace kesp::ui::controller
