#include "ui/icon_render/icon_render.hpp"

#include <QByteArray>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace kesp::ui::icon {

namespace {

// Ends the program: only broken built-in drawings or a caller's size of 0 get here.
[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "kesp-ui: %s\n", message);
  std::abort();
}

constexpr std::string_view kCrisp = R"(shape-rendering="crispEdges")";
constexpr std::string_view kHint = "shape-rendering=";
constexpr std::string_view kClipGroup = R"x(<g clip-path="url(#inside)")x";
constexpr std::string_view kClipAttribute = R"x( clip-path="url(#inside)")x";
constexpr std::string_view kClipStart = R"(<clipPath id="inside">)";
constexpr std::string_view kClipEnd = "</clipPath>";
constexpr std::string_view kDefsEnd = "</defs>";
constexpr std::string_view kGroupEnd = "</g>";
constexpr std::string_view kSvgEnd = "</svg>";

// Crisp shapes are sampled at each pixel's centre from a render this many times finer. The fine
// pixel taken starts at the centre, so a pixel whose centre lies on a shape's top or left edge is
// inside and one whose centre lies on its bottom or right edge outside, as rasterisers without
// anti-aliasing decide it.
constexpr int kCrispSamples = 8;
constexpr int kCentre = kCrispSamples / 2;

// One document to render and whether its shapes are drawn without anti-aliasing.
struct Layer {
  std::string svg;
  bool crisp = false;
};

// Our drawings in the parts Qt can render: Qt Svg ignores both clip-path and shape-rendering,
// so the clipped mortar, the clip's shape and what lies below and above them are rendered
// apart and put together here. A crisp part is one without a hint of its own under a crisp
// root (every smooth shape of the small drawings carries its own hint).
struct Parts {
  Layer below;
  Layer clipped;  // without its clip-path
  Layer clip;     // the clip's shape, filled
  Layer above;
};

std::optional<Parts> split(const std::string& svg) {
  const std::size_t root_end = svg.find('>');
  const std::size_t defs_end = svg.find(kDefsEnd);
  const std::size_t clip_start = svg.find(kClipStart);
  const std::size_t clip_end = svg.find(kClipEnd, clip_start);
  const std::size_t group_start = svg.find(kClipGroup);
  const std::size_t group_end = svg.find(kGroupEnd, group_start);
  const std::size_t end = svg.rfind(kSvgEnd);
  constexpr auto npos = std::string::npos;
  if (root_end == npos || defs_end == npos || clip_start == npos || clip_end == npos ||
      group_start == npos || group_end == npos || end == npos || !(clip_end < defs_end) ||
      !(defs_end < group_start) || !(group_end < end)) {
    return std::nullopt;
  }
  const bool crisp_root = std::string_view(svg).substr(0, root_end).find(kCrisp) != npos;
  const auto crisp = [&](std::string_view body) { return crisp_root && body.find(kHint) == npos; };

  // The root and the gradient, without the clip path Qt does not use.
  const std::string head = svg.substr(0, clip_start) +
                           svg.substr(clip_end + kClipEnd.size(),
                                      defs_end + kDefsEnd.size() - clip_end - kClipEnd.size());
  const std::size_t body_start = defs_end + kDefsEnd.size();
  const std::string below = svg.substr(body_start, group_start - body_start);
  std::string group = svg.substr(group_start, group_end + kGroupEnd.size() - group_start);
  group.erase(group.find(kClipAttribute), kClipAttribute.size());
  const std::size_t shape_start = clip_start + kClipStart.size();
  const std::string shape = svg.substr(shape_start, clip_end - shape_start);
  const std::string above =
      svg.substr(group_end + kGroupEnd.size(), end - group_end - kGroupEnd.size());
  const std::string tail(kSvgEnd);
  return Parts{{head + below + tail, crisp(below)},
               {head + group + tail, crisp(group)},
               {head + shape + tail, crisp(shape)},
               {head + above + tail, crisp(above)}};
}

QImage blank(std::uint64_t pixels) {
  if (pixels == 0 || pixels > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    fatal("icon size is not zero");
  }
  const int edge = static_cast<int>(pixels);
  QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) fatal("icon size is not zero");
  image.fill(Qt::transparent);
  return image;
}

// A crisp render: each pixel fully takes the colour at its centre, or stays empty.
QImage sample_centres(const QImage& fine, std::uint32_t size) {
  QImage out = blank(size);
  const int edge = static_cast<int>(size);
  for (int y = 0; y < edge; ++y) {
    const auto* row =
        reinterpret_cast<const QRgb*>(fine.constScanLine(y * kCrispSamples + kCentre));
    auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < edge; ++x) {
      const QRgb p = row[x * kCrispSamples + kCentre];
      target[x] = qAlpha(p) >= 128 ? (qUnpremultiply(p) | 0xff000000U) : 0U;
    }
  }
  return out;
}

