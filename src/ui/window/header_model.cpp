/*
 * Supplies the window header with its badge, profile buttons, bell, popover rows and service
 * hints, and turns clicks on them into calls on the app. On each change of the app, look()
 * rebuilds the stored rows and hints before QML is told, so the indices QML sends back fit the
 * lists it was given. Profile buttons and bell draw on the last answer received, so they stay in
 * place while the service is silent; menus and the enable hints need a current reply. The time and
 * return menus are Qt popups whose entries end in run_menu_item().
 */
#include "ui/window/header_model.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPoint>
#include <QVariantMap>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "core/api/version.hpp"
#include "core/text/format.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/icon_render/icon_render.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/window/pages/qt_text.hpp"
#include "ui/window/pages/tone_slot.hpp"
#include "ui/window/palette.hpp"

namespace kesp::ui::window {

namespace api = core::api;
namespace model = core::model;
using core::text::format;

namespace {

// The order of the buttons. profiles() lists them from this array and chooseProfile() takes an
// index into it, so both have to keep using the same one.
constexpr std::array<model::Profile, 4> kProfiles = {model::Profile::High, model::Profile::Medium,
                                                     model::Profile::Low, model::Profile::Off};
constexpr QLatin1String kConfirmOff("Confirm off");

// Plain leaves the switch for the last return. Without a default case, a compiler that warns about
// unhandled enumerators can point out a new size.
QString size_name(logic::RowLine::Size s) {
  switch (s) {
    case logic::RowLine::Size::Small:
      return QStringLiteral("small");
    case logic::RowLine::Size::Detail:
      return QStringLiteral("detail");
    case logic::RowLine::Size::Plain:
      break;
  }
  return QStringLiteral("plain");
}

// Null unless the status holds a proper reply right now. The pointer leads into the app's status
// and must not be kept past its next change.
const api::StatusResult* reply_of(const app::KespApp& app) {
  return std::get_if<api::StatusResult>(&app.status());
}

// What the profile row and the bell show: the last answer, kept (and their buttons disabled) while
// the service does not answer, so that they neither vanish nor move.
const api::StatusResult* shown_reply(const app::KespApp& app) {
  const auto& answer = app.last_answer();
  return answer ? &answer->status : nullptr;
}

// The pixel size of the program icon at `scale`: 22 px times the scale, rounded, within u32.
std::uint32_t icon_pixels(double scale) {
  // Halves round away from zero: a scale of 1.25 gives 27.5 and so 28 px.
  const double px = std::round(scale * 22.0);
  // Written as a negation so that NaN, for which every comparison is false, ends here as well as
  // zero and negative sizes.
  if (!(px > 0)) return 0;
  // Has to come before the cast, since converting a double beyond the target's range is undefined;
  // infinity is caught here too.
  if (px >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(px);
}

}  // namespace

HeaderModel::HeaderModel(app::KespApp& app, QObject* parent) : QObject(parent), app_(app) {
  // look() runs before the signal, because QML reads the properties again in answer to it and
  // would otherwise get the rows and hints of the previous state.
  connect(&app_, &app::KespApp::changed, this, [this] {
    look();
    emit changed();
  });
  // Fills the rows and hints once at the start, as QML may read them before the app's first
  // change.
  look();
}

void HeaderModel::look() {
  const auto* shown = shown_reply(app_);
  // Remembers the state the bell shows, so that toggleNotifications() acts on what the user saw.
  // With no answer yet it counts as off.
  notifications_on_ = shown != nullptr && shown->notifications_enabled;
  const auto* s = reply_of(app_);
  logic::PopoverInput in{app_.status(), app_.pipe_name(), logic::service_fix(app_.service_info()),
                         app_.admin_available(), app_.now()};
  rows_ = logic::popover_rows(in);

  std::vector<logic::ServiceHint> hints = logic::service_hints(app_.status(), app_.pipe_name());
  // Whether kesp is enabled is known only from a current reply, so the hints about it are added
  // only with one.
  if (s != nullptr) hints = logic::enable_hints(std::move(hints), s->enabled);
  hints_.clear();
  for (auto& h : hints) {
    // The button is worked out first because the next line moves the hint away.
    logic::HintButton b = logic::hint_button(h, app_.pipe_name());
    hints_.push_back({std::move(h), std::move(b)});
  }
}

QString HeaderModel::badge_text() const {
  return q(logic::service_badge(app_.status(), app_.service_silent()).text);
}

QString HeaderModel::badge_tone() const {
  switch (logic::service_badge(app_.status(), app_.service_silent()).tone) {
    case logic::BadgeTone::Good:
      return QStringLiteral("success");
    case logic::BadgeTone::Warning:
      return QStringLiteral("warning");
    case logic::BadgeTone::Bad:
      return QStringLiteral("danger");
    case logic::BadgeTone::Pending:
      break;
  }
  // A pending service has no colour of its own and takes the muted one.
  return QStringLiteral("muted_foreground");
}

// Stays true while the service is silent, once it has answered; kesp_enabled() is what turns false
// then.
bool HeaderModel::has_status() const { return shown_reply(app_) != nullptr; }

bool HeaderModel::kesp_enabled() const { return app_.kesp_enabled() && !app_.service_silent(); }

QVariantList HeaderModel::profiles() const {
  QVariantList out;
  const auto* s = shown_reply(app_);
  const bool confirm = app_.confirm_pending("profile:off");
  for (const model::Profile p : kProfiles) {
    const bool selected = s != nullptr && s->profile == p;
    // Only the Off button asks for confirmation, so a pending one leaves the other three labels
    // alone.
    const bool confirming = p == model::Profile::Off && confirm;
    QVariantMap m;
    m[QStringLiteral("id")] = q(logic::profile_button_id(p));
    const QString name = q(std::string(logic::profile_name(p)));
    m[QStringLiteral("label")] = confirming ? QString(kConfirmOff) : name;
    // The longest text the button can ever show, which lets the layout reserve its width: Off does
    // not grow when its label turns into "Confirm off".
    m[QStringLiteral("widest")] = p == model::Profile::Off ? QString(kConfirmOff) : name;
    m[QStringLiteral("tooltip")] = q(logic::profile_tooltip(p));
    m[QStringLiteral("selected")] = selected;
    // Confirming outranks selected, so the Off button shows as danger even while Off is the
    // current profile.
    m[QStringLiteral("kind")] = confirming ? QStringLiteral("danger")
                                : selected ? QStringLiteral("primary")
                                           : QStringLiteral("default");
    out.push_back(m);
  }
  return out;
}

QString HeaderModel::bell_question() const {
  // Decided meanwhile (elsewhere): nothing left to drop, nothing to ask.
  const std::uint64_t waiting = app_.waiting_decisions();
  if (waiting == 0 || !app_.confirm_pending(app::KespApp::kNotificationsOffKey)) return {};
  return q(format("Turn off and drop {}?", logic::plural(waiting, "waiting decision")));
}

QString HeaderModel::profile_return_text() const {
  const auto* s = shown_reply(app_);
  // The text needs a planned return, and it is left out as well while the current profile is
  // unknown.
  if (s == nullptr || !s->profile_return || !s->profile) return {};
  return q(logic::profile_return_text(*s->profile_return, app_.now()));
}

// Rows and buttons keep the order of the stored list, since popoverClick() finds them again by
// their positions.
QVariantList HeaderModel::popover_rows() const {
  QVariantList out;
  for (const auto& r : rows_) {
    QVariantList lines;
    for (const auto& l : r.lines) {
      QVariantMap line;
      line[QStringLiteral("text")] = q(l.text);
      line[QStringLiteral("tone")] = pages::tone_slot(l.tone);
      line[QStringLiteral("size")] = size_name(l.size);
      lines.push_back(line);
    }
    QVariantList buttons;
    for (const auto& b : r.buttons) {
      QVariantMap button;
      button[QStringLiteral("id")] = q(b.id);
      button[QStringLiteral("label")] = q(b.label);
      button[QStringLiteral("tooltip")] = q(b.tooltip);
      button[QStringLiteral("enabled")] = b.enabled;
      buttons.push_back(button);
    }
    QVariantMap row;
    row[QStringLiteral("caption")] = q(r.caption);
    row[QStringLiteral("lines")] = lines;
    row[QStringLiteral("command")] = r.command ? q(*r.command) : QString();
    row[QStringLiteral("buttons")] = buttons;
    out.push_back(row);
  }
  return out;
}

// Pairs each stored hint with the button worked out for it in look(). The fix itself is asked for
// afresh, so its text and command follow the current service information.
QVariantList HeaderModel::hints() const {
  QVariantList out;
  const logic::ServiceFix fix = logic::service_fix(app_.service_info());
  const bool admin = app_.admin_available();
  int index = 0;
  for (const auto& h : hints_) {
    QVariantMap m;
    QString text = q(h.hint.text);
    QString command = h.hint.command ? q(*h.hint.command) : QString();
    QString id;
    QString label;
    switch (h.button.kind) {
      case logic::HintButton::Kind::Fix:
        // For a fix, the hint's own text and command give way to those of the service fix, so the
        // command shown belongs to the same fix as the button's label.
        text = q(format("{} Fix it here or in an elevated shell:", fix.hint));
        command = q(logic::command_text(fix.args));
        // The position makes the id unique when several hints offer the same button: the third
        // hint gets "hint-fix-2".
        id = QStringLiteral("hint-fix-%1").arg(index);
        label = q(fix.label);
        break;
      case logic::HintButton::Kind::Admin:
        id = QStringLiteral("hint-admin-%1").arg(index);
        label = QStringLiteral("Run as administrator");
        break;
      // The hint keeps its own text and command; the empty id and label tell QML that there is no
      // button.
      case logic::HintButton::Kind::None:
        break;
    }
    m[QStringLiteral("text")] = text;
    m[QStringLiteral("command")] = command;
    m[QStringLiteral("buttonId")] = id;
    m[QStringLiteral("buttonLabel")] = label;
    m[QStringLiteral("enabled")] = admin;
    out.push_back(m);
    ++index;
  }
  return out;
}

QString HeaderModel::iconFor(double scale) {
  const std::uint32_t px = icon_pixels(scale);
  // Made again only for another pixel size, or while no image could be made.
  if (!icon_made_ || px != icon_size_ || !icon_) {
    // Set even if no image comes out, because a missing image is tested on its own and leads to
    // another attempt at the next call.
    icon_made_ = true;
    icon_size_ = px;
    icon_ = icon::app_icon_image(px);
    ++icon_makes_;
    emit iconChanged();
  }
  // The size is part of the name, so another scale gives QML another source to load: 1.5 leads to
  // "appicon/33". Without an image the name is empty.
  return icon_ ? QStringLiteral("appicon/%1").arg(px) : QString();
}

void HeaderModel::chooseProfile(int index) {
  if (index < 0 || index >= static_cast<int>(kProfiles.size())) return;
  // The buttons stay visible with the last answer while the service is silent, so a click has to
  // be refused here.
  if (!kesp_enabled()) return;
  app_.choose_profile(kProfiles[static_cast<std::size_t>(index)]);
}

void HeaderModel::toggleNotifications() {
  // Both are needed: the first holds on an old answer too, the second rules out a silent service
  // or a disabled kesp.
  if (!has_status() || !kesp_enabled()) return;
  app_.toggle_notifications(notifications_on_);  // the opposite of what the button showed
}

void HeaderModel::refresh() {
  app_.dismiss_status_message();
  app_.load_page_data();
  app_.refresh_status();
  // Tells QML at once without passing through look(), so the stored rows and hints change only
  // with the app's own signal.
  emit changed();
}

// The indices come from QML and may belong to a list that has since been rebuilt shorter, so both
// are checked against the present one.
void HeaderModel::popoverClick(int row, int button) {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return;
  const auto& buttons = rows_[static_cast<std::size_t>(row)].buttons;
  if (button < 0 || static_cast<std::size_t>(button) >= buttons.size()) return;
  // A copy, because the action may make the app signal a change, upon which look() replaces the
  // rows and a reference would dangle.
  const logic::RowButton b = buttons[static_cast<std::size_t>(button)];
  if (!b.enabled) return;
  using A = logic::PopoverAction;
  switch (b.action) {
    case A::FixService:
      return app_.fix_service();
    case A::ShowSystem:
      return app_.show_page(Page::System);
    case A::Enable:
      return app_.run_admin_command({"enable"}, "Enable kesp", "kesp is enabled again.");
    case A::ReleaseProfile:
      return app_.release_profile();
    case A::SetNotifications:
      return app_.set_notifications(b.value);
    case A::ShowBlocked:
      return app_.show_page(Page::Blocked);
    case A::SetLearning:
      // Besides the new value, learning takes the number of hours the button carries.
      return app_.set_learning(b.value, b.hours);
    case A::SetGuard:
      return app_.set_guard(b.value);
    case A::ShowReviews:
      return app_.show_reviews();
    case A::ShowAlerts:
      return app_.show_page(Page::Alerts);
  }
}

void HeaderModel::hintClick(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= hints_.size()) return;
  const Hint& h = hints_[static_cast<std::size_t>(index)];
  // The button is shown disabled without administrator rights at hand, and the same condition is
  // kept here for calls that arrive anyway.
  if (!app_.admin_available()) return;
  switch (h.button.kind) {
    case logic::HintButton::Kind::Fix:
      return app_.fix_service();
    case logic::HintButton::Kind::Admin:
      // The text and the arguments come from the same list, so what is shown as the command cannot
      // differ from what is handed over to run.
      return app_.run_hint_command(logic::command_text(h.button.args), h.button.args);
    case logic::HintButton::Kind::None:
      break;
  }
}

std::vector<logic::MenuEntry> HeaderModel::time_menu() const {
  const auto* s = reply_of(app_);
  // Without a current reply the menu is still built, from no known profile and with kesp counted
  // as not enabled.
  if (s == nullptr) return logic::profile_time_menu(std::nullopt, std::nullopt, false);
  // While a profile runs for a limited time, the one to go back to is the planned one, not the
  // current. With Low running until a return to High, this is High; with no return planned it is
  // the current profile.
  const std::optional<model::Profile> back =
      s->profile_return ? std::optional(s->profile_return->to) : s->profile;
  return logic::profile_time_menu(s->profile, back, s->enabled);
}

std::vector<logic::MenuEntry> HeaderModel::return_menu() const {
  const auto* s = reply_of(app_);
  // With no return planned the list is empty, and pop() then opens no menu at all.
  if (s == nullptr || !s->profile_return || !s->profile) return {};
  return logic::profile_return_menu(s->profile_return->to, *s->profile, s->enabled);
}

void HeaderModel::run_menu_item(const logic::MenuEntry& item) {
  // Labels and submenus carry no profile to set, and a disabled entry must do nothing even if it
  // is called directly.
  if (item.kind != logic::MenuEntry::Kind::Item || !item.enabled) return;
  app_.set_profile(item.profile, item.minutes);
}

namespace {

// Calls itself for submenus, so entries may be nested to any depth. Each submenu and action is
// created by its menu and goes away with it.
void fill_menu(QMenu& menu, const std::vector<logic::MenuEntry>& entries, HeaderModel& header) {
  for (const auto& e : entries) {
    const QString text = QString::fromStdString(e.text);
    switch (e.kind) {
      case logic::MenuEntry::Kind::Label: {
        QAction* a = menu.addAction(text);
        // A label is an ordinary action that cannot be chosen, which makes it a caption within the
        // menu.
        a->setEnabled(false);
        break;
      }
      case logic::MenuEntry::Kind::Submenu: {
        QMenu* sub = menu.addMenu(text);
        fill_menu(*sub, e.children, header);
        break;
      }
      case logic::MenuEntry::Kind::Item: {
        QAction* a = menu.addAction(text);
        a->setEnabled(e.enabled);
        // The entry is captured by value, since the list it comes from is gone by the time of the
        // click. With the header as the context object, the connection ends if the header is
        // destroyed first.
        QObject::connect(a, &QAction::triggered, &header,
                         [&header, e] { header.run_menu_item(e); });
        break;
      }
    }
  }
}

void pop(const std::vector<logic::MenuEntry>& entries, HeaderModel& header, int x, int y) {
  if (entries.empty()) return;
  // Popped, not exec()'d: the window's own loop goes on while the menu is open.
  auto* menu = new QMenu;
  // The menu has no parent and nobody keeps its pointer, so it has to delete itself once it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fill_menu(*menu, entries, header);
  // Returns at once, and takes x and y as global screen coordinates, not as positions within the
  // window.
  menu->popup(QPoint(x, y));
}

}  // namespace

void HeaderModel::openTimeMenu(int x, int y) { pop(time_menu(), *this, x, y); }

void HeaderModel::openReturnMenu(int x, int y) { pop(return_menu(), *this, x, y); }

void HeaderModel::copy(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace kesp::ui::window
