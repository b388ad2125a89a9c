// The tray's facility through Qt: a QSystemTrayIcon with a native QMenu (Qt Widgets, so the
// program runs a QApplication). Lives on the UI thread.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/tray/facility.hpp"

class QAction;

namespace kesp::ui::tray {

class QtFacility final : public TrayFacility {
 public:
  QtFacility();
  ~QtFacility() override;
  QtFacility(const QtFacility&) = delete;
  QtFacility& operator=(const QtFacility&) = delete;

  std::expected<EntryId, std::string> add(const EntryId& menu, const EntrySpec& spec) override;
  void set_text(const EntryId& entry, std::string_view text) override;
  void set_enabled(const EntryId& entry, bool enabled) override;
  void set_checked(const EntryId& entry, bool checked) override;
  [[nodiscard]] bool checked(const EntryId& entry) const override;

  // Fails where the desktop has no system tray.
  std::expected<void, std::string> show(const std::string& tooltip,
                                        const std::optional<TrayImage>& image) override;
  void set_image(const std::optional<TrayImage>& image) override;
  void set_tooltip(const std::string& tooltip) override;

  std::vector<IconClick> take_clicks() override;
  std::vector<EntryId> take_menu_events() override;

  // For tests: the menu, the icon and an entry's action.
  [[nodiscard]] QMenu& menu() { return *menu_; }
  [[nodiscard]] QSystemTrayIcon& icon() { return *icon_; }
  [[nodiscard]] QAction* action(const EntryId& entry) const;

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  std::map<EntryId, QAction*> actions_;
  std::map<EntryId, QMenu*> submenus_;  // owned by the menu above them
  std::uint64_t next_id_ = 1;
  std::vector<IconClick> clicks_;
  std::vector<EntryId> menu_events_;
};

// Why the tray cannot be made here, or none when it can: a QApplication and a system tray.
[[nodiscard]] std::optional<std::string> tray_unavailable();

}  // namespace kesp::ui::tray
