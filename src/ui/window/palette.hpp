// The window's eighteen colours, made once per change of the theme and handed to every view
// (QML reads them as `app.colors.<name>`). The tints are made here: QML would read a "#RRGGBBAA"
// text the other way round.
#pragma once

#include <QColor>
#include <QString>
#include <QVariantMap>

#include "ui/logic/header_rows.hpp"

namespace kesp::ui::window {

struct Palette {
  QColor background;
  QColor foreground;
  QColor muted;
  QColor muted_foreground;
  QColor border;
  QColor sidebar;
  QColor list_active;
  QColor list_hover;
  QColor success;
  QColor danger;
  QColor warning;
  // The warning's hue dark enough for text on the background (4.5:1 and more); `warning` fills
  // badges and borders.
  QColor warning_text;
  QColor white;
  QColor black;
  QColor success_tint;
  QColor danger_tint;
  QColor warning_tint;
  QColor list_active_border;

  // From the window's (light) theme.
  [[nodiscard]] static Palette from_theme();
  // Keyed by the field names above.
  [[nodiscard]] QVariantMap to_map() const;
};

// The colour with alpha 0.18, for a badge or a message line on it.
[[nodiscard]] QColor tint(const QColor& colour);

}  // namespace kesp::ui::window
