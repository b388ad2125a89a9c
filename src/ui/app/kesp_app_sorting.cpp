// The sort controls of the tables: storing a table's sort, applying it and saving the settings.
#include <iostream>
#include <utility>

#include "ui/app/kesp_app.hpp"
#include "ui/logic/sort_controls.hpp"

namespace kesp::ui::app {

void KespApp::set_sort(sorting::SortTable table, std::optional<sorting::SortSpec> spec) {
  if (!spec) {
    ui_settings_.sort.erase(std::string(table.name()));
    load_page_data();
  } else {
    ui_settings_.sort.insert_or_assign(std::string(table.name()), std::move(*spec));
    apply_sort(table);
    // The rules page selects by rule, the other tables by row key.
    const std::optional<RowKey> key =
        table == sorting::SortTable::Rules
            ? (selected_rule() ? std::optional<RowKey>(RowKey::rule(*selected_rule()))
                               : std::nullopt)
            : selected_row_;
    if (key) keyboard_->scroll_to_row(*key);
  }
  if (const auto file = ui_settings::path()) {
    std::ostream& diagnostics = services_.diagnostics ? *services_.diagnostics : std::cerr;
    if (auto saved = ui_settings::save(*file, ui_settings_, diagnostics); !saved)
      diagnostics << "kesp-ui: cannot save " << ui_settings::path_text(*file) << ": "
                  << saved.error() << "\n";
  }
  emit changed();
}

void KespApp::on_sort_click(sorting::SortTable table, std::string_view key) {
  set_sort(table, logic::next_sort(logic::stored_sort(ui_settings_.sort, table),
                                   logic::column_of(table, key)));
}

void KespApp::choose_sort(sorting::SortTable table, std::size_t entry) {
  auto entries = logic::sort_menu(ui_settings_.sort, table);
  if (entry >= entries.size()) return;
  // "Default order" counts even when it is the current order: the page reloads.
  if (entry != 0 && entries[entry].checked) return;
  set_sort(table, std::move(entries[entry].spec));
}

void KespApp::flip_sort(sorting::SortTable table) {
  auto stored = logic::stored_sort(ui_settings_.sort, table);
  if (!stored) return;
  stored->desc = !stored->desc;
  set_sort(table, std::move(stored));
}

}  // namespace kesp::ui::app
