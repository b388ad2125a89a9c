// The overview page's view of the KespApp, read by its body (views/OverviewPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class OverviewModel final : public PageModel {
  Q_OBJECT

 public:
  explicit OverviewModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
