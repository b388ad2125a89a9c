/*
 * Words the total before adding the "at least" phrase, so that one match stays singular in both
 * forms.
 */
#include "ui/logic/preview_text.hpp"

#include "core/text/format.hpp"
#include "ui/logic/record_text.hpp"

namespace kesp::ui::logic {

std::string preview_count_text(const core::api::PreviewResult& preview) {
  std::string count = plural(preview.total, "matching program");
  if (preview.scan_complete) return count;
  return core::text::format("at least {} (scan stopped early)", count);
}

}  // namespace kesp::ui::logic
