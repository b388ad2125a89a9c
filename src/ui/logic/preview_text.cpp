#include "ui/logic/preview_text.hpp"

#include "core/text/format.hpp"

namespace kesp::ui::logic {

std::string preview_count_text(const core::api::PreviewResult& preview) {
  if (preview.scan_complete) return core::text::format("{} matching programs", preview.total);
  return core::text::format("at least {} matching programs (scan stopped early)", preview.total);
}

}  // namespace kesp::ui::logic
