// The filter-lists page's operations: switching lists, downloads, own lists, the provider's key,
// the never-block exceptions and the files a malware hash stopped.
#include "ui/pages/lists/lists_state.hpp"

#include <algorithm>
#include <utility>

#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "ui/logic/lists_page.hpp"
#include "ui/logic/safe_text.hpp"

namespace kesp::ui::pages::lists {

namespace api = core::api;
namespace json = core::json;
using bridge::CallResult;
using core::text::format;
using host::Input;

namespace {

// `text` with every occurrence of `secret` cut out, so a service that repeats a refused key in
// its error cannot put it on the screen.
std::string without_secret(std::string text, std::string_view secret) {
  // An empty secret would be found at every position, and the loop below would insert ellipses
  // without end.
  if (secret.empty()) return text;
  // Each hit shrinks to one ellipsis and the search goes on from the same place: with the secret
  // abc, "key 'abc' refused" becomes "key '…' refused".
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "\u2026");
  }
  return text;
}

}  // namespace

// The id is part of the confirmation key, so a click that armed one list does not confirm the
// removal of another.
std::string ListsState::list_remove_key(std::string_view id) {
  return format("list-remove:{}", id);
}

std::string ListsState::hash_allow_key(std::string_view sha256) {
  return format("hash-allow:{}", sha256);
}

void ListsState::load() {
  // The two reads are independent: each reply fills its own view, and a failed one leaves the view
  // held before in place.
  host_.service_bridge().call_lists_list(
      host::request_completion<api::ListsView>(host_, [this](CallResult<api::ListsView>& r) {
        if (!r) return host_.show_error(r.error());
        lists_ = std::move(*r);
        // Must follow the assignment above, because it compares and writes the exceptions of the
        // view now in lists_.
        write_back_exceptions();
      }));
  // Its errors other than an unreachable service are not shown: the page keeps its matches.
  host_.service_bridge().call_hashes_list(
      host::request_completion<api::HashesView>(host_, [this](CallResult<api::HashesView>& r) {
        if (r) hashes_ = std::move(*r);
      }));
}

void ListsState::open_inputs() {
  if (inputs_open_) return;
  inputs_open_ = true;
  // The lists may have arrived before the inputs were opened; that earlier write-back did nothing,
  // so it is made up for here.
  write_back_exceptions();
}

// Runs whenever a lists view arrives and once when the inputs open, and does nothing until both
// have happened. exceptions_copy_ records what the service last held, so only a real change there
// touches the input.
void ListsState::write_back_exceptions() {
  if (!inputs_open_ || !lists_) return;
  const std::vector<std::string>& held = lists_->exceptions;
  if (exceptions_copy_ && *exceptions_copy_ == held) return;
  host::TextInput& in = host_.input(Input::ListExceptions);
  // A text being typed is the user's until they save it or leave the input.
  const bool typing = host_.typing_in(Input::ListExceptions) && host_.page() == Page::Lists;
  const std::string copy_text =
      exceptions_copy_ ? logic::join_list_exceptions(*exceptions_copy_) : std::string();
  // Being in the input does not block the write while its text still equals the copy; with no copy
  // yet, that means an empty input. The copy stays old on this return, so the next call tries
  // again.
  if (typing && in.text() != copy_text) return;
  in.set_text(logic::join_list_exceptions(held));
  exceptions_copy_ = held;
}

void ListsState::send_with_reason(std::string_view method, json::Value params, std::string text) {
  if (params.is_object()) {
    // Assigning to an existing key would keep its old place, so it is erased first to make the
    // reason come last. A caller's own reason is replaced, and params that are not an object go
    // out unchanged.
    params.erase("reason");
    params["reason"] = host::kReason;
  }
  host_.clear_confirmation();
  host_.service_bridge().call_value(
      method, std::move(params), host_.write_completion(std::move(text), host::AfterWrite::Reload));
}

// Returns only the end of a sentence, which the callers put after a semicolon: "'X' enabled; the
// first download starts now." Before a lists view has arrived it gives that same default ending.
std::string ListsState::first_download() const {
  // Only where the service downloads at all: otherwise the reason it gave for not doing so.
  if (lists_ && lists_->downloads_off)
    return format("no download: {}.", logic::safe_text(*lists_->downloads_off));
  return "the first download starts now.";
}

