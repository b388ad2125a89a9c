// The state of one main window: the shell (navigation, the header's status, the status line, the
// one confirmation gate, the service state) and what it owns: the keyboard's route and the row
// menus' router (each in a file of its own here), the pages, whose states live in
// ui/pages/<page>, and the two editors they share (ui/editors). Lives on the UI thread; every
// service call starts from one of its operations or a page's and ends in a completion on the UI
// thread, which is dropped when the window (and this object) is gone. `changed` asks the window to
// draw again.
#pragma once

#include <QObject>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/blocked_records.hpp"
#include "core/api/guard_results.hpp"
#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/api/monitor_records.hpp"
#include "core/api/notification_results.hpp"
#include "core/api/rule_params.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/audit/audit_log.hpp"
#include "core/json/value.hpp"
#include "core/model/alert.hpp"
#include "core/model/enums.hpp"
#include "ui/app/keyboard_route.hpp"
#include "ui/app/navigation.hpp"
#include "ui/app/page_states.hpp"
#include "ui/app/row_key.hpp"
#include "ui/app/row_menu_router.hpp"
#include "ui/app/startup_hooks.hpp"
#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/controller/main_window_state.hpp"
#include "ui/editors/editors.hpp"
#include "ui/logic/confirm_gate.hpp"
#include "ui/logic/rule_form.hpp"
#include "ui/logic/status_text.hpp"
#include "ui/page_host/inputs.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/page_host/text_input.hpp"
#include "ui/row_menu/row_menu_state.hpp"
#include "ui/runtime/services.hpp"
#include "ui/service/service.hpp"
#include "ui/sorting/sort_table.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::app {

inline constexpr std::string_view kReason = pages::host::kReason;
using pages::host::TextInput;

class KespApp final : public pages::host::PageHost, public controller::MainWindowState {
  Q_OBJECT

 public:
  // The inputs, in the order they are made (ui/page_host/inputs.hpp).
  using Input = pages::host::Input;
  static constexpr std::size_t kInputCount = pages::host::kInputCount;
  static const std::array<std::string_view, kInputCount> kPlaceholders;

  using Focus = app::Focus;

  // The status loop asks again this long after an answer; a call of its that has waited as long
  // marks the service as not answering.
  static constexpr std::chrono::seconds kStatusInterval{3};

  // Builds the inputs, loads the per-user settings and starts the status and service-state
  // loops. Loads no page data: the first status does.
  KespApp(const runtime::Services& services, std::shared_ptr<bridge::Bridge> bridge,
          Page start_page, QObject* parent = nullptr);
  // The Controller's main window: the same, with the Controller's status read.
  explicit KespApp(const controller::MainWindowSetup& setup, QObject* parent = nullptr);
  ~KespApp() override;
  KespApp(const KespApp&) = delete;
  KespApp& operator=(const KespApp&) = delete;

  // The Controller's refresh on demand; without one the window asks for `status` itself.
  void use_controller_refresh(std::function<void()> refresh_status);

  // ---- navigation, selection, inputs ----
  void show_page(Page page) override;
  // A click on the navigation entry of `page`.
  void on_nav_click(Page page);
  void select_row(const RowKey& key) override;
  [[nodiscard]] TextInput& input(Input which) const override;
  [[nodiscard]] std::string input_text(const TextInput& input) const;
  void set_input_text(TextInput& input, std::string_view text);
  // A message of the status line; service texts in it are already made safe by the caller.
  void set_status_message(std::string text, bool is_error) override;
  // The status line's sentence of a failed call, as the window's own calls show theirs.
  void show_call_error(const bridge::CallError& e) override;

  // ---- page loading and the status ----
  void load_page_data();
  void load_notifications();
  void refresh_status() override;
  void set_status(const bridge::CallResult<core::api::StatusResult>& outcome) override;
  // The Controller's copy of a changed notifications list.
  void set_notifications_list(core::api::NotificationsListResult list) override;
  void refresh_service_info();
  void apply_sort(sorting::SortTable table);
  // Stores (or with none forgets, reloading the page) a table's sort, applies it, keeps the
  // selected row in view and saves the settings.
  void set_sort(sorting::SortTable table, std::optional<sorting::SortSpec> spec);
  // A click on the sortable header of `key`: its default direction first, then flips.
  void on_sort_click(sorting::SortTable table, std::string_view key);
  // An entry of the table's sort menu (logic::sort_menu order); the checked one does nothing.
  void choose_sort(sorting::SortTable table, std::size_t entry) override;
  // The direction button: flips a stored sort; nothing without one.
  void flip_sort(sorting::SortTable table) override;

