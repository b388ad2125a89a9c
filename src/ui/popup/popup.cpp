#include "ui/popup/popup.hpp"

#include <algorithm>
#include <utility>

#include "ui/controller/controller.hpp"

namespace kesp::ui::popup {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Popup::Popup(std::vector<core::api::Notification> visible, const runtime::Dispatcher* dispatcher,
             QObject* parent)
    : QObject(parent), notifications_(std::move(visible)), dispatcher_(dispatcher) {}

const core::api::Notification* Popup::shown() const {
  return index_ < notifications_.size() ? &notifications_[index_] : nullptr;
}

void Popup::set_notifications(const std::vector<core::api::Notification>& visible) {
  const std::size_t n = visible.size();
  const auto last_or = [n](std::size_t i) { return n == 0 ? 0 : std::min(i, n - 1); };
  if (const auto* was = shown(); was != nullptr && n > 0) {
    const auto found =
        std::find_if(visible.begin(), visible.end(),
                     [&](const core::api::Notification& x) { return x.id == was->id; });
    index_ = found != visible.end() ? static_cast<std::size_t>(found - visible.begin())
                                    : last_or(index_);
  } else {
    index_ = last_or(index_);
  }
  if (deciding_ && std::none_of(visible.begin(), visible.end(),
                                [&](const auto& x) { return x.id == *deciding_; })) {
    deciding_.reset();
  }
  notifications_ = visible;
  emit changed();
}

void Popup::decision_failed(const core::uuid::Uuid& id, const std::string& sentence) {
  if (deciding_ == id) deciding_.reset();
  message_ = sentence;
  emit changed();
}

void Popup::decision_done(const core::uuid::Uuid& id) {
  if (deciding_ == id) deciding_.reset();
  emit changed();
}

void Popup::hideAll() {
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
  index_ = static_cast<std::size_t>(((static_cast<std::ptrdiff_t>(index_) + by) % n + n) % n);
  message_.reset();
  emit changed();
}

void Popup::showPrevious() { step(-1); }
void Popup::showNext() { step(1); }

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

}  // namespace kesp::ui::popup
