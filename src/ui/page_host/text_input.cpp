// One text input's text and its Enter.
#include "ui/page_host/text_input.hpp"

#include <utility>

namespace kesp::ui::pages::host {

TextInput::TextInput(std::string placeholder, QObject* parent)
    : QObject(parent), placeholder_(std::move(placeholder)) {}

void TextInput::set_text(std::string_view text) {
  if (text == text_) return;
  text_ = std::string(text);
  emit changed();
}

void TextInput::confirm() { emit confirmed(); }

}  // namespace kesp::ui::pages::host
