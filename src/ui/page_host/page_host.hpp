// What a page's state reaches of the window it sits in: the service and its state, the status
// line, the one click-twice confirmation, the selection, the clock, the user's settings, the
// elevated runs and the redraw. The window's shell (app::KespApp) is the one that implements it;
// a page never sees another page.
#pragma once

#include <QObject>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api/notification_results.hpp"
#include "core/api/rule_results.hpp"
#include "core/api/status_records.hpp"
#include "core/json/value.hpp"
#include "core/time/timestamp.hpp"
#include "ui/args/page.hpp"
#include "ui/bridge/bridge.hpp"
#include "ui/bridge/write_reason.hpp"
#include "ui/page_host/inputs.hpp"
#include "ui/page_host/scroll_request.hpp"
#include "ui/page_host/text_input.hpp"
#include "ui/row_menu/row_key.hpp"
#include "ui/row_menu/row_menu_state.hpp"
#include "ui/service/service.hpp"
#include "ui/sorting/sort_table.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::runtime {
struct Services;
}

namespace kesp::ui::pages::host {

// The reason every write of the window sends.
inline constexpr std::string_view kReason = bridge::kWriteReason;

// What a write does after its message: the status read again, or the current page's data.
enum class AfterWrite : std::uint8_t { Refresh, Reload };

// An answer to `status` and when it came.
struct StatusAnswer {
  core::api::StatusResult status;
  core::time::Timestamp at;
};

class PageHost : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~PageHost() override;
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  [[nodiscard]] virtual bridge::Bridge& service_bridge() const = 0;
  // The same, held by a read that runs on after the window is gone.
  [[nodiscard]] virtual std::shared_ptr<bridge::Bridge> shared_bridge() const = 0;
  // The receiver mark completions hold: gone with the window.
  [[nodiscard]] virtual std::weak_ptr<const void> receiver() const = 0;
  [[nodiscard]] virtual Page page() const = 0;
  // Navigation: the page shown, its data loaded.
  virtual void show_page(Page page) = 0;
  // The last status the service sent; null while connecting or after a failure.
  [[nodiscard]] virtual const core::api::StatusResult* last_status() const = 0;
  // The service's last answer to `status`, kept after a failure: what a page shows of it while
  // the service does not answer is of that time. None before the first answer.
  [[nodiscard]] virtual const std::optional<StatusAnswer>& last_answer() const = 0;
  // The service does not answer: the last status call failed, or it has waited one status
  // interval so far.
  [[nodiscard]] virtual bool service_silent() const = 0;
  // The wall clock of texts ("3 min ago").
  [[nodiscard]] virtual core::time::Timestamp now() const = 0;
  // The window's runners, clock and the system's hooks.
  [[nodiscard]] virtual const runtime::Services& services() const = 0;
  // The service's state as last queried, and what the pipe and the service say of themselves.
  [[nodiscard]] virtual const std::optional<service::QueryAnswer>& service_info() const = 0;
  [[nodiscard]] virtual std::optional<std::string> server_version() const = 0;
  [[nodiscard]] virtual const std::string& pipe_name() const = 0;
  // kesp run elevated with fixed `args`: one run at a time (a second call does nothing); the
  // label of the one running, and kesp beside kesp-ui, looked up once.
  virtual void run_admin_command(std::vector<std::string> args, std::string label,
                                 std::string done_text) = 0;
  [[nodiscard]] virtual const std::optional<std::string>& admin_run() const = 0;
  [[nodiscard]] virtual const std::optional<std::string>& cli_path() = 0;
  // The last status says kesp is enabled.
  [[nodiscard]] virtual bool kesp_enabled() const = 0;
  [[nodiscard]] virtual const std::optional<row_menu::RowKey>& selected_row() const = 0;
  virtual void select_row(const row_menu::RowKey& key) = 0;
  // A right click on a row: selects it and opens its menu with the top-left corner at `at`.
  virtual void on_row_right_click(const row_menu::RowKey& key, row_menu::Point at) = 0;
  [[nodiscard]] virtual const std::optional<ScrollRequest>& scroll_request() const = 0;
  [[nodiscard]] virtual const ui_settings::UiSettings& ui_settings() const = 0;
  // The settings in effect from now on (the caller writes the file).
  virtual void set_ui_settings(ui_settings::UiSettings settings) = 0;
  // Where the settings file's complaints go.
  [[nodiscard]] virtual std::ostream& diagnostics() const = 0;
  // The service's notifications list the window holds (the blocked page's and the exceptions).
  [[nodiscard]] virtual const std::optional<core::api::NotificationsListResult>& notifications()
      const = 0;
  // A newer copy of that list; no redraw.
  virtual void hold_notifications(core::api::NotificationsListResult list) = 0;
  // `program` (a path or a folder pattern) added to the notification exceptions.
  virtual void stop_notifications_for(std::string_view program) = 0;
  // Explorer on a file, and a text on the clipboard (tests record both).
  virtual void show_file_location(std::string_view path) = 0;
  virtual void copy_to_clipboard(std::string_view text) = 0;
  // A table's sort menu entry (logic::sort_menu order) and its direction button; the settings
  // are saved.
  virtual void choose_sort(sorting::SortTable table, std::size_t entry) = 0;
  virtual void flip_sort(sorting::SortTable table) = 0;
  // The wildcards list the window holds (the wildcards page's; the rules page names the wildcard
  // that keeps a rule from it).
  [[nodiscard]] virtual const std::vector<core::api::WildcardView>& wildcards() const = 0;
  // The status asked for again.
  virtual void refresh_status() = 0;
  // Arms the gate for `key` (false) or confirms it (true); an armed label falls back by itself.
  virtual bool confirm_or_arm(std::string_view key) = 0;
  // Whether the gate holds `key`, armed less than 4 s ago.
  [[nodiscard]] virtual bool confirm_pending(std::string_view key) const = 0;
  // Drops an armed confirmation.
  virtual void clear_confirmation() = 0;
  // A message of the status line (and a redraw); service texts in it are already made safe.
  virtual void set_status_message(std::string text, bool is_error) = 0;
  // The same without a redraw, for a completion that draws afterwards.
  virtual void put_status_message(std::string text, bool is_error) = 0;
  // The status line emptied, without a redraw.
  virtual void clear_status_message() = 0;
  // The window's text input `which`, and whether the user is typing in it now.
  [[nodiscard]] virtual TextInput& input(Input which) const = 0;
  [[nodiscard]] virtual bool typing_in(Input which) const = 0;
  // The keyboard focus asked for in that input, or given back to the tables.
  virtual void focus_input(Input which) = 0;
  virtual void focus_main_view() = 0;
  // An editor's other controls (its choices, check boxes and buttons) by element id: the one that
  // holds the keyboard focus (empty for none), and the focus asked for in one.
  [[nodiscard]] virtual std::string_view focused_control() const = 0;
  virtual void focus_control(std::string_view id) = 0;
  // The current page's data asked for again.
  virtual void reload_page() = 0;
  // The status line's sentence of a failed call.
  [[nodiscard]] virtual std::string error_sentence(const bridge::CallError& e) const = 0;
  // The header's status turned to Failed with that sentence (a service that is not reachable).
  virtual void mark_service_failed(std::string sentence) = 0;
  // A failed call's sentence in the status line; a service that is not reachable only turns the
  // status to Failed (the header's banner says so). No redraw: the completion draws.
  virtual void show_error(const bridge::CallError& e) = 0;
  // The shared first step of every completion: an unreachable service turns the status to Failed.
  virtual void note_call_failure(const bridge::CallError& e) = 0;
  // A plain write's completion: its message or its error, then `after`.
  [[nodiscard]] virtual bridge::Completion<core::json::Value> write_completion(
      std::string text, AfterWrite after) = 0;

 signals:
  // Draw again.
  void changed();
};

// A request's completion for a page: the shared step, then `apply`, then a redraw; dropped when
// the window is gone.
template <class T, class F>
[[nodiscard]] bridge::Completion<T> request_completion(PageHost& host, F apply) {
  return {host.receiver(),
          [&host, apply = std::move(apply)](bridge::CallResult<T>&& result) mutable {
            if (!result) host.note_call_failure(result.error());
            apply(result);
            emit host.changed();
          }};
}

}  // namespace kesp::ui::pages::host