  // ---- writes ----
  void perform_and_refresh(std::string_view method, core::json::Value params, std::string text);
  void perform_and_reload(std::string_view method, core::json::Value params, std::string text);
  void perform_decide(const core::api::DecideParams& params, std::string text);
  void perform_delete(std::string_view method, const core::api::DeleteParams& params,
                      std::string text);
  void perform_rule_create(const core::api::RuleCreateParams& params, std::string text);
  void perform_rule_update(const core::api::RuleUpdateParams& params, std::string text);
  void set_learning(bool enabled, std::optional<std::uint32_t> hours);
  void set_guard(bool enabled);
  void set_notifications(bool enabled);
  // The header's bell, `shown_on` what it showed. Turning notifications off drops every waiting
  // decision, so with decisions waiting the first click only arms kNotificationsOffKey.
  void toggle_notifications(bool shown_on);
  static constexpr std::string_view kNotificationsOffKey = "notifications:off";
  // The decisions that turning notifications off would drop: the open notifications of the last
  // status.
  [[nodiscard]] std::uint64_t waiting_decisions() const;
  void set_profile(core::model::Profile profile, std::optional<std::uint32_t> minutes);
  // The header's switch: Off only on a second choice within 4 s.
  void choose_profile(core::model::Profile profile);
  void release_profile();
  void save_notification_exceptions(const std::vector<std::string>& exceptions, std::string text);
  void stop_notifications_for(std::string_view program) override;
  void apply_request(const WindowRequest& request) override;

  // ---- blocked programs ----
  // Where Explorer and the clipboard calls go (tests record them); by default the shell's
  // Explorer and the application's clipboard.
  void use_path_actions(std::function<void(std::string_view)> show_in_explorer,
                        std::function<void(std::string_view)> copy_text);

  // ---- the header, the service repairs and the system page ----
  // kesp run elevated with fixed `args`: one run at a time (a second call does nothing); the
  // prompt message while it runs, then `done_text`, the cancel or the failure sentence; the
  // service state and the status are read again afterwards.
  void run_admin_command(std::vector<std::string> args, std::string label,
                         std::string done_text) override;
  // The repair for the service state of now.
  void fix_service();
  // A service hint's command: "Done: {label}." after success.
  void run_hint_command(std::string label, std::vector<std::string> args);
  // The popover's "Review": the rules page with "To review" on and owner All.
  void show_reviews();
  // kesp beside kesp-ui, looked up once.
  [[nodiscard]] const std::optional<std::string>& cli_path() override;
  // kesp found and no elevated run going on.
  [[nodiscard]] bool admin_available() { return cli_path().has_value() && !admin_run_; }
  [[nodiscard]] std::optional<std::string> server_version() const override;
  // The wall clock of texts ("back to Medium at 14:05").
  [[nodiscard]] core::time::Timestamp now() const override { return services_.clock->now(); }

  // ---- the keyboard, the row menus and the editors ----
  [[nodiscard]] KeyboardRoute& keyboard() const { return *keyboard_; }
  [[nodiscard]] RowMenuRouter& row_menus() const { return *row_menus_; }
  void on_row_right_click(const RowKey& key, row_menu::Point at) override;
  [[nodiscard]] const std::optional<ScrollRequest>& scroll_request() const override;
  // The one way an editor opens (ui/editors).
  void open_editor(EditorTarget target) { editors_->open_editor(std::move(target)); }
  [[nodiscard]] bool editor_open() const override { return editors_->editor_open(); }
  [[nodiscard]] const std::optional<OpenEditor>& editor() const { return editors_->editor(); }

