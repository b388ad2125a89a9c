#include <windows.h>
// After windows.h.
#include <QtGui/private/qshader_p.h>
#include <d3d11.h>
#include <d3dcompiler.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <array>
#include <cstdio>
#include <string>

#include "ui/launch/scene_graph.hpp"

namespace kesp::ui::launch {

namespace {

// The scene graph's shaders that every window of kesp-ui draws with: rectangles, images, text
// and clips. Qt ships them as HLSL source, compiled by D3DCompile on the first frame.
constexpr std::array<const char*, 21> kShaders = {
    "vertexcolor.vert",   "vertexcolor.frag",    "smoothcolor.vert",   "smoothcolor.frag",
    "texture.vert",       "texture.frag",        "opaquetexture.vert", "opaquetexture.frag",
    "smoothtexture.vert", "smoothtexture.frag",  "flatcolor.vert",     "flatcolor.frag",
    "stencilclip.vert",   "stencilclip.frag",    "textmask.vert",      "textmask.frag",
    "8bittextmask.frag",  "8bittextmask_a.frag", "24bittextmask.frag", "32bitcolortext.frag",
    "styledtext.frag"};

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

template <typename T>
void release(T*& p) {
  if (p != nullptr) p->Release();
  p = nullptr;
}

// The first reason a shader of `name` does not compile, or an empty text.
std::string compile_failure(pD3DCompile compile, const char* name) {
  QFile file(QStringLiteral(":/qt-project.org/scenegraph/shaders_ng/%1.qsb")
                 .arg(QString::fromLatin1(name)));
  if (!file.open(QIODevice::ReadOnly)) return {};  // not in this Qt: nothing to judge
  const QShader shader = QShader::fromSerialized(file.readAll());
  if (!shader.isValid()) return {};
  const char* target = shader.stage() == QShader::VertexStage ? "vs_5_0" : "ps_5_0";
  for (const auto variant : {QShader::StandardShader, QShader::BatchableVertexShader}) {
    // Bytecode made when Qt was built needs no compiler.
    if (!shader.shader(QShaderKey(QShader::DxbcShader, QShaderVersion(50), variant))
             .shader()
             .isEmpty())
      continue;
    const QShaderCode code =
        shader.shader(QShaderKey(QShader::HlslShader, QShaderVersion(50), variant));
    if (code.shader().isEmpty()) continue;
    ID3DBlob* bytecode = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr =
        compile(code.shader().constData(), static_cast<SIZE_T>(code.shader().size()), nullptr,
                nullptr, nullptr, code.entryPoint().constData(), target, 0, 0, &bytecode, &errors);
    std::string why;
    if (FAILED(hr)) {
      why = std::string("Direct3D cannot compile the scene graph's shader ") + name + " (" +
            hresult_text(hr) + ")";
      if (errors != nullptr) {
        std::string said(static_cast<const char*>(errors->GetBufferPointer()),
                         errors->GetBufferSize());
        if (const auto end = said.find('\n'); end != std::string::npos) said.resize(end);
        if (!said.empty()) why += ": " + said;
      }
    }
    release(bytecode);
    release(errors);
    if (!why.empty()) return why;
  }
  return {};
}

}  // namespace

std::optional<std::string> probe_graphics_backend() {
  // The Direct3D 11 device Qt Quick asks for, on the default adapter.
  HMODULE d3d11 = LoadLibraryW(L"d3d11.dll");
  if (d3d11 == nullptr) return "Direct3D 11 is not installed";
  const auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
      reinterpret_cast<void*>(GetProcAddress(d3d11, "D3D11CreateDevice")));
  if (create == nullptr) return "Direct3D 11 is not installed";
  ID3D11Device* device = nullptr;
  const HRESULT made = create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, &device, nullptr, nullptr);
  if (FAILED(made)) return "Direct3D 11 has no device (" + hresult_text(made) + ")";
  release(device);

  // The compiler Qt Quick loads, by the same names.
  pD3DCompile compile = nullptr;
  for (const wchar_t* library : {L"d3dcompiler_47.dll", L"d3dcompiler_44.dll"}) {
    if (HMODULE module = LoadLibraryW(library); module != nullptr) {
      compile = reinterpret_cast<pD3DCompile>(
          reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile")));
      if (compile != nullptr) break;
    }
  }
  if (compile == nullptr) return "Direct3D has no shader compiler (d3dcompiler_47.dll)";
  for (const char* name : kShaders) {
    if (auto why = compile_failure(compile, name); !why.empty()) return why;
  }
  return std::nullopt;
}

// Qt Quick draws with Direct3D here; its device was probed above.
std::optional<std::string> opengl_renderer() { return std::nullopt; }

}  // namespace kesp::ui::launch
