// Looking into the program's own windows as a user would: items by their objectName (the
// element ids), their texts, clicks at their centre. For tests and the ui-tree tool.
#pragma once

#include <string>
#include <vector>

class QQuickItem;
class QQuickWindow;

namespace kesp::ui::window::testing {

// The first visible item of that objectName, depth first through childItems(); null if none.
[[nodiscard]] QQuickItem* find_item(QQuickWindow* window, const std::string& name);
[[nodiscard]] QQuickItem* find_item(const std::vector<QQuickWindow*>& windows,
                                    const std::string& name);
// Every visible item with an objectName, depth first, in the order QML made them.
[[nodiscard]] std::vector<QQuickItem*> named_items(QQuickWindow* window);
// The item's `text` property, empty when it has none.
[[nodiscard]] std::string item_text(const QQuickItem* item);
// A left click (press and release) at the item's centre.
void click(QQuickItem* item);

// "window<TAB>title<TAB>x,y WxH<TAB>min WxH<TAB>flags<TAB>active|inactive": where the window
// is placed (its frame's corner) and the size of its content.
[[nodiscard]] std::string window_line(QQuickWindow* window);
// The window's line, then one "objectName<TAB>text" line per named visible item.
[[nodiscard]] std::string dump(QQuickWindow* window);

}  // namespace kesp::ui::window::testing