QImage render_layer(const Layer& layer, std::uint32_t size) {
  QSvgRenderer renderer(QByteArray(layer.svg.data(), static_cast<qsizetype>(layer.svg.size())));
  if (!renderer.isValid()) fatal("the icon SVG sources are valid");
  const std::uint64_t scale = layer.crisp ? kCrispSamples : 1;
  QImage image = blank(std::uint64_t{size} * scale);
  {
    QPainter painter(&image);
    // The view box fills the image: a uniform scale of size / the drawing's width.
    renderer.render(&painter, QRectF(0, 0, image.width(), image.height()));
  }
  return layer.crisp ? sample_centres(image, size) : image;
}

}  // namespace

QImage render_rgba(std::uint32_t size, std::optional<Tint> tint, bool dot) {
  if (size == 0) fatal("icon size is not zero");
  const std::string svg = svg_source(size, tint, dot);
  QImage out;
  if (auto parts = split(svg)) {
    out = render_layer(parts->below, size);
    QImage clipped = render_layer(parts->clipped, size);
    {
      QPainter painter(&clipped);
      painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      painter.drawImage(0, 0, render_layer(parts->clip, size));
    }
    QPainter painter(&out);
    painter.drawImage(0, 0, clipped);
    painter.drawImage(0, 0, render_layer(parts->above, size));
  } else {
    const std::size_t root_end = svg.find('>');
    const bool crisp =
        std::string_view(svg).substr(0, root_end).find(kCrisp) != std::string::npos &&
        std::string_view(svg).substr(root_end).find(kHint) == std::string::npos;
    out = render_layer(Layer{svg, crisp}, size);
  }
  return out.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
}

std::vector<std::uint8_t> render_straight(std::uint32_t size, std::optional<Tint> tint, bool dot) {
  const QImage image = render_rgba(size, tint, dot);
  const auto edge = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> out(edge * edge * 4);
  for (std::size_t y = 0; y < edge; ++y) {
    const uchar* row = image.constScanLine(static_cast<int>(y));
    std::uint8_t* target = out.data() + y * edge * 4;
    for (std::size_t i = 0; i < edge * 4; i += 4) {
      const std::uint8_t a = row[i + 3];
      target[i + 3] = a;
      for (std::size_t c = 0; c < 3; ++c) {
        if (a == 255) {
          target[i + c] = row[i + c];
        } else if (a != 0) {
          const float straight =
              static_cast<float>(row[i + c]) / (static_cast<float>(a) / 255.0F) + 0.5F;
          target[i + c] = static_cast<std::uint8_t>(std::min(std::trunc(straight), 255.0F));
        }
      }
    }
  }
  return out;
}

std::optional<QImage> app_icon_image(std::uint32_t size) {
  std::vector<std::uint8_t> rgba = render_straight(size, std::nullopt, false);
  const std::uint64_t edge = size;
  if (edge > std::numeric_limits<std::uint64_t>::max() / 4 / (edge == 0 ? 1 : edge)) {
    return std::nullopt;
  }
  if (rgba.size() < edge * edge * 4) return std::nullopt;
  const int side = static_cast<int>(size);
  const QImage view(rgba.data(), side, side, static_cast<qsizetype>(side) * 4,
                    QImage::Format_RGBA8888);
  // Straight to straight: the same values, laid out blue, green, red, alpha.
  QImage image = view.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return std::nullopt;
  image.setDevicePixelRatio(1.0);
  return image;
}

}  // namespace kesp::ui::icon
