#include "ui/window/quick_host.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "ui/app/kesp_app.hpp"
#include "ui/frame_log/frame_log.hpp"
#include "ui/keys/keys.hpp"
#include "ui/popup/popup.hpp"
#include "ui/window/app_model.hpp"
#include "ui/window/items.hpp"

namespace kesp::ui::window {

using controller::WindowId;

QRect main_bounds(std::optional<QRect> work_area, QMargins frame) {
  if (!work_area) return {0, 0, kMainWidth, kMainHeight};
  const QRect inner = work_area->marginsRemoved(frame);
  const int w = std::min(kMainWidth, inner.width());
  const int h = std::min(kMainHeight, inner.height());
  return {inner.x() + inner.width() / 2 - w / 2, inner.y() + inner.height() / 2 - h / 2, w, h};
}

std::optional<QRect> refit_main(QRect work_area, QRect frame_geometry, QMargins frame) {
  if (work_area.contains(frame_geometry)) return std::nullopt;
  return main_bounds(work_area, frame);
}

QString fixed_font_family() {
  // Consolas ships with every Windows since Vista and reads best there; elsewhere, and on a
  // system without it, the family the system names for fixed-width text.
  static const QString kConsolas = QStringLiteral("Consolas");
  if (QFontDatabase::hasFamily(kConsolas)) return kConsolas;
  // The family that font resolves to: fontconfig names only an alias ("Monospace").
  QString named = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  if (QFontDatabase::isFixedPitch(named)) return named;
  // A font database that names a proportional family there (Qt's own, offscreen): any installed
  // fixed-width family is better.
  for (const QString& family : QFontDatabase::families()) {
    if (QFontDatabase::isFixedPitch(family) && !QFontDatabase::isPrivateFamily(family))
      return family;
  }
  return named;
}

QRect popup_bounds(QRect work_area) {
  const int x =
      std::max(work_area.x() + work_area.width() - kPopupWidth - kPopupMargin, work_area.x());
  const int y =
      std::max(work_area.y() + work_area.height() - kPopupHeight - kPopupMargin, work_area.y());
  return {x, y, kPopupWidth, kPopupHeight};
}

QuickHost::QuickHost(QQmlEngine& engine, const runtime::Dispatcher& dispatcher, QObject* parent)
    : QObject(parent),
      engine_(engine),
      dispatcher_(dispatcher),
      // The engine's child: bindings of windows that are still being deleted may read it.
      elements_(new ProgramElements(program_store::ProgramStore::global(), &engine)) {
  engine_.rootContext()->setContextProperty(QString::fromLatin1(ProgramElements::kContextName),
                                            elements_);
  engine_.rootContext()->setContextProperty(QStringLiteral("kespFixedFont"), fixed_font_family());
  register_items();
}

QuickHost::~QuickHost() {
  auto entries = std::exchange(entries_, {});
  for (auto& [id, entry] : entries) {
    entry.window->removeEventFilter(this);
    delete entry.window;
  }
}

std::expected<QQuickWindow*, std::string> QuickHost::load(const char* url, const char* property,
                                                          QObject* value) {
  // Ours, whatever the views do with it: the window owns it once it exists.
  QQmlEngine::setObjectOwnership(value, QQmlEngine::CppOwnership);
  QQmlComponent component(&engine_, QUrl(QString::fromLatin1(url)));
  if (component.isError()) return std::unexpected(component.errorString().toStdString());
  if (auto step = std::exchange(before_first_window_, nullptr)) step();
  QObject* made =
      component.createWithInitialProperties(QVariantMap{{property, QVariant::fromValue(value)}});
  if (made == nullptr) return std::unexpected(component.errorString().toStdString());
  auto* window = qobject_cast<QQuickWindow*>(made);
  if (window == nullptr) {
    delete made;
    return std::unexpected(std::string("the view is not a window"));
  }
  return window;
}

WindowId QuickHost::add(Entry entry) {
  const WindowId id{next_id_++};
  entry.window->installEventFilter(this);
  entries_.emplace(id.value, entry);
  return id;
}

namespace {

// The key contexts the focused item lies in, innermost first: an item of an editor dialog says so
// by its "keyContext" property; the whole window is KespMain.
std::vector<keys::Context> focus_contexts(const QQuickItem* item) {
  std::vector<keys::Context> contexts;
  for (; item != nullptr; item = item->parentItem()) {
    const QVariant name = item->property("keyContext");
    if (!name.isValid()) continue;
    const auto context = keys::context_named(name.toString().toStdString());
    if (context && *context != keys::Context::KespMain) contexts.push_back(*context);
  }
  contexts.push_back(keys::Context::KespMain);
  return contexts;
}

// A text field keeps the keys that move its own cursor.
bool field_keeps(const QQuickItem* item, int key) {
  if (item == nullptr || (key != Qt::Key_Home && key != Qt::Key_End)) return false;
  return item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

}  // namespace

bool QuickHost::route_key(const Entry& entry, const QKeyEvent& key) {
  const QQuickItem* focus = entry.window->activeFocusItem();
  if (field_keeps(focus, key.key())) return false;
  const auto contexts = focus_contexts(focus);
  return keys::handle(entry.app->keyboard(), key.key(), key.modifiers(), contexts);
}

bool QuickHost::eventFilter(QObject* watched, QEvent* event) {
  // The main window's bindings come before the focused item's own handling of the key.
  if (event->type() == QEvent::KeyPress) {
    for (const auto& [id, entry] : entries_) {
      if (entry.window == watched && entry.app != nullptr)
        return route_key(entry, *static_cast<QKeyEvent*>(event)) ||
               QObject::eventFilter(watched, event);
    }
  }
  // Our views never refuse to close, so the close event is the window's end.
  if (event->type() == QEvent::Close) {
    for (const auto& [id, entry] : entries_) {
      if (entry.window == watched) {
        on_closing(WindowId{id});
        break;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

void QuickHost::on_closing(WindowId id) {
  auto found = entries_.find(id.value);
  if (found == entries_.end()) return;
  QQuickWindow* window = found->second.window;
  entries_.erase(found);
  window->removeEventFilter(this);
  // The content goes with the window, after the close has run its course.
  window->deleteLater();
  for (const auto& observer : observers_) observer(id);
}

void QuickHost::log_frames(QQuickWindow* window) {
  frame_log::FrameLog* log = frame_log::open();
  if (log == nullptr) return;
  // The build of a frame begins on the UI thread; its end may be told on the render thread.
  auto start = std::make_shared<std::atomic<frame_log::Clock::rep>>(
      frame_log::Clock::now().time_since_epoch().count());
  connect(
      window, &QQuickWindow::afterAnimating, window,
      [start] { start->store(frame_log::Clock::now().time_since_epoch().count()); },
      Qt::DirectConnection);
  connect(
      window, &QQuickWindow::frameSwapped, window,
      [start, log] {
        const frame_log::Clock::time_point began{frame_log::Clock::duration(start->load())};
        log->write_frame(began, frame_log::Clock::now());
      },
      Qt::DirectConnection);
}

std::expected<WindowId, std::string> QuickHost::open_main_window(
    const std::string& title, const controller::MainWindowSetup& setup) {
  auto app = std::make_unique<app::KespApp>(setup);
  auto model = std::make_unique<AppModel>(*app, QString::fromStdString(title));
  auto loaded = load(kMainUrl, "app", model.get());
  if (!loaded) return std::unexpected(loaded.error());
  QQuickWindow* window = *loaded;
  app->setParent(window);
  model->setParent(window);
  window->setTitle(QString::fromStdString(title));
  window->setMinimumSize(QSize(kMainMinWidth, kMainMinHeight));
  QScreen* screen = QGuiApplication::primaryScreen();
  // The platform window first: its frame (on Windows scaled with the screen) is known only then.
  window->create();
  const QRect bounds =
      main_bounds(screen != nullptr ? std::optional(screen->availableGeometry()) : std::nullopt,
                  window->frameMargins());
  window->setGeometry(bounds);
  const auto note_size = [kesp = app.get(), window] {
    kesp->keyboard().note_window_size(window->width(), window->height());
  };
  connect(window, &QWindow::widthChanged, app.get(), note_size);
  connect(window, &QWindow::heightChanged, app.get(), note_size);
  note_size();
  log_frames(window);
  const WindowId id = add({window, app.release(), model.release(), nullptr});
  window->show();
  window->requestActivate();
  // Its first frame is drawn once the window is on the screen, its frame known: a title bar
  // pushed off the screen (openbox puts the window where its client area was asked for) is
  // brought back.
  auto first = std::make_shared<QMetaObject::Connection>();
  *first = connect(
      window, &QQuickWindow::frameSwapped, window,
      [window, first] {
        disconnect(*first);
        const QScreen* on = window->screen();
        if (on == nullptr) return;
        if (const auto fitted = refit_main(on->availableGeometry(), window->frameGeometry(),
                                           window->frameMargins()))
          window->setGeometry(*fitted);
      },
      Qt::QueuedConnection);
  return id;
}

controller::MainWindowState* QuickHost::main_state(WindowId id) { return main_app(id); }

app::KespApp* QuickHost::main_app(WindowId id) const {
  auto found = entries_.find(id.value);
  return found != entries_.end() ? found->second.app : nullptr;
}

void QuickHost::keep_focus_off(QQuickWindow* popup) {
  // Where the platform activates a window that takes no focus all the same (offscreen does),
  // the focus goes back to the window that had it.
  auto previous = std::make_shared<QPointer<QWindow>>(QGuiApplication::focusWindow());
  connect(qobject_cast<QGuiApplication*>(QCoreApplication::instance()),
          &QGuiApplication::focusWindowChanged, popup, [popup, previous](QWindow* now) {
            if (now != popup) {
              *previous = now;
            } else if (*previous != nullptr) {
              (*previous)->requestActivate();
            }
          });
}

bool QuickHost::activate(WindowId id) {
  auto found = entries_.find(id.value);
  if (found == entries_.end()) return false;
  QQuickWindow* window = found->second.window;
  if (window->windowState() & Qt::WindowMinimized)
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
  window->show();
  // The offscreen platform cannot raise (and says so); there is nothing above the window.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) window->raise();
  window->requestActivate();
  return true;
}

std::expected<WindowId, std::string> QuickHost::open_popup(
    const std::vector<core::api::Notification>& visible) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::unexpected(std::string());  // nowhere to show it
  auto content = std::make_unique<popup::Popup>(visible, &dispatcher_);
  auto loaded = load(kPopupUrl, "popup", content.get());
  if (!loaded) return std::unexpected(loaded.error());
  QQuickWindow* window = *loaded;
  content->setParent(window);
  window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus);
  window->setScreen(screen);
  window->setGeometry(popup_bounds(screen->availableGeometry()));
  const WindowId id = add({window, nullptr, nullptr, content.release()});
  keep_focus_off(window);
  window->show();
  return id;
}

controller::PopupPort* QuickHost::popup(WindowId id) {
  auto found = entries_.find(id.value);
  return found != entries_.end() ? found->second.popup : nullptr;
}

void QuickHost::close_window(WindowId id) {
  auto found = entries_.find(id.value);
  if (found == entries_.end()) return;
  found->second.window->close();
}

void QuickHost::observe_closed(std::function<void(WindowId)> observer) {
  observers_.push_back(std::move(observer));
}

// Queued: a quit asked for before the event loop runs (a failed first window) would be lost.
void QuickHost::quit() {
  // Out of sight at once: the teardown after the event loop takes its time.
  for (const auto& [id, entry] : entries_) entry.window->hide();
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

std::vector<QQuickWindow*> QuickHost::windows() const {
  std::vector<QQuickWindow*> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry.window);
  return out;
}

QQuickWindow* QuickHost::window(WindowId id) const {
  auto found = entries_.find(id.value);
  return found != entries_.end() ? found->second.window : nullptr;
}

}  // namespace kesp::ui::window
