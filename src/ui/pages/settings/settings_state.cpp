// The settings page's operations: the lookup templates and the notification exceptions.
#include "ui/pages/settings/settings_state.hpp"

#include <string>
#include <utility>
#include <vector>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/exception_list.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"
#include "ui/lookups/lookups.hpp"

namespace kesp::ui::pages::settings {

namespace json = core::json;
using bridge::CallResult;
using core::text::format;
using host::Input;

namespace {

// Runs the lookup template form and the notification exceptions. The order here must match
// lookups::kAllKinds, since one index picks the input, its template and its error. save() and
// reset() both end in write_settings(), which stores the file and puts the settings in effect.
// Adding and removing an exception both end in send_exceptions(), which blocks further changes
// until the service's list has been read again.
constexpr std::array<Input, 4> kSettingsLookupInputs = {Input::LookupIp, Input::LookupSha256,
                                                        Input::LookupWhois, Input::LookupPort};

}  // namespace

// Runs its body once. A second connection would add the exception twice for one Enter, and filling
// the inputs again would overwrite what the user has typed.
void SettingsState::open_form() {
  if (form_open_) return;
  form_open_ = true;
  // Enter in the exception input adds, as the button beside it does.
  QObject::connect(&host_.input(Input::ExceptionNew), &host::TextInput::confirmed, &host_,
                   [this] { add_exception(); });
  for (std::size_t i = 0; i < kSettingsLookupInputs.size(); ++i)
    host_.input(kSettingsLookupInputs[i])
        .set_text(host_.ui_settings().lookups.of(lookups::kAllKinds[i]));
}

// Checks all four templates before deciding, so every error shows at once. One bad template keeps
// the whole copy from being written, and the settings in effect stay as they were.
void SettingsState::save() {
  if (!form_open_) return;
  ui_settings::UiSettings copy = host_.ui_settings();
  bool usable = true;
  for (std::size_t i = 0; i < kSettingsLookupInputs.size(); ++i) {
    const std::string text(core::text::trim(host_.input(kSettingsLookupInputs[i]).text()));
    lookup_errors_[i] = lookups::validate_template(text);
    if (lookup_errors_[i]) usable = false;
    copy.lookups.of(lookups::kAllKinds[i]) = text;
  }
  if (usable) {
    write_settings(std::move(copy));
    return;
  }
  emit host_.changed();
}

// Starts from fresh settings rather than a copy, so stored table sorts go back to their defaults
// along with the templates.
void SettingsState::reset() {
  ui_settings::UiSettings defaults;
  defaults.lookups = ui_settings::default_lookups();
  // What the file held by hand is kept aside as on any other save.
  defaults.keep_bad_file = host_.ui_settings().keep_bad_file;
  if (form_open_) {
    for (std::size_t i = 0; i < kSettingsLookupInputs.size(); ++i)
      host_.input(kSettingsLookupInputs[i]).set_text(defaults.lookups.of(lookups::kAllKinds[i]));
  }
  // The errors belonged to texts that have just been replaced.
  lookup_errors_ = {};
  write_settings(std::move(defaults));
}

void SettingsState::write_settings(ui_settings::UiSettings settings) {
  std::string text;
  // Stays true on both failing paths; only a completed save clears it.
  bool is_error = true;
  if (const auto file = ui_settings::path()) {
    if (auto saved = ui_settings::save(*file, settings, host_.diagnostics()); saved) {
      text = format("Settings saved in {}.", ui_settings::path_text(*file));
      is_error = false;
    } else {
      text = format("Cannot save the settings: {}", saved.error());
    }
  } else {
    text = "Cannot save the settings: APPDATA is not set.";
  }
  // In effect until the program ends, whether or not the file could be written.
  host_.set_ui_settings(std::move(settings));
  // Comes after the settings are moved away; the text was built beforehand and does not depend on
  // them.
  host_.set_status_message(std::move(text), is_error);
}

bool SettingsState::exception_changes_possible() const {
  return host_.kesp_enabled() && host_.notifications().has_value() && !exceptions_sending_;
}

void SettingsState::add_exception() {
  if (!form_open_) return;
  const std::string entry(core::text::trim(host_.input(Input::ExceptionNew).text()));
  if (entry.empty()) return;
  // The service replaces its whole list: one built from an unknown or stale list would undo
  // what is there.
  if (!exception_changes_possible()) return;
  send_exceptions(logic::add_exception(host_.notifications()->exceptions, entry),
                  format("No more notifications for {}.", logic::safe_text(entry)), entry);
}

void SettingsState::remove_exception(const std::string& entry) {
  if (!exception_changes_possible()) return;
  send_exceptions(logic::without_exception(host_.notifications()->exceptions, entry),
                  format("{} notifies again.", logic::safe_text(entry)), std::nullopt);
}

// Makes two calls in a row: the change, then a fresh read of the list. exceptions_sending_ stays
// set from here until the second reply, whether or not the change succeeded.
void SettingsState::send_exceptions(const std::vector<std::string>& exceptions, std::string text,
                                    std::optional<std::string> added) {
  json::Value params = json::Value::object();
  params["exceptions"] = exceptions;
  params["reason"] = host::kReason;
  exceptions_sending_ = true;
  host_.service_bridge().call_value(
      "notifications.set_exceptions", std::move(params),
      {host_.receiver(),
       [this, text = std::move(text), added = std::move(added)](CallResult<json::Value>&& r) {
         if (r) {
           host_.put_status_message(text, false);
           // Emptied only while it holds what was added: a text typed meanwhile stays.
           if (added && core::text::trim(host_.input(Input::ExceptionNew).text()) == *added) {
             host_.input(Input::ExceptionNew).set_text("");
             if (host_.page() == Page::Settings) {
               host_.focus_input(Input::ExceptionNew);
             } else {
               // The input is not on the page shown, so the focus waits for
               // take_exception_refocus().
               refocus_exception_input_ = true;
             }
           }
         } else {
           host_.note_call_failure(r.error());
           host_.show_error(r.error());
         }
         host_.refresh_status();
         // Changes stay closed until the list that holds this one is back.
         using List = core::api::NotificationsListResult;
         host_.service_bridge().call_notifications_list(
             {host_.receiver(), [this](CallResult<List>&& list) {
                // Cleared on failure too, or one failed read would block adding and removing until
                // the program ends.
                exceptions_sending_ = false;
                if (list) {
                  host_.hold_notifications(std::move(*list));
                } else {
                  host_.note_call_failure(list.error());
                  host_.show_error(list.error());
                }
                emit host_.changed();
              }});
         emit host_.changed();
       }});
  emit host_.changed();
}

void SettingsState::take_exception_refocus() {
  if (!refocus_exception_input_) return;
  // Dropped before use, so the focus is taken once and later draws leave it where the user put it.
  refocus_exception_input_ = false;
  host_.focus_input(Input::ExceptionNew);
  emit host_.changed();
}

}  // namespace kesp::ui::pages::settings