void ListsState::update_lists(std::optional<std::string> id) {
  json::Value params = json::Value::object();
  // Without an id the key is still sent, with an explicit null, which asks for every list.
  params["id"] = id ? json::Value(*id) : json::Value(nullptr);
  send_with_reason("lists.update", std::move(params), "Update requested.");
}

void ListsState::set_list_enabled(const std::string& id, const std::string& name, bool enabled) {
  json::Value params = json::Value::object();
  params["id"] = id;
  params["enabled"] = enabled;
  // Only the name shown in the message goes through safe_text; the request carries the id as
  // given.
  const std::string shown = logic::safe_text(name);
  send_with_reason("lists.set_enabled", std::move(params),
                   enabled ? format("'{}' enabled; {}", shown, first_download())
                           : format("'{}' disabled; its rules were removed.", shown));
}

void ListsState::on_list_switch(const std::string& id, const std::string& name, bool on) {
  set_list_enabled(id, name, on);
}

void ListsState::remove_list(const std::string& id) {
  // The first call only arms the confirmation and tells the window of the change; the request goes
  // out when a later call finds the same key armed.
  if (!host_.confirm_or_arm(list_remove_key(id))) {
    emit host_.changed();
    return;
  }
  json::Value params = json::Value::object();
  params["id"] = id;
  send_with_reason("lists.remove", std::move(params), "List removed.");
}

void ListsState::add_list() {
  if (!inputs_open_) return;
  const std::string name(core::text::trim(host_.input(Input::ListName).text()));
  const std::string url(core::text::trim(host_.input(Input::ListAddress).text()));
  // Both texts were trimmed above, so a field holding only spaces counts as empty and nothing is
  // sent.
  if (name.empty() || url.empty()) {
    host_.set_status_message("Name and https:// address are required.", true);
    return;
  }
  json::Value params = json::Value::object();
  params["name"] = name;
  params["url"] = url;
  params["kind"] = add_kind_ == 1 ? "hash" : "ip";
  params["reason"] = host::kReason;
  host_.clear_confirmation();
  // Built before the call, so the message reflects the download state held at sending, not the one
  // at the reply.
  std::string text = format("List '{}' added; {}", logic::safe_text(name), first_download());
  // The form keeps what was typed until the service took the list: a refused one can be fixed.
  host_.service_bridge().call_value(
      "lists.add", std::move(params),
      {host_.receiver(), [this, text = std::move(text)](CallResult<json::Value>&& r) {
         if (r) {
           host_.input(Input::ListName).set_text("");
           host_.input(Input::ListAddress).set_text("");
           host_.put_status_message(text, false);
         } else {
           host_.note_call_failure(r.error());
           host_.show_error(r.error());
         }
         // The page is reloaded after a refusal too, so it shows what the service really holds.
         host_.reload_page();
         emit host_.changed();
       }});
}

void ListsState::configure_list_key(const std::string& id) {
  if (!inputs_open_) return;
  // The key is copied out before the input is emptied below; the copy then moves into the reply
  // handler, which needs it to mask the error text.
  std::string key(core::text::trim(host_.input(Input::ListKey).text()));
  // An empty key ends here without a message, a request or a change to the input.
  if (key.empty()) return;
  // A secret: out of the input as soon as it is on its way.
  host_.input(Input::ListKey).set_text("");
  json::Value params = json::Value::object();
  params["id"] = id;
  params["auth_key"] = key;
  params["reason"] = host::kReason;
  host_.clear_confirmation();
  host_.service_bridge().call_value(
      "lists.configure", std::move(params),
      {host_.receiver(), [this, key = std::move(key)](CallResult<json::Value>&& r) {
         if (r) {
           host_.put_status_message("Key saved; the download starts now.", false);
         } else {
           // Masked before the branch, because both ways out put the sentence on the window. The
           // key searched for is the trimmed one, exactly as it was sent.
           std::string said = without_secret(host_.error_sentence(r.error()), key);
           if (r.error().unavailable) {
             host_.mark_service_failed(std::move(said));
           } else {
             host_.put_status_message(std::move(said), true);
           }
         }
         host_.reload_page();
         emit host_.changed();
       }});
}

