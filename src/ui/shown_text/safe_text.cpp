/*
 * Copies valid text that needs no escaping, and has escape_controls rewrite the whole of any other
 * text.
 */
#include "ui/shown_text/safe_text.hpp"

#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"

namespace kesp::ui::shown_text {

std::string safe_text(std::string_view s) {
  namespace text = core::text;
  if (text::needs_escaping(s) || !text::is_valid_utf8(s)) return text::escape_controls(s);
  return std::string(s);
}

}  // namespace kesp::ui::shown_text
