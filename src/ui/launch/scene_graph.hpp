// Which renderer draws the windows: the platform's graphics backend, unless it cannot build what
// Qt Quick draws with (wine's shader compiler, a Windows machine without working Direct3D), in
// which case the software scene graph takes over instead of a white window.
#pragma once

#include <functional>
#include <future>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kesp::ui::launch {

// Why this machine's default graphics backend cannot draw Qt Quick's scene graph; nothing where
// it can, and on platforms without a probe.
[[nodiscard]] std::optional<std::string> probe_graphics_backend();

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
using GraphicsProbe = std::function<std::optional<std::string>()>;

// Why the software scene graph is to be chosen, or nothing. A renderer the user named
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) stands unprobed.
[[nodiscard]] std::optional<std::string> software_fallback_reason(const EnvLookup& env,
                                                                  const GraphicsProbe& probe);

// Why the software scene graph draws at less cost than OpenGL whose renderer (GL_RENDERER) is
// `renderer`: one that rasterises on the processor itself (Mesa's llvmpipe, softpipe, swrast)
// draws the whole window again for every frame, where the software scene graph draws only what
// changed. Nothing for any other renderer.
[[nodiscard]] std::optional<std::string> software_rasterizer_reason(std::string_view renderer);

// Once the application exists: the GL_RENDERER of a context made for the purpose, where the
// platform draws Qt Quick with OpenGL and a context can be made; nothing elsewhere.
[[nodiscard]] std::optional<std::string> opengl_renderer();

// Before any thread: reads the environment and, where it names no renderer, starts the probe on
// a thread of its own, so that the application's start goes on beside it (the probe makes a
// Direct3D device and compiles shaders: a good part of the start under wine).
[[nodiscard]] std::future<std::optional<std::string>> start_scene_graph_check();
// Before the first window: waits for the check, then (where it found nothing and no renderer is
// named) looks at the OpenGL renderer; picks the software scene graph where either gives a
// reason, and says why on `diagnostics`.
void choose_scene_graph(std::future<std::optional<std::string>> check, std::ostream& diagnostics);

}  // namespace kesp::ui::launch
