/*
 * Filters the copy it was given in place; std::erase_if keeps the remaining entries in order and
 * drops repeated matches too.
 */
#include "ui/logic/exception_list.hpp"

#include <algorithm>

#include "core/text/ascii.hpp"

namespace kesp::ui::logic {

std::vector<std::string> without_exception(std::vector<std::string> exceptions,
                                           std::string_view entry) {
  std::erase_if(exceptions,
                [&](const std::string& item) { return core::text::iequals_ascii(item, entry); });
  return exceptions;
}

}  // namespace kesp::ui::logic
