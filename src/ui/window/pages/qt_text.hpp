// The window's UTF-8 texts as Qt strings, as the page models and the window's other models hand
// them to their views (in the window's namespace, which the page models' nests in).
#pragma once

#include <QString>
#include <string_view>

namespace kesp::ui::window {

[[nodiscard]] inline QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace kesp::ui::window
