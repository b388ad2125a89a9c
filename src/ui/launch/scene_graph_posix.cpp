#include "ui/launch/scene_graph.hpp"

namespace kesp::ui::launch {

// Qt Quick falls back by itself where OpenGL is missing here; no probe is needed.
std::optional<std::string> probe_graphics_backend() { return std::nullopt; }

}  // namespace kesp::ui::launch
