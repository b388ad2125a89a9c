// The wildcards page's state: the wildcards the service holds and the page's row actions (edit,
// switch on or off, delete on a second click). Its editor is the window's shared wildcard editor
// (ui/editors); the rules page reads the same list through the window.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/uuid/uuid.hpp"
#include "ui/editors/editors.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/row_menu/row_key.hpp"

namespace kesp::ui::pages::wildcards {

class WildcardsState {
 public:
  WildcardsState(host::PageHost& host, editors::Editors& editors)
      : host_(host), editors_(editors) {}

  [[nodiscard]] host::PageHost& host() const { return host_; }
  [[nodiscard]] editors::Editors& editors() const { return editors_; }

  // wildcards.list.
  void load();
  // The row buttons name the wildcard by the id they were drawn with: one that is gone since
  // does nothing.
  void toggle_wildcard(const core::uuid::Uuid& id);
  // On the second click on the same wildcard within 4 s.
  void delete_wildcard(const core::uuid::Uuid& id);
  void edit_wildcard(const core::uuid::Uuid& id);
  // The confirmation key of deleting that wildcard.
  [[nodiscard]] static std::string wildcard_delete_key(const core::uuid::Uuid& id);

  [[nodiscard]] const std::vector<core::api::WildcardView>& wildcards() const { return wildcards_; }
  // The held wildcard of that id; null without one.
  [[nodiscard]] const core::api::WildcardView* find(const core::uuid::Uuid& id) const;
  // The rows' keys in page order, and the row of a wildcard among them.
  [[nodiscard]] std::vector<row_menu::RowKey> row_keys() const;
  [[nodiscard]] std::optional<std::size_t> position(const core::uuid::Uuid& id) const;

 private:
  host::PageHost& host_;
  editors::Editors& editors_;
  std::vector<core::api::WildcardView> wildcards_;
};

}  // namespace kesp::ui::pages::wildcards
