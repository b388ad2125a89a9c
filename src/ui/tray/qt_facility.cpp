/*
 * Puts the tray's icon and menu on screen through Qt and turns Qt's signals into queues that the
 * caller empties when it likes. Entries are known outside by text ids, which two maps lead back to
 * Qt's actions and submenus. Signal handlers only append to the click and choice queues, and the
 * take methods hand a queue over and leave it empty. A QApplication must exist before a QtFacility
 * is made, which make_tray checks first.
 */
#include "ui/tray/qt_facility.hpp"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <utility>

#include "core/text/format.hpp"
#include "ui/tray/tray.hpp"

namespace kesp::ui::tray {

namespace {

// Passes the length along, because a string_view need not end in a zero byte.
QString to_qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Menu texts are shown as given: an "&" would otherwise mark an accelerator.
QString menu_text(std::string_view text) { return to_qt(text).replace('&', QStringLiteral("&&")); }

QIcon icon_of(const std::optional<TrayImage>& image) {
  // Four bytes per pixel: a size of 2 needs 16 bytes, a size of 4 needs 64. The size is widened
  // before multiplying, so that a large one does not wrap in 32 bits and pass the check. Extra
  // bytes are tolerated.
  if (!image || image->size == 0 ||
      image->rgba.size() < std::size_t{image->size} * image->size * 4) {
    return {};
  }
  const int side = static_cast<int>(image->size);
  // This QImage only borrows the caller's bytes; the copy below gives Qt pixels that do not depend
  // on how long `image` lives.
  const QImage view(image->rgba.data(), side, side, static_cast<qsizetype>(side) * 4,
                    QImage::Format_RGBA8888);
  const QPixmap pixmap = QPixmap::fromImage(view.copy());
  if (pixmap.isNull()) return {};
  return QIcon(pixmap);
}

}  // namespace

std::optional<std::string> tray_unavailable() {
  // The cast gives null both without any application and with a plain QCoreApplication, so one
  // test covers the two cases. It comes before the question about the system tray, which needs a
  // running GUI application.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return "no QApplication, which the tray's menu needs";
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    return core::text::format("the desktop has no system tray (Qt platform \"{}\")",
                              QGuiApplication::platformName().toStdString());
  }
  return std::nullopt;
}

QtFacility::QtFacility()
    : menu_(std::make_unique<QMenu>()), icon_(std::make_unique<QSystemTrayIcon>()) {
  // The icon does not take ownership of the menu, so menu_ has to outlive it.
  icon_->setContextMenu(menu_.get());
  // The handler captures `this`, which is sound because the facility owns the icon: the connection
  // ends when the destructor deletes the icon.
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     switch (reason) {
                       case QSystemTrayIcon::Trigger:
                         clicks_.push_back(IconClick::LeftUp);
                         break;
                       case QSystemTrayIcon::DoubleClick:
                         clicks_.push_back(IconClick::LeftDouble);
                         break;
                       default:
                         clicks_.push_back(IconClick::Other);
                         break;
                     }
                   });
}

QtFacility::~QtFacility() {
  // The icon goes first: it holds the menu.
  icon_.reset();
  // Submenus and actions belong to this menu, directly or through a submenu, and go with it; the
  // pointers in the two maps own nothing.
  menu_.reset();
}

QAction* QtFacility::action(const EntryId& entry) const {
  auto it = actions_.find(entry);
  return it == actions_.end() ? nullptr : it->second;
}

// Ids are "1", "2" and so on, so none is ever empty and taken for kRootMenu. A submenu must be
// added before its entries: an unknown id, or the id of a plain item, is refused before anything
// is made.
std::expected<EntryId, std::string> QtFacility::add(const EntryId& menu, const EntrySpec& spec) {
  QMenu* parent = menu_.get();
  if (!menu.empty()) {
    auto it = submenus_.find(menu);
    if (it == submenus_.end()) return std::unexpected("no submenu " + menu);
    parent = it->second;
  }
  QAction* action = nullptr;
  EntryId id = std::to_string(next_id_++);
  switch (spec.kind) {
    case EntryKind::Separator:
      action = parent->addSeparator();
      break;
    case EntryKind::Submenu: {
      auto* submenu = new QMenu(menu_text(spec.text), parent);
      action = parent->addMenu(submenu);
      // A submenu is kept under one id in both maps: here to take further entries, and in actions_
      // so that its text and enabled state can be set like any other entry's.
      submenus_.emplace(id, submenu);
      break;
    }
    case EntryKind::Item:
    case EntryKind::CheckItem:
      action = parent->addAction(menu_text(spec.text));
      action->setCheckable(spec.kind == EntryKind::CheckItem);
      action->setChecked(spec.kind == EntryKind::CheckItem && spec.checked);
      // Qt emits triggered when the entry is chosen but not on setChecked, so set_checked puts
      // nothing in the queue.
      QObject::connect(action, &QAction::triggered, [this, id] { menu_events_.push_back(id); });
      break;
  }
  if (action == nullptr) return std::unexpected("the menu entry could not be made");
  action->setEnabled(spec.enabled);
  actions_.emplace(id, action);
  return id;
}

void QtFacility::set_text(const EntryId& entry, std::string_view text) {
  if (QAction* a = action(entry)) a->setText(menu_text(text));
}

void QtFacility::set_enabled(const EntryId& entry, bool enabled) {
  if (QAction* a = action(entry)) a->setEnabled(enabled);
}

void QtFacility::set_checked(const EntryId& entry, bool checked) {
  if (QAction* a = action(entry); a != nullptr && a->isCheckable()) a->setChecked(checked);
}

bool QtFacility::checked(const EntryId& entry) const {
  const QAction* a = action(entry);
  return a != nullptr && a->isChecked();
}

std::expected<void, std::string> QtFacility::show(const std::string& tooltip,
                                                  const std::optional<TrayImage>& image) {
  // On failure the icon stays hidden, with its image and tooltip unchanged.
  if (auto why = tray_unavailable()) return std::unexpected(std::move(*why));
  set_image(image);
  set_tooltip(tooltip);
  icon_->show();
  return {};
}

void QtFacility::set_image(const std::optional<TrayImage>& image) {
  icon_->setIcon(icon_of(image));
}

void QtFacility::set_tooltip(const std::string& tooltip) { icon_->setToolTip(to_qt(tooltip)); }

// Hands over the queue and leaves an empty one. There is no lock, so it must run on the thread
// that delivers Qt's signals.
std::vector<IconClick> QtFacility::take_clicks() { return std::exchange(clicks_, {}); }

std::vector<EntryId> QtFacility::take_menu_events() { return std::exchange(menu_events_, {}); }

std::expected<std::unique_ptr<controller::TrayPort>, std::string> make_tray() {
  // A QMenu without a QApplication would end the program.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // The reason is present here, because tray_unavailable starts with the same test.
    return std::unexpected(*tray_unavailable());
  }
  auto tray = Tray::create(std::make_unique<QtFacility>());
  if (!tray) return std::unexpected(std::move(tray.error()));
  return std::unique_ptr<controller::TrayPort>(std::move(*tray));
}

}  // namespace kesp::ui::tray
