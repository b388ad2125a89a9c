// The program's windows in Qt Quick: the main window (its KespApp behind an AppModel) and the
// notification popup (a Popup), each made from its QML file in the views module.
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>
#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/controller/ports.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/window/program_elements.hpp"

class QQmlEngine;
class QKeyEvent;
class QQuickWindow;

namespace kesp::ui::app {
class KespApp;
}
namespace kesp::ui::popup {
class Popup;
}

namespace kesp::ui::window {

class AppModel;

inline constexpr int kMainWidth = 1240;
inline constexpr int kMainHeight = 800;
inline constexpr int kMainMinWidth = 760;
inline constexpr int kMainMinHeight = 520;
inline constexpr int kPopupWidth = 480;
inline constexpr int kPopupHeight = 300;
inline constexpr int kPopupMargin = 12;

// The client area of the main window: 1240 x 800, each side cut so that the window with its
// frame (title bar and borders, `frame`) fits the work area, centred in it; at (0, 0) without a
// display.
[[nodiscard]] QRect main_bounds(std::optional<QRect> work_area, QMargins frame = {});
// The main window's bounds once its frame is known, which a window manager of X tells only once
// the window is on the screen: main_bounds() when the window with that frame (`frame_geometry`)
// leaves the work area; none while it lies inside.
[[nodiscard]] std::optional<QRect> refit_main(QRect work_area, QRect frame_geometry,
                                              QMargins frame);
// 480 x 300 in the bottom-right corner, 12 px from the work area's right and bottom edges, never
// left of or above the area.
[[nodiscard]] QRect popup_bounds(QRect work_area);
// The font family of commands and addresses (the views' `kespFixedFont`): an installed family of
// fixed-width glyphs.
[[nodiscard]] QString fixed_font_family();

inline constexpr const char* kMainUrl = "qrc:/qt/qml/Kesp/Views/Main.qml";
inline constexpr const char* kPopupUrl = "qrc:/qt/qml/Kesp/Views/Popup.qml";

class QuickHost final : public QObject, public controller::WindowHost {
  Q_OBJECT

 public:
  QuickHost(QQmlEngine& engine, const runtime::Dispatcher& dispatcher, QObject* parent = nullptr);
  // Windows still open go without being told as closed: their observer is going too.
  ~QuickHost() override;
  QuickHost(const QuickHost&) = delete;
  QuickHost& operator=(const QuickHost&) = delete;

  std::expected<controller::WindowId, std::string> open_main_window(
      const std::string& title, const controller::MainWindowSetup& setup) override;
  controller::MainWindowState* main_state(controller::WindowId id) override;
  // The window's shell of an open main window; null once that window is gone.
  [[nodiscard]] app::KespApp* main_app(controller::WindowId id) const;
  bool activate(controller::WindowId id) override;
  std::expected<controller::WindowId, std::string> open_popup(
      const std::vector<core::api::Notification>& visible) override;
  controller::PopupPort* popup(controller::WindowId id) override;
  void close_window(controller::WindowId id) override;
  void observe_closed(std::function<void(controller::WindowId)> observer) override;
  void quit() override;

  // The open windows, oldest first (tests and ui-tree look into them).
  [[nodiscard]] std::vector<QQuickWindow*> windows() const;
  [[nodiscard]] QQuickWindow* window(controller::WindowId id) const;
  // What the views' program elements read and do; it lives as long as the engine.
  [[nodiscard]] ProgramElements& program_elements() const { return *elements_; }
  // Runs once, after the first view is compiled and before its window is made: what only the
  // first window needs (the renderer's choice) is waited for no earlier.
  void before_first_window(std::function<void()> step) { before_first_window_ = std::move(step); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    QQuickWindow* window = nullptr;
    app::KespApp* app = nullptr;    // main window: owned by the window
    AppModel* model = nullptr;      // main window: owned by the window
    popup::Popup* popup = nullptr;  // popup: owned by the window
  };

  bool route_key(const Entry& entry, const QKeyEvent& key);
  // Loads one of the views as a window; why not, as QML says it.
  std::expected<QQuickWindow*, std::string> load(const char* url, const char* property,
                                                 QObject* value);
  controller::WindowId add(Entry entry);
  void on_closing(controller::WindowId id);
  void log_frames(QQuickWindow* window);
  static void keep_focus_off(QQuickWindow* popup);

  QQmlEngine& engine_;
  const runtime::Dispatcher& dispatcher_;
  ProgramElements* elements_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Entry> entries_;
  std::vector<std::function<void(controller::WindowId)>> observers_;
  std::function<void()> before_first_window_;
};

}  // namespace kesp::ui::window
