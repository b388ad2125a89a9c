#include "ui/window/items.hpp"

#include <QtQml/qqml.h>

#include "ui/window/asset_icon.hpp"
#include "ui/window/badge_strip.hpp"
#include "ui/window/charts.hpp"
#include "ui/window/image_item.hpp"

namespace kesp::ui::window {

void register_items() {
  static const bool registered = [] {
    qmlRegisterType<AssetIcon>("Kesp.Items", 1, 0, "AssetIcon");
    qmlRegisterType<BadgeStrip>("Kesp.Items", 1, 0, "BadgeStrip");
    qmlRegisterType<ImageItem>("Kesp.Items", 1, 0, "ImageItem");
    qmlRegisterType<BarChart>("Kesp.Items", 1, 0, "BarChart");
    qmlRegisterType<LiveChart>("Kesp.Items", 1, 0, "LiveChart");
    return true;
  }();
  (void)registered;
}

}  // namespace kesp::ui::window
