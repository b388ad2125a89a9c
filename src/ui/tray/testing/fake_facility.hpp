#pragma once

// Test support: a tray facility that keeps its menu as a tree of records, toggles a check item
// when the test clicks it (as a native menu does), and counts every change the tray makes.

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ui/tray/facility.hpp"

namespace kesp::ui::tray::testing {

struct FakeEntry {
  EntryId id;
  EntryId menu;       // kRootMenu or the submenu's id
  EntrySpec created;  // as made
  std::string text;
  bool enabled = true;
  bool checked = false;
};

// What the fake shows, shared with the test after the tray takes the facility.
struct FakeTrayState {
  std::vector<FakeEntry> entries;  // in the order made
  bool shown = false;
  std::optional<TrayImage> image;
  std::string tooltip;
  std::size_t changes = 0;  // every set_* call after show()
  std::vector<IconClick> clicks;
  std::vector<EntryId> events;
  std::optional<std::string> fail_add_at;  // an entry text whose add fails
  std::optional<std::string> fail_show;

  FakeEntry* find(const EntryId& id) {
    for (auto& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  }
  // The entry the tray names; an id the fake never gave is the tray's fault.
  FakeEntry& at(const EntryId& id) {
    if (FakeEntry* e = find(id)) return *e;
    throw std::out_of_range("no menu entry " + id);
  }
  // The entry with this text under `menu`; null when none.
  FakeEntry* entry(const std::string& text, const EntryId& menu = kRootMenu) {
    for (auto& e : entries)
      if (e.menu == menu && e.created.text == text) return &e;
    return nullptr;
  }
  // A click on a menu entry: a check item toggles, then the event is queued.
  void click(const FakeEntry* e) {
    if (e == nullptr) throw std::out_of_range("no such menu entry");
    FakeEntry& target = at(e->id);
    if (target.created.kind == EntryKind::CheckItem) target.checked = !target.checked;
    events.push_back(target.id);
  }
};

class FakeFacility final : public TrayFacility {
 public:
  explicit FakeFacility(std::shared_ptr<FakeTrayState> state) : s_(std::move(state)) {}

  std::expected<EntryId, std::string> add(const EntryId& menu, const EntrySpec& spec) override {
    if (s_->fail_add_at && *s_->fail_add_at == spec.text) return std::unexpected("no menu");
    FakeEntry e{"e" + std::to_string(s_->entries.size() + 1),
                menu,
                spec,
                spec.text,
                spec.enabled,
                spec.checked};
    s_->entries.push_back(e);
    return e.id;
  }
  void set_text(const EntryId& entry, std::string_view text) override {
    changed();
    s_->at(entry).text = std::string(text);
  }
  void set_enabled(const EntryId& entry, bool enabled) override {
    changed();
    s_->at(entry).enabled = enabled;
  }
  void set_checked(const EntryId& entry, bool checked) override {
    changed();
    s_->at(entry).checked = checked;
  }
  [[nodiscard]] bool checked(const EntryId& entry) const override { return s_->at(entry).checked; }
  std::expected<void, std::string> show(const std::string& tooltip,
                                        const std::optional<TrayImage>& image) override {
    if (s_->fail_show) return std::unexpected(*s_->fail_show);
    s_->shown = true;
    s_->tooltip = tooltip;
    s_->image = image;
    return {};
  }
  void set_image(const std::optional<TrayImage>& image) override {
    changed();
    s_->image = image;
  }
  void set_tooltip(const std::string& tooltip) override {
    changed();
    s_->tooltip = tooltip;
  }
  std::vector<IconClick> take_clicks() override { return std::exchange(s_->clicks, {}); }
  std::vector<EntryId> take_menu_events() override { return std::exchange(s_->events, {}); }

 private:
  void changed() {
    if (s_->shown) ++s_->changes;
  }
  std::shared_ptr<FakeTrayState> s_;
};

}  // namespace kesp::ui::tray::testing
