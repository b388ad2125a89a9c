#include "ui/window/items.hpp"

#include <QtQml/qqml.h>

#include "ui/window/asset_icon.hpp"
#include "ui/window/badge_strip.hpp"

namespace kesp::ui::window {

void register_items() {
  static const bool registered = [] {
    qmlRegisterType<AssetIcon>("Kesp.Items", 1, 0, "AssetIcon");
    qmlRegisterType<BadgeStrip>("Kesp.Items", 1, 0, "BadgeStrip");
    return true;
  }();
  (void)registered;
}

}  // namespace kesp::ui::window
