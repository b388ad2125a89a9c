/*
 * Decides in two stages whether Qt Quick draws in software. The first stage starts a probe before
 * the application exists and returns a future; the second waits for it and, if it gave no reason,
 * looks at the OpenGL renderer. Throughout, an empty optional means "keep the default", and a
 * string is the reason for the change.
 */
#include "ui/launch/scene_graph.hpp"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <ostream>

namespace kesp::ui::launch {

namespace {

// QT_QUICK_BACKEND or QSG_RHI_BACKEND names a renderer.
bool renderer_named(const EnvLookup& env) {
  // One non-empty variable is enough; one set to an empty string counts as not set.
  for (const char* chosen : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    const auto value = env(chosen);
    if (value && !value->empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> software_fallback_reason(const EnvLookup& env,
                                                    const GraphicsProbe& probe) {
  // Returns before the probe is called, so a named renderer costs no probing.
  if (renderer_named(env)) return std::nullopt;
  return probe();
}

std::future<std::optional<std::string>> start_scene_graph_check() {
  const EnvLookup env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): before any thread
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  if (renderer_named(env)) {
    std::promise<std::optional<std::string>> unchecked;
    // A future that is already fulfilled, so the later get() does not wait.
    unchecked.set_value(std::nullopt);
    return unchecked.get_future();
  }
  // The async policy forces a thread; a deferred call would run only at get().
  return std::async(std::launch::async, probe_graphics_backend);
}

std::optional<std::string> software_rasterizer_reason(std::string_view renderer) {
  for (const std::string_view rasterizer : {"llvmpipe", "softpipe", "swrast"}) {
    // Matches a part of the name, since drivers add details: "llvmpipe (LLVM 15.0.6, 256 bits)"
    // matches "llvmpipe".
    if (renderer.find(rasterizer) != std::string_view::npos)
      return "OpenGL draws on the processor here (" + std::string(renderer) +
             "), every frame whole";
  }
  return std::nullopt;
}

void choose_scene_graph(std::future<std::optional<std::string>> check, std::ostream& diagnostics) {
  // Blocks until the probe ends and uses up the future.
  auto reason = check.get();
  if (!reason) {
    // The application exists now: the environment is read through Qt, and an OpenGL context can
    // be made.
    const EnvLookup env = [](const char* name) -> std::optional<std::string> {
      if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
      return qEnvironmentVariable(name).toStdString();
    };
    reason = software_fallback_reason(env, []() -> std::optional<std::string> {
      const auto renderer = opengl_renderer();
      return renderer ? software_rasterizer_reason(*renderer) : std::nullopt;
    });
  }
  if (!reason) return;
  // Takes effect only if set before the first QQuickWindow is made.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  diagnostics << "kesp-ui: " << *reason << "; drawing with the software renderer\n" << std::flush;
}

}  // namespace kesp::ui::launch
