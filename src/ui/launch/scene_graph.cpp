#include "ui/launch/scene_graph.hpp"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdlib>
#include <ostream>

namespace kesp::ui::launch {

std::optional<std::string> software_fallback_reason(const EnvLookup& env,
                                                    const GraphicsProbe& probe) {
  for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    const auto value = env(chosen);
    if (value && !value->empty()) return std::nullopt;
  }
  return probe();
}

void choose_scene_graph(std::ostream& diagnostics) {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): before any thread
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const auto reason = software_fallback_reason(env, probe_graphics_backend);
  if (!reason) return;
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  diagnostics << "kesp-ui: " << *reason << "; drawing with the software renderer\n" << std::flush;
}

}  // namespace kesp::ui::launch
