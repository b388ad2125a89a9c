// The lists page's view of the KespApp, read by its body (views/ListsPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class ListsModel final : public PageModel {
  Q_OBJECT

 public:
  explicit ListsModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
