// What the tray needs of the platform: an icon with an image, a tooltip and a context menu;
// menu items, check items, submenus and separators whose text, enabled and checked states can
// be set; and queues of the icon's clicks and the menu's choices that are drained without
// waiting. The program uses Qt's (qt_facility.hpp); tests use a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesp::ui::tray {

// An entry's identifier, given by the facility when the entry is made; menu events carry it.
using EntryId = std::string;
// Where an entry goes: the icon's menu itself, or a submenu's entry.
inline const EntryId kRootMenu;

// The icon's pixels: size x size, red, green, blue, alpha with straight alpha, rows top first.
struct TrayImage {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

enum class EntryKind : std::uint8_t { Item, CheckItem, Submenu, Separator };

struct EntrySpec {
  EntryKind kind = EntryKind::Item;
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items only
};

// A click on the icon itself, as the facility reports it.
enum class IconClick : std::uint8_t {
  LeftUp,      // the left button released
  LeftDouble,  // a double click of the left button
  Other,       // another button, a button pressed down, the pointer entering, moving, leaving
};

class TrayFacility {
 public:
  virtual ~TrayFacility() = default;

  // Adds an entry at the end of `menu` (kRootMenu, or a submenu's id); why it could not be made.
  virtual std::expected<EntryId, std::string> add(const EntryId& menu, const EntrySpec& spec) = 0;
  virtual void set_text(const EntryId& entry, std::string_view text) = 0;
  virtual void set_enabled(const EntryId& entry, bool enabled) = 0;
  virtual void set_checked(const EntryId& entry, bool checked) = 0;
  // The check state as the menu shows it now: a click toggles a check item by itself.
  [[nodiscard]] virtual bool checked(const EntryId& entry) const = 0;

  // Puts the icon, with the menu, into the notification area; why it could not.
  virtual std::expected<void, std::string> show(const std::string& tooltip,
                                                const std::optional<TrayImage>& image) = 0;
  // Without an image (none, or one the platform cannot use) the icon shows none.
  virtual void set_image(const std::optional<TrayImage>& image) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;

  // What happened since the last call, oldest first.
  virtual std::vector<IconClick> take_clicks() = 0;
  virtual std::vector<EntryId> take_menu_events() = 0;
};

}  // namespace kesp::ui::tray
