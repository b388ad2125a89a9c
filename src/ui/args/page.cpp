/*
 * Translates between pages and their command-line names through one constant table. Going from
 * page to name is an index by ordinal; going back is a search in page order, either exact or
 * ignoring ASCII case.
 */
#include "ui/args/page.hpp"

#include "core/text/ascii.hpp"

namespace kesp::ui {

namespace {

// The rows must follow the order of Page: Network has ordinal 4 and reads the fifth row, so a
// swapped row would give a page another's name.
constexpr std::array<PossibleValue, kPages.size()> kValues = {{
    {"overview", ""},
    {"wildcards", ""},
    {"rules", ""},
    {"blocked", ""},
    {"network", "Network monitor"},
    {"lists", ""},
    {"alerts", ""},
    {"audit", ""},
    {"system", "Windows service and MCP access"},
    {"settings", "Per-user settings of the window"},
}};

}  // namespace

PossibleValue possible_value(Page page) { return kValues[static_cast<std::size_t>(page)]; }

std::string_view page_name(Page page) { return possible_value(page).name; }

std::optional<Page> page_named(std::string_view name) {
  for (Page p : kPages) {
    if (page_name(p) == name) return p;
  }
  return std::nullopt;
}

std::optional<Page> page_named_any_case(std::string_view name) {
  for (Page p : kPages) {
    if (core::text::iequals_ascii(page_name(p), name)) return p;
  }
  return std::nullopt;
}

}  // namespace kesp::ui
