// The settings page's state: the form of the four lookup templates (checked, saved in the per-user
// file, reset) and the changes of the notification exceptions the service keeps.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ui/page_host/page_host.hpp"
#include "ui/ui_settings/ui_settings.hpp"

namespace kesp::ui::pages::settings {

class SettingsState {
 public:
  explicit SettingsState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // The page's first draw fills the template inputs with the templates in effect.
  void open_form();
  [[nodiscard]] bool form_open() const { return form_open_; }
  void save();
  void reset();
  // Makes `settings` the ones in effect, writes them and says how that went.
  void write_settings(ui_settings::UiSettings settings);
  void add_exception();
  void remove_exception(const std::string& entry);
  // Add and remove: kesp enabled, the service's list held and no change of it on its way.
  [[nodiscard]] bool exception_changes_possible() const;
  [[nodiscard]] const std::array<std::optional<std::string>, 4>& lookup_errors() const {
    return lookup_errors_;
  }
  // The page shows: a successful add asked meanwhile for the focus in its input.
  void take_exception_refocus();
  [[nodiscard]] bool clear_exception_input() const { return clear_exception_input_; }

 private:
  // `added`: the entry an add sent, whose input is emptied after success.
  void send_exceptions(const std::vector<std::string>& exceptions, std::string text,
                       std::optional<std::string> added);

  host::PageHost& host_;
  bool form_open_ = false;
  std::array<std::optional<std::string>, 4> lookup_errors_{};
  bool exceptions_sending_ = false;
  bool refocus_exception_input_ = false;
  bool clear_exception_input_ = false;
};

}  // namespace kesp::ui::pages::settings
