// What the header strip, its status popover, its two menus and the service hint rows of one main
// window see of the KespApp, given to QML as `app.header`. The values a click acts on are those
// of the last look (the rows as drawn), not what the service holds at the moment of the click.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/logic/header_rows.hpp"
#include "ui/logic/service_hints.hpp"

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

class HeaderModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString badgeText READ badge_text NOTIFY changed)
  // The colour name of the badge's dot: "muted_foreground", "success", "warning", "danger".
  Q_PROPERTY(QString badgeTone READ badge_tone NOTIFY changed)
  // The profile row and the notifications button: from the first status reply on.
  Q_PROPERTY(bool hasStatus READ has_status NOTIFY changed)
  // Their buttons act: kesp is enabled and the service answers.
  Q_PROPERTY(bool kespEnabled READ kesp_enabled NOTIFY changed)
  // Each {id, label, widest, tooltip, selected, kind}, High to Off; `widest` is the longest
  // label the button can read, whose width it keeps.
  Q_PROPERTY(QVariantList profiles READ profiles NOTIFY changed)
  Q_PROPERTY(QString profileReturnText READ profile_return_text NOTIFY changed)
  Q_PROPERTY(bool notificationsOn READ notifications_on NOTIFY changed)
  // While the bell waits for its second click: "Turn off and drop 5 waiting decisions?"; empty
  // otherwise.
  Q_PROPERTY(QString bellQuestion READ bell_question NOTIFY changed)
  // Each {caption, lines: [{text, tone, size}], command, buttons: [{id, label, tooltip,
  // enabled}]}.
  Q_PROPERTY(QVariantList popoverRows READ popover_rows NOTIFY changed)
  // The popover's title line.
  Q_PROPERTY(QVariantList hints READ hints NOTIFY changed)
  // How often the program icon was made (once per pixel size).
  Q_PROPERTY(int iconMakes READ icon_makes NOTIFY iconChanged)
  Q_PROPERTY(int iconSize READ icon_size NOTIFY iconChanged)
  // The icon iconFor made last, for the painted mark (an empty image while there is none).
  Q_PROPERTY(QImage iconImage READ icon_image NOTIFY iconChanged)

 public:
  explicit HeaderModel(app::KespApp& app, QObject* parent = nullptr);

  [[nodiscard]] QString badge_text() const;
  [[nodiscard]] QString badge_tone() const;
  [[nodiscard]] bool has_status() const;
  [[nodiscard]] bool kesp_enabled() const;
  [[nodiscard]] QVariantList profiles() const;
  [[nodiscard]] QString profile_return_text() const;
  [[nodiscard]] bool notifications_on() const { return notifications_on_; }
  [[nodiscard]] QString bell_question() const;
  [[nodiscard]] QVariantList popover_rows() const;
  [[nodiscard]] QVariantList hints() const;
  [[nodiscard]] int icon_makes() const { return icon_makes_; }
  [[nodiscard]] int icon_size() const { return static_cast<int>(icon_size_); }
  [[nodiscard]] QImage icon_image() const { return icon_.value_or(QImage()); }

  // Makes the program icon for this scale, again only for another pixel size; its name
  // ("appicon/33"), empty when none could be made.
  Q_INVOKABLE QString iconFor(double scale);
  // A profile button, High 0 … Off 3.
  Q_INVOKABLE void chooseProfile(int index);
  Q_INVOKABLE void toggleNotifications();
  Q_INVOKABLE void refresh();
  // A popover button by its row and place among that row's buttons.
  Q_INVOKABLE void popoverClick(int row, int button);
  // The button of hint row `index`.
  Q_INVOKABLE void hintClick(int index);
  // The right-click menu of the profile switch and the menu of the profile-return button, at
  // this point of the screen.
  Q_INVOKABLE void openTimeMenu(int x, int y);
  Q_INVOKABLE void openReturnMenu(int x, int y);
  // A command box's copy button.
  Q_INVOKABLE void copy(const QString& text);

  // The menus' entries as they would open now (tests read them).
  [[nodiscard]] std::vector<logic::MenuEntry> time_menu() const;
  [[nodiscard]] std::vector<logic::MenuEntry> return_menu() const;
  // Runs a menu item as a click on it would.
  void run_menu_item(const logic::MenuEntry& item);

 signals:
  void changed();
  void iconChanged();

 private:
  void look();

  struct Hint {
    logic::ServiceHint hint;
    logic::HintButton button;
  };

  app::KespApp& app_;
  std::vector<logic::PopoverRow> rows_;
  std::vector<Hint> hints_;
  bool notifications_on_ = false;
  std::uint32_t icon_size_ = 0;
  std::optional<QImage> icon_;
  bool icon_made_ = false;
  int icon_makes_ = 0;
};

}  // namespace kesp::ui::window
