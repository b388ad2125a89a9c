// The filter-lists page's operations: switching lists, downloads, own lists, the provider's key,
// the never-block exceptions and the files a malware hash stopped.
#include <string>
#include <utility>
#include <vector>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/app/kesp_app.hpp"
#include "ui/logic/lists_page.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::app {

namespace json = core::json;
using bridge::CallResult;
using core::text::format;

namespace {

// `text` with every occurrence of `secret` cut out, so a service that repeats a refused key in
// its error cannot put it on the screen.
std::string without_secret(std::string text, std::string_view secret) {
  // An empty string is found at every position, so without this return the loop would insert
  // ellipses without end.
  if (secret.empty()) return text;
  // Each hit becomes one ellipsis and the search goes on from that place: with the secret "k1",
  // "bad k1, k1" turns into "bad …, …".
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "\u2026");
  }
  return text;
}

}  // namespace

// The id is part of the key, so arming the removal of one list does not confirm the removal of
// another.
std::string KespApp::list_remove_key(std::string_view id) { return format("list-remove:{}", id); }

std::string KespApp::hash_allow_key(std::string_view sha256) {
  return format("hash-allow:{}", sha256);
}

void KespApp::open_lists_inputs() {
  if (lists_inputs_open_) return;
  // Set before the write-back, which returns at once while the flag is false. The flag also keeps
  // the handlers that read these inputs from running too early.
  lists_inputs_open_ = true;
  write_back_list_exceptions();
}

void KespApp::write_back_list_exceptions() {
  // Opening the inputs and receiving the lists view can come in either order; whichever comes
  // second passes this test and fills the input.
  if (!lists_inputs_open_ || !lists_) return;
  const std::vector<std::string>& held = lists_->exceptions;
  // The copy is the service's list as last written to or saved from the input. While the service
  // still holds that list, the text stays as it is, even if the user has edited it.
  if (list_exceptions_copy_ && *list_exceptions_copy_ == held) return;
  TextInput& in = input(Input::ListExceptions);
  // A text being typed is the user's until they save it or leave the input.
  const bool typing = focus_ == Focus::on(Input::ListExceptions) && page_ == Page::Lists;
  // Before the first write there is no copy, so an untouched input is one whose text is empty.
  const std::string copy_text =
      list_exceptions_copy_ ? logic::join_list_exceptions(*list_exceptions_copy_) : std::string();
  // Leaves the copy unchanged too, so the next lists view compares again and can fill the input
  // once the user has left it. Focus alone does not block the update: text equal to the copy is
  // replaced.
  if (typing && in.text() != copy_text) return;
  set_input_text(in, logic::join_list_exceptions(held));
  list_exceptions_copy_ = held;
}

void KespApp::send_with_reason(std::string_view method, json::Value params, std::string text) {
  if (params.is_object()) {
    // A reason set by the caller gives way to kReason. Params that are not an object go out
    // without one.
    params.erase("reason");
    params["reason"] = kReason;
  }
  // A write drops any armed confirmation, so a first click made before it cannot be completed by a
  // click after it.
  confirm_.clear();
  perform_and_reload(method, std::move(params), std::move(text));
}

void KespApp::update_lists(std::optional<std::string> id) {
  json::Value params = json::Value::object();
  // Without an id the key is still sent, with an explicit null.
  params["id"] = id ? json::Value(*id) : json::Value(nullptr);
  send_with_reason("lists.update", std::move(params), "Update requested.");
}

void KespApp::set_list_enabled(const std::string& id, const std::string& name, bool enabled) {
  json::Value params = json::Value::object();
  params["id"] = id;
  params["enabled"] = enabled;
  // Just the text on the screen goes through safe_text; the service gets the id as it is.
  const std::string shown = logic::safe_text(name);
  send_with_reason("lists.set_enabled", std::move(params),
                   enabled ? format("'{}' enabled; the first download starts now.", shown)
                           : format("'{}' disabled; its rules were removed.", shown));
}

void KespApp::on_list_switch(const std::string& id, const std::string& name, bool on) {
  set_list_enabled(id, name, on);
}

void KespApp::remove_list(const std::string& id) {
  // The first call arms and redraws, so the button can show its armed state; a second call while
  // it is still armed sends the removal.
  if (!confirm_or_arm(list_remove_key(id))) {
    emit changed();
    return;
  }
  json::Value params = json::Value::object();
  params["id"] = id;
  send_with_reason("lists.remove", std::move(params), "List removed.");
}