  // ---- the shell's status and its confirmation gate ----
  // A StatusResult that says kesp is enabled.
  [[nodiscard]] bool kesp_enabled() const override;
  // Whether the click-twice gate holds `key`, armed less than 4 s ago.
  [[nodiscard]] bool confirm_pending(std::string_view key) const override;
  // "Dismiss" of the status message line.
  void dismiss_status_message();

  // ---- what the pages show ----
  [[nodiscard]] Page page() const override { return page_; }
  [[nodiscard]] const core::api::StatusResult* last_status() const override {
    return std::get_if<core::api::StatusResult>(&status_);
  }
  [[nodiscard]] const logic::HeaderStatus& status() const { return status_; }
  [[nodiscard]] const std::optional<pages::host::StatusAnswer>& last_answer() const override {
    return last_answer_;
  }
  [[nodiscard]] bool service_silent() const override {
    return status_overdue_ || std::holds_alternative<logic::StatusFailed>(status_);
  }
  [[nodiscard]] const std::optional<std::string>& status_message() const { return status_message_; }
  [[nodiscard]] bool status_message_is_error() const { return status_message_is_error_; }
  // A click-twice hint warns of what the second click does; it tells no outcome.
  [[nodiscard]] bool status_message_is_warning() const {
    return confirm_hint_ && status_message_ == confirm_hint_;
  }
  [[nodiscard]] const std::string& pipe_name() const override { return bridge_->pipe_name(); }

  [[nodiscard]] const std::optional<core::api::NotificationsListResult>& notifications()
      const override;
  [[nodiscard]] const std::vector<core::api::WildcardView>& wildcards() const override;

  [[nodiscard]] const std::optional<std::string>& admin_run() const override { return admin_run_; }
  [[nodiscard]] const std::optional<service::QueryAnswer>& service_info() const override;

  [[nodiscard]] const std::optional<RowKey>& selected_row() const override { return selected_row_; }
  // The rules page's selected rule.
  [[nodiscard]] const std::optional<std::string>& selected_rule() const;
  [[nodiscard]] const logic::ConfirmGate& confirm() const { return confirm_; }
  [[nodiscard]] ui_settings::UiSettings& ui_settings() { return ui_settings_; }
  [[nodiscard]] const ui_settings::UiSettings& ui_settings() const override { return ui_settings_; }

  // ---- the pages' own states and the shared editors ----
  [[nodiscard]] editors::Editors& editors() const { return *editors_; }
  [[nodiscard]] pages::rules::RulesState& rules_page() const { return *rules_page_; }
  [[nodiscard]] pages::blocked::BlockedState& blocked_page() const { return *blocked_page_; }
  [[nodiscard]] pages::wildcards::WildcardsState& wildcards_page() const {
    return *wildcards_page_;
  }
  [[nodiscard]] pages::overview::OverviewState& overview_page() const { return *overview_page_; }
  [[nodiscard]] pages::lists::ListsState& lists_page() const { return *lists_page_; }
  [[nodiscard]] pages::alerts::AlertsState& alerts_page() const { return *alerts_page_; }
  [[nodiscard]] pages::change_log::ChangeLogState& change_log_page() const {
    return *change_log_page_;
  }
  [[nodiscard]] pages::network::NetworkState& network_page() const { return *network_page_; }
  [[nodiscard]] pages::settings::SettingsState& settings_page() const { return *settings_page_; }
  [[nodiscard]] pages::system::SystemState& system_page() const { return *system_page_; }

