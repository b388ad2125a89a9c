// The views' items made in C++ (the import "Kesp.Items": AssetIcon, BadgeStrip, ImageItem).
#pragma once

namespace kesp::ui::window {

// Makes them known to QML; once per process is enough, more is harmless.
void register_items();

}  // namespace kesp::ui::window
