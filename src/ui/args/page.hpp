// The ten pages of the main window. One table gives each its command-line name and help text;
// the command line, its help, the single-instance message and the windows all read it, so a
// page has exactly one name, in lower case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesp::ui {

// In their fixed order, which is also their ordinal.
enum class Page : std::uint8_t {
  Overview,
  Wildcards,
  Rules,
  Blocked,
  Network,
  Lists,
  Alerts,
  Audit,
  System,
  Settings,
};

inline constexpr std::array<Page, 10> kPages = {
    Page::Overview, Page::Wildcards, Page::Rules, Page::Blocked, Page::Network,
    Page::Lists,    Page::Alerts,    Page::Audit, Page::System,  Page::Settings,
};

// A page's name and help text (empty for the seven without one).
struct PossibleValue {
  std::string_view name;
  std::string_view help;
};

[[nodiscard]] PossibleValue possible_value(Page page);
[[nodiscard]] std::string_view page_name(Page page);
// The page of exactly this name (lower case included), as the command line takes it.
[[nodiscard]] std::optional<Page> page_named(std::string_view name);
// The page of this name in any ASCII case, as the single-instance message takes it.
[[nodiscard]] std::optional<Page> page_named_any_case(std::string_view name);

}  // namespace kesp::ui
