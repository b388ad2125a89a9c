// The blocked page's view of the KespApp, read by its body (views/BlockedPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class BlockedModel final : public PageModel {
  Q_OBJECT

 public:
  explicit BlockedModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
