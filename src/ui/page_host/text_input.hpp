// One single-line text input of the main window: its text and the placeholder it shows while
// empty. The window's views bind to it; the window and its pages listen to its changes and Enter.
#pragma once

#include <QObject>
#include <string>
#include <string_view>

namespace kesp::ui::pages::host {

class TextInput final : public QObject {
  Q_OBJECT

 public:
  TextInput(std::string placeholder, QObject* parent);

  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::string& placeholder() const { return placeholder_; }
  // The whole text; `changed` only when it differs.
  void set_text(std::string_view text);
  // Enter in the input.
  void confirm();

 signals:
  void changed();
  void confirmed();

 private:
  std::string placeholder_;
  std::string text_;
};

}  // namespace kesp::ui::pages::host
