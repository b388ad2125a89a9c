// The settings page's operations: the four lookup templates (checked, saved in the per-user file,
// reset) and the notification exceptions the service keeps.
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/exception_list.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace json = core::json;
using bridge::CallResult;
using core::text::format;

namespace {

// The position counts: input i belongs to lookups::kAllKinds[i] and to lookup_errors_[i]. Changing
// the order here alone would load and save one kind's template under another.
constexpr std::array<KespApp::Input, 4> kLookupInputs = {
    KespApp::Input::LookupIp, KespApp::Input::LookupSha256, KespApp::Input::LookupWhois,
    KespApp::Input::LookupPort};

}  // namespace

// Fills the inputs once. Later calls return at once, so a text typed but not yet saved is not
// overwritten. save_settings and add_notification_exception do nothing until this has run.
void KespApp::open_settings_form() {
  if (settings_form_open_) return;
  settings_form_open_ = true;
  for (std::size_t i = 0; i < kLookupInputs.size(); ++i)
    set_input_text(input(kLookupInputs[i]), ui_settings_.lookups.of(lookups::kAllKinds[i]));
}

// Goes through all the templates before it decides, so each bad one gets its own error in one
// pass. Three good and one bad write nothing.
void KespApp::save_settings() {
  if (!settings_form_open_) return;
  // The edits go into a copy, which leaves ui_settings_ as it was when a template is refused.
  ui_settings::UiSettings copy = ui_settings_;
  bool usable = true;
  for (std::size_t i = 0; i < kLookupInputs.size(); ++i) {
    const std::string text(core::text::trim(input(kLookupInputs[i]).text()));
    // Assigned on every pass, so this also removes the error of a template that has since been
    // corrected.
    lookup_errors_[i] = lookups::validate_template(text);
    if (lookup_errors_[i]) usable = false;
    copy.lookups.of(lookups::kAllKinds[i]) = text;
  }
  if (usable) {
    write_settings(std::move(copy));
    return;
  }
  emit changed();
}

// Writes the defaults at once and needs no open form. If one is open its inputs are refilled, or
// the next save would write the old texts back.
void KespApp::reset_settings() {
  ui_settings::UiSettings defaults;
  defaults.lookups = ui_settings::default_lookups();
  // What the file held by hand is kept aside as on any other save.
  defaults.keep_bad_file = ui_settings_.keep_bad_file;
  if (settings_form_open_) {
    for (std::size_t i = 0; i < kLookupInputs.size(); ++i)
      set_input_text(input(kLookupInputs[i]), defaults.lookups.of(lookups::kAllKinds[i]));
  }
  // This path skips the check in save_settings, so errors from an earlier attempt have to be
  // cleared here.
  lookup_errors_ = {};
  write_settings(std::move(defaults));
}

// Tries the file, then puts the settings in effect and shows one message for either outcome.
// is_error starts as true and only a finished save turns it off, so a missing path and a failed
// save both count as errors.
void KespApp::write_settings(ui_settings::UiSettings settings) {
  std::string text;
  bool is_error = true;
  if (const auto file = ui_settings::path()) {
    std::ostream& diagnostics = services_.diagnostics ? *services_.diagnostics : std::cerr;
    if (auto saved = ui_settings::save(*file, settings, diagnostics); saved) {
      text = format("Settings saved in {}.", ui_settings::path_text(*file));
      is_error = false;
    } else {
      text = format("Cannot save the settings: {}", saved.error());
    }
  } else {
    text = "Cannot save the settings: APPDATA is not set.";
  }
  // In effect until the program ends, whether or not the file could be written.
  ui_settings_ = std::move(settings);
  status_message_ = std::move(text);
  status_message_is_error_ = is_error;
  emit changed();
}

// notifications_ must have been loaded, since a change is built from its list. exceptions_sending_
// stays set from send_exceptions until the reload behind it has answered, whether that succeeds or
// not.
bool KespApp::exception_changes_possible() const {
  return kesp_enabled() && notifications_.has_value() && !exceptions_sending_;
}

void KespApp::add_notification_exception() {
  if (!settings_form_open_) return;
  const std::string entry(core::text::trim(input(Input::ExceptionNew).text()));
  if (entry.empty()) return;
  // The service replaces its whole list: one built from an unknown or stale list would undo
  // what is there.
  if (!exception_changes_possible()) return;
  send_exceptions(logic::add_exception(notifications_->exceptions, entry),
                  format("No more notifications for {}.", logic::safe_text(entry)), entry);
}

// Passes no added entry, so the reply leaves the input for new exceptions alone.
void KespApp::remove_notification_exception(const std::string& entry) {
  if (!exception_changes_possible()) return;
  send_exceptions(logic::without_exception(notifications_->exceptions, entry),
                  format("{} notifies again.", logic::safe_text(entry)), std::nullopt);
}

// Sends the complete new list, then on either result refreshes the status and fetches the list
// again. It does not test exception_changes_possible itself; the caller must have done so.
void KespApp::send_exceptions(const std::vector<std::string>& exceptions, std::string text,
                              std::optional<std::string> added) {
  json::Value params = json::Value::object();
  params["exceptions"] = exceptions;
  params["reason"] = kReason;
  // Set before the request goes out. With A held, adding B and then C from the same list would
  // send A, B and then A, C, and B would be lost.
  exceptions_sending_ = true;
  bridge_->call_value(
      "notifications.set_exceptions", std::move(params),
      {life_,
       [this, text = std::move(text), added = std::move(added)](CallResult<json::Value>&& r) {
         if (r) {
           status_message_ = text;
           status_message_is_error_ = false;
           // Emptied only while it holds what was added: a text typed meanwhile stays.
           if (added && core::text::trim(input(Input::ExceptionNew).text()) == *added) {
             set_input_text(input(Input::ExceptionNew), "");
             if (page_ == Page::Settings) {
               focus_ = Focus::on(Input::ExceptionNew);
             } else {
               // Away from the settings page the focus is not moved; the wish is kept for
               // take_exception_refocus.
               refocus_exception_input_ = true;
             }
           }
         } else {
           // The held status no longer stands when the service can't be reached. With the failure
           // in its place kesp_enabled turns false until a refresh brings a new status.
           if (r.error().unavailable) status_ = logic::StatusFailed{sentence(r.error())};
           show_error(r.error());
         }
         refresh_status();
         // Changes stay closed until the list that holds this one is back.
         using List = core::api::NotificationsListResult;
         // Fetched after a failed change as well, because only this reply opens the list for
         // changes again.
         bridge_->call_notifications_list({life_, [this](CallResult<List>&& list) {
                                             // Cleared before the result is looked at; a failed
                                             // load would otherwise leave changes closed for good.
                                             exceptions_sending_ = false;
                                             if (list) {
                                               notifications_ = std::move(*list);
                                             } else {
                                               if (list.error().unavailable)
                                                 status_ =
                                                     logic::StatusFailed{sentence(list.error())};
                                               show_error(list.error());
                                             }
                                             emit changed();
                                           }});
         emit changed();
       }});
  emit changed();
}

// Uses up the wish left by send_exceptions. The flag is cleared first, so the focus moves once and
// a further call neither moves it nor emits.
void KespApp::take_exception_refocus() {
  if (!refocus_exception_input_) return;
  refocus_exception_input_ = false;
  focus_ = Focus::on(Input::ExceptionNew);
  emit changed();
}

}  // namespace kesp::ui::app
