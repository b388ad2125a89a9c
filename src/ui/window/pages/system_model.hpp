// The system page's view of the KespApp, read by its body (views/SystemPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class SystemModel final : public PageModel {
  Q_OBJECT

 public:
  explicit SystemModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
