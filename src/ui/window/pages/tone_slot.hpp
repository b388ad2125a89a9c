// The palette field that draws a text of a tone, as the header and the pages name it.
#pragma once

#include <QString>

#include "ui/logic/header_rows.hpp"

namespace kesp::ui::window::pages {

// "muted_foreground" for Muted.
[[nodiscard]] QString tone_slot(logic::Tone tone);

}  // namespace kesp::ui::window::pages