void KespApp::add_list() {
  if (!lists_inputs_open_) return;
  const std::string name(core::text::trim(input(Input::ListName).text()));
  const std::string url(core::text::trim(input(Input::ListAddress).text()));
  // Both are trimmed first, so an input holding only spaces counts as empty and nothing is sent.
  if (name.empty() || url.empty()) {
    set_status_message("Name and https:// address are required.", true);
    return;
  }
  json::Value params = json::Value::object();
  params["name"] = name;
  params["url"] = url;
  // set_add_kind lets in only 0 and 1, so whatever is not "hash" is "ip".
  params["kind"] = add_kind_ == 1 ? "hash" : "ip";
  params["reason"] = kReason;
  confirm_.clear();
  // Built before the call and moved into the callback, so the message names the list that was
  // sent, whatever the input holds when the reply comes.
  std::string text =
      format("List '{}' added; the first download starts now.", logic::safe_text(name));
  // The form keeps what was typed until the service took the list: a refused one can be fixed.
  bridge_->call_value("lists.add", std::move(params),
                      {life_, [this, text = std::move(text)](CallResult<json::Value>&& r) {
                         if (r) {
                           set_input_text(input(Input::ListName), "");
                           set_input_text(input(Input::ListAddress), "");
                           status_message_ = text;
                           status_message_is_error_ = false;
                         } else {
                           // An unreachable service concerns the whole window, not just this form,
                           // so the status turns to failed as well.
                           if (r.error().unavailable)
                             status_ = logic::StatusFailed{sentence(r.error())};
                           show_error(r.error());
                         }
                         // Runs after a refusal too, so the page shows what the service really
                         // holds.
                         load_page_data();
                         emit changed();
                       }});
}

void KespApp::configure_list_key(const std::string& id) {
  if (!lists_inputs_open_) return;
  std::string key(core::text::trim(input(Input::ListKey).text()));
  // Nothing to send: returns without a message, and an armed confirmation stays armed.
  if (key.empty()) return;
  // A secret: out of the input as soon as it is on its way.
  set_input_text(input(Input::ListKey), "");
  json::Value params = json::Value::object();
  params["id"] = id;
  params["auth_key"] = key;
  params["reason"] = kReason;
  confirm_.clear();
  bridge_->call_value("lists.configure", std::move(params),
                      {life_, [this, key = std::move(key)](CallResult<json::Value>&& r) {
                         if (r) {
                           status_message_ = "Key saved; the download starts now.";
                           status_message_is_error_ = false;
                         } else {
                           // The callback keeps its own copy of the key just for this. Both
                           // branches below use the cut sentence, and show_error is not called
                           // because it would be given the uncut error.
                           const std::string said = without_secret(sentence(r.error()), key);
                           if (r.error().unavailable) {
                             status_ = logic::StatusFailed{said};
                           } else {
                             status_message_ = said;
                             status_message_is_error_ = true;
                           }
                         }
                         load_page_data();
                         emit changed();
                       }});
}

void KespApp::save_list_exceptions() {
  if (!lists_inputs_open_) return;
  // The entries are copied into the params and then moved into the callback, which needs them if
  // the reply carries no usable list.
  std::vector<std::string> entries =
      logic::split_list_exceptions(input(Input::ListExceptions).text());
  json::Value params = json::Value::object();
  params["exceptions"] = entries;
  params["reason"] = kReason;
  confirm_.clear();
  // The input keeps the text as typed: the service's list replaces it only when it changes
  // later, and a refused save leaves it for the user to mend.
  bridge_->call_value(
      "lists.set_exceptions", std::move(params),
      {life_, [this, entries = std::move(entries)](CallResult<json::Value>&& r) mutable {
         if (r) {
           // What was sent is the fallback; a list in the reply is preferred, since the service
           // may have stored the entries in another form.
           std::vector<std::string> saved = std::move(entries);
           const json::Value* list =
               r->is_object() && r->contains("exceptions") ? &(*r)["exceptions"] : nullptr;
           if (list != nullptr && list->is_array()) {
             std::vector<std::string> from_reply;
             // One element that is not a string discards the reply's whole list: after ["a", 5]
             // the entries sent are kept, not just "a".
             bool strings = true;
             for (const json::Value& e : *list) {
               if (!e.is_string()) {
                 strings = false;
                 break;
               }
               from_reply.push_back(e.get<std::string>());
             }
             if (strings) saved = std::move(from_reply);
           }
           // Set before the page reloads: when the lists view then brings the same entries,
           // write_back_list_exceptions sees no difference and leaves the typed text alone.
           list_exceptions_copy_ = std::move(saved);
           status_message_ = "Exceptions saved.";
           status_message_is_error_ = false;
         } else {
           if (r.error().unavailable) status_ = logic::StatusFailed{sentence(r.error())};
           show_error(r.error());
         }
         load_page_data();
         emit changed();
       }});
}

void KespApp::allow_hash(const std::string& sha256) {
  // Letting a blocked program run takes two clicks, armed per hash; disallow_hash, which takes the
  // exception back, is sent at once.
  if (!confirm_or_arm(hash_allow_key(sha256))) {
    emit changed();
    return;
  }
  json::Value params = json::Value::object();
  params["sha256"] = sha256;
  send_with_reason("hashes.allow", std::move(params),
                   "Exception added; the program is no longer blocked.");
}

void KespApp::disallow_hash(const std::string& sha256) {
  json::Value params = json::Value::object();
  params["sha256"] = sha256;
  send_with_reason("hashes.disallow", std::move(params), "Exception removed.");
}

void KespApp::hold_lists_view(core::api::ListsView view) {
  // Stored first, because the write-back compares the input with lists_.
  lists_ = std::move(view);
  write_back_list_exceptions();
  emit changed();
}

void KespApp::set_add_kind(std::uint8_t kind) {
  // Values other than 1 become 0, so 7 selects the same kind as 0.
  add_kind_ = kind == 1 ? 1 : 0;
  emit changed();
}

}  // namespace kesp::ui::app
