// The system page's view of its state (ui/pages/system) and of the window's service state, read
// by its body (views/SystemPage.qml) as `model`: the Windows service and its actions, the MCP
// access and the AI client cards.
#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "ui/logic/header_rows.hpp"
#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::pages::system {
class SystemState;
}

namespace kesp::ui::window::pages {

class SystemModel final : public PageModel {
  Q_OBJECT
  // Everything the page shows (logic::SystemView): texts, flags and the button lists, each
  // button {id, label, tooltip, enabled, selected}, each card {id, label, state, registered,
  // addLabel, addEnabled, addTooltip, removeEnabled, note}.
  Q_PROPERTY(QVariantMap view READ view NOTIFY changed)

 public:
  explicit SystemModel(ui::pages::system::SystemState& state, QObject* parent = nullptr);

  [[nodiscard]] QVariantMap view() const;
  [[nodiscard]] logic::SystemView system_view() const;

  // A service, start-type or access button by its id; the selected one and a disabled one do
  // nothing.
  Q_INVOKABLE void click(const QString& id);
  // A card's add (true) or remove button: Claude Code 0, Claude Desktop 1.
  Q_INVOKABLE void changeClient(int client, bool add);
  Q_INVOKABLE void checkClients();
  Q_INVOKABLE void copy(const QString& text);

 private:
  ui::pages::system::SystemState& state_;
};

}  // namespace kesp::ui::window::pages