void ListsState::save_list_exceptions() {
  if (!inputs_open_) return;
  std::vector<std::string> entries =
      logic::split_list_exceptions(host_.input(Input::ListExceptions).text());
  json::Value params = json::Value::object();
  params["exceptions"] = entries;
  params["reason"] = host::kReason;
  host_.clear_confirmation();
  // The input keeps the text as typed: the service's list replaces it only when it changes
  // later, and a refused save leaves it for the user to mend.
  host_.service_bridge().call_value(
      "lists.set_exceptions", std::move(params),
      {host_.receiver(), [this, entries = std::move(entries)](CallResult<json::Value>&& r) mutable {
         if (r) {
           std::vector<std::string> saved = std::move(entries);
           const json::Value* list =
               r->is_object() && r->contains("exceptions") ? &(*r)["exceptions"] : nullptr;
           if (list != nullptr && list->is_array()) {
             std::vector<std::string> from_reply;
             bool strings = true;
             for (const json::Value& e : *list) {
               if (!e.is_string()) {
                 // One element that is not a string rejects the whole reply list, so the copy is
                 // never a part of it.
                 strings = false;
                 break;
               }
               from_reply.push_back(e.get<std::string>());
             }
             if (strings) saved = std::move(from_reply);
           }
           // Must be set before the reload below: the list coming back then equals the copy, and
           // write_back_exceptions() leaves the typed text standing.
           exceptions_copy_ = std::move(saved);
           host_.put_status_message("Exceptions saved.", false);
         } else {
           host_.note_call_failure(r.error());
           host_.show_error(r.error());
         }
         host_.reload_page();
         emit host_.changed();
       }});
}

void ListsState::allow_hash(const std::string& sha256) {
  // Armed and confirmed like a list's removal, but under its own key prefix, so the two kinds of
  // confirmation cannot be mixed up.
  if (!host_.confirm_or_arm(hash_allow_key(sha256))) {
    emit host_.changed();
    return;
  }
  json::Value params = json::Value::object();
  params["sha256"] = sha256;
  send_with_reason("hashes.allow", std::move(params),
                   "Exception added; the program is no longer blocked.");
}

// Needs no second click, unlike allow_hash(): the request goes out on the first call.
void ListsState::disallow_hash(const std::string& sha256) {
  json::Value params = json::Value::object();
  params["sha256"] = sha256;
  send_with_reason("hashes.disallow", std::move(params), "Exception removed.");
}

void ListsState::hold_lists_view(api::ListsView view) {
  lists_ = std::move(view);
  // Takes the same path as a loaded view, so the exceptions input follows this one by the same
  // rules.
  write_back_exceptions();
  emit host_.changed();
}

void ListsState::set_add_kind(std::uint8_t kind) {
  // Any value but 1 becomes 0, so add_list() has only two kinds to tell apart: a 5 is held as 0
  // and sent as "ip".
  add_kind_ = kind == 1 ? 1 : 0;
  emit host_.changed();
}

// The pointer leads into the held view and is good only until the next lists reply replaces it.
// Before the first reply there is nothing to find.
const api::ListView* ListsState::find_list(std::string_view id) const {
  if (!lists_) return nullptr;
  const auto it = std::find_if(lists_->items.begin(), lists_->items.end(),
                               [&](const api::ListView& v) { return v.id == id; });
  return it == lists_->items.end() ? nullptr : &*it;
}

const core::model::HashMatch* ListsState::find_match(std::string_view sha256) const {
  if (!hashes_) return nullptr;
  const auto it = std::find_if(hashes_->matches.begin(), hashes_->matches.end(),
                               [&](const core::model::HashMatch& m) { return m.sha256 == sha256; });
  return it == hashes_->matches.end() ? nullptr : &*it;
}

// A view that has not arrived adds no keys, so the result may hold lists only, hashes only or
// nothing.
std::vector<row_menu::RowKey> ListsState::row_keys() const {
  std::vector<row_menu::RowKey> keys;
  if (lists_)
    for (const auto& l : lists_->items)
      keys.push_back(row_menu::RowKey::of_text(row_menu::RowKind::List, l.id));
  if (hashes_)
    for (const auto& m : hashes_->matches)
      keys.push_back(row_menu::RowKey::of_text(row_menu::RowKind::Hash, m.sha256));
  return keys;
}

}  // namespace kesp::ui::pages::lists
