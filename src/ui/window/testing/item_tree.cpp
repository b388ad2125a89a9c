/*
 * Walks the item tree of a Quick window to find items by name, read their texts, click them and
 * print the window as text. The lookups and the dump share one depth-first walk, so they agree on
 * which items count and in what order. Nothing is kept between calls: each lookup walks the tree
 * anew, and the pointers it returns stay owned by the scene.
 */
#include "ui/window/testing/item_tree.hpp"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <utility>

namespace kesp::ui::window::testing {

namespace {

void collect(QQuickItem* item, std::vector<QQuickItem*>& out) {
  // An invisible item ends the walk for its whole subtree. A visible item without a name is only
  // left out itself; its children are still searched.
  if (!item->isVisible()) return;
  if (!item->objectName().isEmpty()) out.push_back(item);
  for (QQuickItem* child : item->childItems()) collect(child, out);
}

std::string flags_text(Qt::WindowFlags flags) {
  const std::pair<Qt::WindowType, const char*> names[] = {
      {Qt::Tool, "Tool"},
      {Qt::FramelessWindowHint, "Frameless"},
      {Qt::WindowStaysOnTopHint, "StaysOnTop"},
      {Qt::WindowDoesNotAcceptFocus, "WindowDoesNotAcceptFocus"},
  };
  std::string out;
  // Tool includes the bits of Window; name the type once.
  if ((flags & Qt::WindowType_Mask) == Qt::Window) out = "Window";
  // Window types share bits, so Tool is compared over the whole type mask: SplashScreen holds all
  // the bits of Tool, and testFlag alone would report it as one. A frameless tool window gives
  // "Tool|Frameless", in the order of the table.
  for (const auto& [flag, name] : names) {
    const bool set =
        flag == Qt::Tool ? (flags & Qt::WindowType_Mask) == Qt::Tool : flags.testFlag(flag);
    if (!set) continue;
    if (!out.empty()) out += '|';
    out += name;
  }
  return out;
}

}  // namespace

std::vector<QQuickItem*> named_items(QQuickWindow* window) {
  std::vector<QQuickItem*> out;
  if (window != nullptr && window->contentItem() != nullptr) collect(window->contentItem(), out);
  return out;
}

QQuickItem* find_item(QQuickWindow* window, const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  for (QQuickItem* item : named_items(window))
    if (item->objectName() == wanted) return item;
  return nullptr;
}

QQuickItem* find_item(const std::vector<QQuickWindow*>& windows, const std::string& name) {
  for (QQuickWindow* window : windows)
    if (QQuickItem* item = find_item(window, name)) return item;
  return nullptr;
}

std::string item_text(const QQuickItem* item) {
  // A password field reads as it shows, so a dump never carries a secret.
  const QVariant echo = item->property("echoMode");
  const bool hidden =
      echo.isValid() && echo.toInt() != 0 && item->property("displayText").isValid();
  const QVariant text = item->property(hidden ? "displayText" : "text");
  return text.isValid() ? text.toString().toStdString() : std::string();
}

void click(QQuickItem* item) {
  QQuickWindow* window = item->window();
  if (window == nullptr) return;
  // Both points are taken before the press, so the release lands on the same spot even if the
  // press moves or deletes the item. The window picks the target by position, so an item lying on
  // top can take the click.
  const QPointF local = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QPointF global = window->mapToGlobal(local);
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QGuiApplication::sendEvent(window, &press);
  // The buttons argument is the state after the event: left is held after the press, nothing after
  // the release.
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QGuiApplication::sendEvent(window, &release);
}

std::string window_line(QQuickWindow* window) {
  const QPoint at = window->framePosition();
  const QSize size = window->size();
  const QSize min = window->minimumSize();
  return "window\t" + window->title().toStdString() + "\t" + std::to_string(at.x()) + "," +
         std::to_string(at.y()) + " " + std::to_string(size.width()) + "x" +
         std::to_string(size.height()) + "\tmin " + std::to_string(min.width()) + "x" +
         std::to_string(min.height()) + "\t" + flags_text(window->flags()) + "\t" +
         (window->isActive() ? "active" : "inactive");
}

std::string dump(QQuickWindow* window) {
  // The window must not be null here, as its own line is read first.
  std::string out = window_line(window) + "\n";
  for (QQuickItem* item : named_items(window))
    out += item->objectName().toStdString() + "\t" + item_text(item) + "\n";
  return out;
}

}  // namespace kesp::ui::window::testing
