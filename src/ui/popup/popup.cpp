/*
 * Pages through the waiting notifications, turns the shown one into display texts and passes the
 * user's choices on. Lists and answers come in through set_notifications(), decision_failed() and
 * decision_done(); choices leave as tasks posted to the dispatcher, which look up the global
 * Controller only when they run. The texts are computed from shown() on each read rather than
 * stored, so a method that alters the state has to emit changed() for the view to read again.
 */
#include "ui/popup/popup.hpp"

#include <algorithm>
#include <utility>

#include "core/time/timestamp.hpp"
#include "ui/controller/controller.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::popup {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Popup::Popup(std::vector<core::api::Notification> visible, const runtime::Dispatcher* dispatcher,
             QObject* parent)
    : QObject(parent), notifications_(std::move(visible)), dispatcher_(dispatcher) {
  // The attempts line ages while it is shown; the popup draws again only when it reads otherwise.
  tick_.setInterval(kTickMs);
  // attempts_drawn_ starts empty, so the first tick with a notification shown emits once even if
  // the line has not aged.
  connect(&tick_, &QTimer::timeout, this, [this] {
    QString now = attempts();
    if (now == attempts_drawn_) return;
    attempts_drawn_ = std::move(now);
    emit changed();
  });
  tick_.start();
}

// The pointer leads into notifications_ and is valid only until set_notifications() replaces the
// list; with an empty list the index 0 is already out of range and gives null.
const core::api::Notification* Popup::shown() const {
  return index_ < notifications_.size() ? &notifications_[index_] : nullptr;
}

void Popup::set_notifications(const std::vector<core::api::Notification>& visible) {
  const std::size_t n = visible.size();
  // Clamps to the new list: with three entries 5 becomes 2, and with none the result is 0, which
  // avoids the wrap of n - 1.
  const auto last_or = [n](std::size_t i) { return n == 0 ? 0 : std::min(i, n - 1); };
  // `was` points into the old list, so this search has to come before the assignment below. Going
  // from 1, 2, 3 with 2 shown to 1, 3, the id is not found and index 1 stays, which now shows 3.
  if (const auto* was = shown(); was != nullptr && n > 0) {
    const auto found =
        std::find_if(visible.begin(), visible.end(),
                     [&](const core::api::Notification& x) { return x.id == was->id; });
    index_ = found != visible.end() ? static_cast<std::size_t>(found - visible.begin())
                                    : last_or(index_);
  } else {
    index_ = last_or(index_);
  }
  // A mark whose notification left the list would otherwise stay, and the same id listed again
  // would read as busy.
  std::erase_if(deciding_, [&](const core::uuid::Uuid& id) {
    return std::none_of(visible.begin(), visible.end(),
                        [&](const core::api::Notification& x) { return x.id == id; });
  });
  notifications_ = visible;
  emit changed();
}

// The message is kept for the popup as a whole, so it shows even if the user has paged to another
// notification meanwhile.
void Popup::decision_failed(const core::uuid::Uuid& id, const std::string& sentence) {
  deciding_.erase(id);
  message_ = sentence;
  emit changed();
}

// Only the mark goes; the notification itself stays until a new list comes without it.
void Popup::decision_done(const core::uuid::Uuid& id) {
  deciding_.erase(id);
  emit changed();
}

void Popup::hideAll() {
  // The task carries copies of the ids and not `this`, so it can still run after the popup is
  // destroyed.
  std::vector<core::uuid::Uuid> ids;
  ids.reserve(notifications_.size());
  for (const auto& n : notifications_) ids.push_back(n.id);
  // After this event: the Controller closes this popup, which must not happen inside its own
  // handler.
  dispatcher_->post([ids = std::move(ids)] {
    if (auto* controller = controller::Controller::global()) controller->hide_from_popup(ids);
  });
}

void Popup::step(std::ptrdiff_t by) {
  if (notifications_.empty()) return;
  const auto n = static_cast<std::ptrdiff_t>(notifications_.size());
  // The remainder of a negative number is negative in C++, hence the second + n: from 0 by -1 with
  // three entries, -1 becomes 2. The empty list is turned away above because n would be a zero
  // divisor.
  index_ = static_cast<std::size_t>(((static_cast<std::ptrdiff_t>(index_) + by) % n + n) % n);
  message_.reset();
  emit changed();
}

void Popup::showPrevious() { step(-1); }
void Popup::showNext() { step(1); }

void Popup::chooseDuration(int index) {
  if (index >= 0) choose_duration(static_cast<std::size_t>(index));
}

