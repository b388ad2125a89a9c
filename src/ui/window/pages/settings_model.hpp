// The settings page's view of the KespApp, read by its body (views/SettingsPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class SettingsModel final : public PageModel {
  Q_OBJECT

 public:
  explicit SettingsModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
