// Text from the service or from other programs as the window may show it, by the name the
// window's texts use (logic::safe_text; ui/shown_text holds it).
#pragma once

#include "ui/shown_text/safe_text.hpp"

namespace kesp::ui::logic {

using shown_text::safe_text;

}  // namespace kesp::ui::logic
