// The alerts page's view of the KespApp, read by its body (views/AlertsPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class AlertsModel final : public PageModel {
  Q_OBJECT

 public:
  explicit AlertsModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