void Popup::choose_duration(std::size_t index) {
  // Keeps duration_ within kDurations, which chosen_duration() indexes without a check.
  if (index >= kDurations.size()) return;
  duration_ = index;
  emit changed();
}

// A word other than these three does nothing.
void Popup::decide(const QString& decision) {
  if (decision == QLatin1String("allow")) {
    decide(core::model::Decision::Allow);
  } else if (decision == QLatin1String("block")) {
    decide(core::model::Decision::Block);
  } else if (decision == QLatin1String("ignore")) {
    decide(core::model::Decision::Ignore);
  }
}

void Popup::decide(core::model::Decision decision) {
  const auto* n = shown();
  if (n == nullptr || dispatcher_ == nullptr) return;
  // Marked before changed() is emitted, so the view already reads busy() as true on this redraw.
  deciding_.insert(n->id);
  message_.reset();
  emit changed();
  // The notification and the duration are copied at the click: a new list or another choice before
  // the task runs does not alter the decision.
  dispatcher_->post([n = *n, decision, duration = chosen_duration()] {
    if (auto* controller = controller::Controller::global())
      controller->decide_from_popup(n, decision, duration);
  });
}

void Popup::openInEditor(bool wildcard) {
  open_in_editor(wildcard ? window_request::EditorKind::Wildcard
                          : window_request::EditorKind::Rule);
}

void Popup::open_in_editor(window_request::EditorKind kind) {
  const auto* n = shown();
  if (n == nullptr || dispatcher_ == nullptr) return;
  window_request::EditorTarget target = window_request::RuleFromNotification{*n};
  if (kind == window_request::EditorKind::Wildcard) {
    // A path without a folder gives no wildcard: the notification stays where it is.
    if (!logic::folder_pattern(n->program)) return;
    target = window_request::FolderWildcard{n->program};
  }
  // The id travels beside the target because a folder wildcard holds only the path, and the
  // Controller needs to know which notification to hide.
  dispatcher_->post([target = std::move(target), id = n->id] {
    if (auto* controller = controller::Controller::global())
      controller->edit_from_popup(target, id);
  });
}

int Popup::count() const { return static_cast<int>(notifications_.size()); }
int Popup::shown_index() const { return static_cast<int>(index_); }

QStringList Popup::paths() const {
  QStringList out;
  out.reserve(static_cast<qsizetype>(notifications_.size()));
  for (const auto& n : notifications_) out.push_back(q(n.program));
  return out;
}

QString Popup::program_name() const {
  const auto* n = shown();
  return n != nullptr ? q(n->program_name) : QString();
}

QString Popup::program_path() const {
  const auto* n = shown();
  return n != nullptr ? q(n->program) : QString();
}

QString Popup::counter() const {
  if (notifications_.size() < 2) return {};
  return QStringLiteral("%1 of %2").arg(index_ + 1).arg(notifications_.size());
}

QString Popup::message() const { return message_ ? q(*message_) : QString(); }

QString Popup::publisher() const {
  const auto* n = shown();
  return n != nullptr && n->publisher ? q(*n->publisher) : QString();
}

bool Popup::has_publisher() const {
  const auto* n = shown();
  return n != nullptr && n->publisher.has_value();
}

QString Popup::services() const {
  const auto* n = shown();
  if (n == nullptr) return {};
  const auto text = logic::services_text(*n);
  return text ? q(*text) : QString();
}

bool Popup::several_services() const {
  const auto* n = shown();
  return n != nullptr && n->services.size() >= 2;
}

QString Popup::endpoint() const {
  const auto* n = shown();
  if (n == nullptr) return {};
  const char* word = n->direction == core::model::Direction::In ? "In " : "Out ";
  return q(word + logic::endpoint_text(n->remote_address, n->remote_port, n->protocol));
}

QString Popup::attempts() const {
  const auto* n = shown();
  // Reads the clock on each call, so the text can change while the notification does not; the tick
  // relies on that.
  return n != nullptr ? q(logic::attempts_text(*n, core::time::Timestamp::now())) : QString();
}

bool Popup::busy() const {
  const auto* n = shown();
  return n != nullptr && deciding_.contains(n->id);
}

QStringList Popup::duration_keys() {
  QStringList out;
  for (const auto& d : kDurations)
    out.push_back(QString::fromUtf8(d.key.data(), static_cast<qsizetype>(d.key.size())));
  return out;
}

QStringList Popup::duration_labels() {
  QStringList out;
  for (const auto& d : kDurations)
    out.push_back(QString::fromUtf8(d.label.data(), static_cast<qsizetype>(d.label.size())));
  return out;
}

}  // namespace kesp::ui::popup
