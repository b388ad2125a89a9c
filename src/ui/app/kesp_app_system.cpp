// The elevated runs of kesp, the service repair, the header popover's way to the reviews, and the
// system's Explorer and clipboard.
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>
#include <utility>

#include "core/api/version.hpp"
#include "core/text/format.hpp"
#include "ui/admin/admin.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/elements/elements.hpp"
#include "ui/logic/header_rows.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/logic/service_hints.hpp"
#include "ui/pages/rules/rules_state.hpp"

namespace kesp::ui::app {

using core::text::format;
using logic::AdminOutcome;

// The lookup runs once, on first use. cli_path_ is an optional within an optional, so "looked for
// and not found" is remembered as well and locate_cli is not asked a second time.
const std::optional<std::string>& KespApp::cli_path() {
  if (!cli_path_) {
    cli_path_ = services_.locate_cli ? services_.locate_cli() : std::optional<std::string>();
  }
  return *cli_path_;
}

// The checks come first and each refusal leaves admin_run_ unset. After them the command goes to
// the background runner, and its outcome comes back through the dispatcher.
void KespApp::run_admin_command(std::vector<std::string> args, std::string label,
                                std::string done_text) {
  // One run at a time: admin_run_ stays set until the posted completion resets it, and a call in
  // between is dropped without touching the message.
  if (admin_run_) return;
  const std::optional<std::string>& program = cli_path();
  if (!program || !services_.run_admin) {
    set_status_message(
        format("kesp.exe was not found next to kesp-ui.exe. In an elevated shell: {}",
               logic::command_text(args)),
        true);
    return;
  }
  // The only text of an elevated run that does not come from this program's own fixed lists.
  const std::string& pipe = pipe_name();
  // The default name skips the check; any other must pass it, so "dev-1" goes on and "x --yes
  // reset", which would read as further arguments, stops here.
  if (pipe != core::api::kDefaultPipeName && !logic::safe_pipe_name(pipe)) {
    set_status_message(format("{} failed: the pipe name {} cannot be handed to an elevated run.",
                              label, logic::safe_text(pipe)),
                       true);
    return;
  }
  std::vector<std::string> full = admin::command_args(pipe, args);
  // Set before the job is queued, so that a second click is already refused. The label is copied
  // because the job takes the original.
  admin_run_ = label;
  set_status_message(format("{}: confirm the Windows prompt (administrator rights)\u2026", label),
                     false);
  // The job owns copies of all it needs, as it may still run when the window is gone; `this` is
  // carried along only for the completion.
  services_.background->run([run = services_.run_admin, path = *program, full = std::move(full),
                             post = services_.dispatcher->poster(), life = runtime::WeakLife(life_),
                             label = std::move(label), done_text = std::move(done_text),
                             this]() mutable {
    AdminOutcome outcome = run(path, full);
    post([life, this, outcome = std::move(outcome), label = std::move(label),
          done_text = std::move(done_text)]() mutable {
      // Must stay ahead of every member access: a completion that arrives after the window's end
      // has no object to work on.
      if (!life.lock()) return;
      admin_run_.reset();
      switch (outcome.kind) {
        case AdminOutcome::Kind::Success:
          set_status_message(std::move(done_text), false);
          break;
        case AdminOutcome::Kind::Cancelled:
          set_status_message(format("{}: cancelled, nothing changed.", label), false);
          break;
        case AdminOutcome::Kind::Failed:
          set_status_message(format("{} failed: {}", label, logic::safe_text(outcome.message)),
                             true);
          break;
      }
      // Read again after a cancelled or failed run too, so the window shows the state as it is and
      // not as the command meant it.
      refresh_service_info();
      refresh_status();
      if (page_ != Page::System) load_page_data();
      emit changed();
    });
  });
}

// Works from the service state held at the click: a stopped service with manual start gives
// "service start", a disabled one "service enable". The done text is made before the arguments are
// moved away.
void KespApp::fix_service() {
  logic::ServiceFix fix = logic::service_fix(service_info_);
  std::string done = logic::admin_done_text(fix.args);
  run_admin_command(std::move(fix.args), std::move(fix.label), std::move(done));
}

void KespApp::run_hint_command(std::string label, std::vector<std::string> args) {
  // Made before the label is moved: "kesp enable" gives "Done: kesp enable."
  std::string done = format("Done: {}.", label);
  run_admin_command(std::move(args), std::move(label), std::move(done));
}

void KespApp::show_reviews() {
  // Starting from the current filter keeps its other fields, such as the query text. The owner
  // goes back to All, or reviews of other owners would stay hidden.
  logic::RuleFilter filter = rules_page_->rule_filter();
  filter.review_only = true;
  filter.owner = logic::RuleFilter::Owner::All;
  rules_page_->replace_filter(std::move(filter));
  show_page(Page::Rules);
  rules_page_->rebuild_rows();
  emit changed();
}

// Replaces both actions at once; an empty function brings back the system's own behaviour for that
// action.
void KespApp::use_path_actions(std::function<void(std::string_view)> show,
                               std::function<void(std::string_view)> copy) {
  show_in_explorer_ = std::move(show);
  copy_text_ = std::move(copy);
}

void KespApp::copy_to_clipboard(std::string_view text) {
  if (copy_text_) {
    // Without a replacement the text needs a QGuiApplication, which owns the clipboard; under a
    // plain QCoreApplication the call does nothing.
    copy_text_(text);
  } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    QGuiApplication::clipboard()->setText(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
}

void KespApp::show_file_location(std::string_view path) {
  if (show_in_explorer_) {
    show_in_explorer_(path);
  } else {
    (void)ui::show_in_explorer(path);
  }
}

}  // namespace kesp::ui::app
