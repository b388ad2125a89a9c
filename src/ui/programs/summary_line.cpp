/*
 * Gathers the version fields that are present, in display order, and joins them into one line.
 */
#include "ui/programs/summary_line.hpp"

#include <vector>

namespace kesp::ui::programs {

std::optional<std::string> summary_line(const windows::details::ProgramDetails& d) {
  if (!d.version) return std::nullopt;
  const auto& v = *d.version;
  // The parts point into `d`, which outlives them here, so no text is copied before the join.
  std::vector<const std::string*> parts;
  if (v.description) {
    parts.push_back(&*v.description);
  } else if (v.product) {
    parts.push_back(&*v.product);
  }
  if (v.company) parts.push_back(&*v.company);
  if (v.product_version) {
    parts.push_back(&*v.product_version);
  } else if (v.file_version) {
    parts.push_back(&*v.file_version);
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string* p : parts) {
    if (!out.empty()) out += " \u00b7 ";
    out += *p;
  }
  return out;
}

}  // namespace kesp::ui::programs
