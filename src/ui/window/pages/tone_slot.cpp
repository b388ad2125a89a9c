// The palette fields of the tones.
#include "ui/window/pages/tone_slot.hpp"

namespace kesp::ui::window::pages {

// Maps a tone to a colour name that Palette::to_map() also uses as a key. Foreground leaves the
// switch and shares the final return with any unlisted value.
QString tone_slot(logic::Tone t) {
  switch (t) {
    case logic::Tone::Muted:
      return QStringLiteral("muted_foreground");
    case logic::Tone::Success:
      return QStringLiteral("success");
    case logic::Tone::Warning:
      return QStringLiteral("warning_text");
    case logic::Tone::Danger:
      return QStringLiteral("danger");
    case logic::Tone::Foreground:
      break;
  }
  return QStringLiteral("foreground");
}

}  // namespace kesp::ui::window::pages
