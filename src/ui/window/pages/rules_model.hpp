// The rules page's view of the KespApp, read by its body (views/RulesPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class RulesModel final : public PageModel {
  Q_OBJECT

 public:
  explicit RulesModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
