// No per-user display scaling here: the stand-in display is 96 dpi.
#include "ui/icon/icon.hpp"

namespace kesp::ui::icon {

std::optional<std::uint32_t> applied_dpi() { return 96; }

}  // namespace kesp::ui::icon
