// The filter-lists page's state: the lists and the hash matches the service sent, the page's four
// inputs (exceptions, the provider's key, a new list's name and address), the kind of list the
// add form makes, and the page's writes. The exceptions the service holds are written into their
// input unless the user is typing a text of their own there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/hash_records.hpp"
#include "core/api/list_records.hpp"
#include "core/json/value.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::pages::lists {

class ListsState {
 public:
  explicit ListsState(host::PageHost& host) : host_(host) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }

  // lists.list and hashes.list.
  void load();
  // The page's first draw makes its four inputs its own (and writes the held exceptions in).
  void open_inputs();
  [[nodiscard]] bool inputs_open() const { return inputs_open_; }
  // Puts "reason" last into the params object and sends it; the page is reloaded after the reply.
  void send_with_reason(std::string_view method, core::json::Value params, std::string text);
  // One list, or every list without an id.
  void update_lists(std::optional<std::string> id);
  void set_list_enabled(const std::string& id, const std::string& name, bool enabled);
  void on_list_switch(const std::string& id, const std::string& name, bool on);
  // On the second click on the same list within 4 s.
  void remove_list(const std::string& id);
  // The add-a-list form; its name and address are cleared only when the service took the list.
  void add_list();
  // The shared key input, trimmed, for that list; the input is emptied as the key is sent.
  void configure_list_key(const std::string& id);
  void save_list_exceptions();
  // On the second click on the same hash within 4 s.
  void allow_hash(const std::string& sha256);
  void disallow_hash(const std::string& sha256);
  // 0 an IP list, 1 a hash list.
  void set_add_kind(std::uint8_t kind);
  [[nodiscard]] std::uint8_t add_kind() const { return add_kind_; }
  // A lists view held as if the service had sent it (tests of what only a rare state shows).
  void hold_lists_view(core::api::ListsView view);

  [[nodiscard]] static std::string list_remove_key(std::string_view id);
  [[nodiscard]] static std::string hash_allow_key(std::string_view sha256);

  [[nodiscard]] const std::optional<core::api::ListsView>& lists() const { return lists_; }
  [[nodiscard]] const std::optional<core::api::HashesView>& hashes() const { return hashes_; }
  // The held list and hash match of that key; null without one.
  [[nodiscard]] const core::api::ListView* find_list(std::string_view id) const;
  [[nodiscard]] const core::model::HashMatch* find_match(std::string_view sha256) const;
  // The rows' keys in page order: the lists, then the hash matches.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;

 private:
  // What the message after an enable or an add says of the first download.
  [[nodiscard]] std::string first_download() const;
  // The held exceptions into their input, unless the user is editing a text of their own.
  void write_back_exceptions();

  host::PageHost& host_;
  std::optional<core::api::ListsView> lists_;
  std::optional<core::api::HashesView> hashes_;
  bool inputs_open_ = false;
  std::uint8_t add_kind_ = 0;
  // What the exceptions input was last filled with from the service (or last saved).
  std::optional<std::vector<std::string>> exceptions_copy_;
};

}  // namespace kesp::ui::pages::lists
