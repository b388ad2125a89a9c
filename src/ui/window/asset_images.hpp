// The program's icons for QML Image: "image://assets/<path>?<RRGGBB>" draws the asset at
// <path> (the navigation icons) in that colour at the size asked for.
#pragma once

#include <QQuickImageProvider>

namespace kesp::ui::window {

class AssetImages final : public QQuickImageProvider {
 public:
  AssetImages();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested) override;
};

}  // namespace kesp::ui::window
