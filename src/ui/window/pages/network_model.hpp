// The network page's view of the KespApp, read by its body (views/NetworkPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class NetworkModel final : public PageModel {
  Q_OBJECT

 public:
  explicit NetworkModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
