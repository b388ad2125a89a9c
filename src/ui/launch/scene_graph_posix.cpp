#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include "ui/launch/scene_graph.hpp"

namespace kesp::ui::launch {

// Qt Quick falls back by itself where OpenGL is missing here; no probe is needed.
std::optional<std::string> probe_graphics_backend() { return std::nullopt; }

std::optional<std::string> opengl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  std::optional<std::string> renderer;
  if (text != nullptr) renderer = std::string(text);
  context.doneCurrent();
  return renderer;
}

}  // namespace kesp::ui::launch
