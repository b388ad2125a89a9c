// The wildcards page's view of the KespApp, read by its body (views/WildcardsPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class WildcardsModel final : public PageModel {
  Q_OBJECT

 public:
  explicit WildcardsModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