  // ---- what the pages reach of the window ----
  [[nodiscard]] bridge::Bridge& service_bridge() const override { return *bridge_; }
  [[nodiscard]] std::shared_ptr<bridge::Bridge> shared_bridge() const override { return bridge_; }
  [[nodiscard]] std::weak_ptr<const void> receiver() const override { return life_; }
  bool confirm_or_arm(std::string_view key) override;
  void show_error(const bridge::CallError& e) override;
  void note_call_failure(const bridge::CallError& e) override;
  void clear_confirmation() override { confirm_.clear(); }
  void put_status_message(std::string text, bool is_error) override;
  void clear_status_message() override { status_message_.reset(); }
  void copy_to_clipboard(std::string_view text) override;
  void show_file_location(std::string_view path) override;
  [[nodiscard]] bool typing_in(Input which) const override;
  void focus_input(Input which) override;
  [[nodiscard]] std::string_view focused_control() const override;
  void focus_control(std::string_view id) override;
  void focus_main_view() override;
  void set_ui_settings(ui_settings::UiSettings settings) override;
  [[nodiscard]] std::ostream& diagnostics() const override;
  [[nodiscard]] const runtime::Services& services() const override { return services_; }
  void hold_notifications(core::api::NotificationsListResult list) override;
  void reload_page() override { load_page_data(); }
  [[nodiscard]] std::string error_sentence(const bridge::CallError& e) const override;
  void mark_service_failed(std::string said) override;
  using AfterWrite = pages::host::AfterWrite;
  [[nodiscard]] bridge::Completion<core::json::Value> write_completion(std::string text,
                                                                       AfterWrite after) override;

 private:
  // A request's completion: the shared step (an unreachable service turns the status to
  // Failed), then `apply`, then a redraw; dropped when this object is gone.
  template <class T, class F>
  bridge::Completion<T> spawn_request(F apply);
  // The plain writes' apply step, which follows the message.
  void apply_write(const bridge::CallResult<core::json::Value>& result, const std::string& text,
                   AfterWrite after);

  [[nodiscard]] std::string sentence(const bridge::CallError& e) const;
  // A redraw once the armed confirmation has run out, `wait` from now at the earliest.
  void fall_back_after(logic::ConfirmGate::Clock::duration wait);

  void status_loop();
  void service_state_loop();
  // Runs `job` off the UI thread and hands its result to `apply` here, while this object lives.
  template <class R, class Job, class Apply>
  void run_job(Job job, Apply apply);

  runtime::Services services_;
  std::shared_ptr<bridge::Bridge> bridge_;
  runtime::Life life_;
  std::unique_ptr<editors::Editors> editors_;
  std::unique_ptr<KeyboardRoute> keyboard_;
  std::unique_ptr<RowMenuRouter> row_menus_;
  std::unique_ptr<StartupHooks> hooks_;
  std::unique_ptr<pages::overview::OverviewState> overview_page_;
  std::unique_ptr<pages::rules::RulesState> rules_page_;
  std::unique_ptr<pages::blocked::BlockedState> blocked_page_;
  std::unique_ptr<pages::wildcards::WildcardsState> wildcards_page_;
  std::unique_ptr<pages::lists::ListsState> lists_page_;
  std::unique_ptr<pages::alerts::AlertsState> alerts_page_;
  std::unique_ptr<pages::change_log::ChangeLogState> change_log_page_;
  std::unique_ptr<pages::network::NetworkState> network_page_;
  std::unique_ptr<pages::settings::SettingsState> settings_page_;
  std::unique_ptr<pages::system::SystemState> system_page_;
  std::function<void()> controller_refresh_;

  Page page_;
  logic::HeaderStatus status_ = logic::Connecting{};
  std::optional<pages::host::StatusAnswer> last_answer_;
  // The status loop's calls are numbered; the newest one has waited a status interval unanswered.
  std::uint64_t status_calls_ = 0;
  bool status_call_open_ = false;
  bool status_overdue_ = false;
  std::optional<std::string> status_message_;
  bool status_message_is_error_ = false;

  std::optional<core::api::NotificationsListResult> notifications_;

  std::optional<std::string> admin_run_;
  std::optional<std::optional<std::string>> cli_path_;
  // Service queries are numbered: only the answer of the newest one started is kept.
  std::uint64_t service_queries_started_ = 0;
  std::optional<service::QueryAnswer> service_info_;

  std::array<TextInput*, kInputCount> inputs_{};
  std::optional<RowKey> selected_row_;
  logic::ConfirmGate confirm_;
  // The click-twice hint in the status line (the message put in the step that armed the gate),
  // which goes when its gate falls back.
  std::optional<std::string> confirm_hint_;
  bool arming_step_ = false;
  ui_settings::UiSettings ui_settings_;

  std::function<void(std::string_view)> show_in_explorer_;
  std::function<void(std::string_view)> copy_text_;
};

}  // namespace kesp::ui::app
