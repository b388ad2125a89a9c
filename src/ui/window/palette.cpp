/*
 * Sets up the window's fixed colours and hands them to QML as a map keyed by field name. Those
 * keys must stay equal to the names tone_slot() returns, or a toned text would find no colour.
 */
#include "ui/window/palette.hpp"

namespace kesp::ui::window {

// Keeps the colour and makes it 18% opaque, so the background shows through: a red value of 0x1a
// (26) over white (255) comes out near 214.
QColor tint(const QColor& colour) {
  QColor out = colour;
  out.setAlphaF(0.18F);
  return out;
}

Palette Palette::from_theme() {
  Palette p;
  p.background = QColor(0xff, 0xff, 0xff);
  p.foreground = QColor(0x1f, 0x23, 0x28);
  p.muted = QColor(0xef, 0xf2, 0xf5);
  p.muted_foreground = QColor(0x65, 0x6d, 0x76);
  p.border = QColor(0xd0, 0xd7, 0xde);
  p.sidebar = QColor(0xf6, 0xf8, 0xfa);
  p.list_active = QColor(0xdd, 0xf4, 0xff);
  p.list_hover = QColor(0xf3, 0xf4, 0xf6);
  p.success = QColor(0x1a, 0x7f, 0x37);
  p.danger = QColor(0xcf, 0x22, 0x2e);
  p.warning = QColor(0xd4, 0xa7, 0x2c);
  p.warning_text = QColor(0x8a, 0x5d, 0x00);
  p.white = QColor(0xff, 0xff, 0xff);
  p.black = QColor(0x00, 0x00, 0x00);
  // The tints are derived from the colours set above, so they have to come after them.
  p.success_tint = tint(p.success);
  p.danger_tint = tint(p.danger);
  p.warning_tint = tint(p.warning);
  p.list_active_border = QColor(0x09, 0x69, 0xda);
  return p;
}

QVariantMap Palette::to_map() const {
  return {
      {"background", background},
      {"foreground", foreground},
      {"muted", muted},
      {"muted_foreground", muted_foreground},
      {"border", border},
      {"sidebar", sidebar},
      {"list_active", list_active},
      {"list_hover", list_hover},
      {"success", success},
      {"danger", danger},
      {"warning", warning},
      {"warning_text", warning_text},
      {"white", white},
      {"black", black},
      {"success_tint", success_tint},
      {"danger_tint", danger_tint},
      {"warning_tint", warning_tint},
      {"list_active_border", list_active_border},
  };
}

}  // namespace kesp::ui::window
