// The change log page's view of the KespApp, read by its body (views/ChangeLogPage.qml) as `model`.
#pragma once

#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

class ChangeLogModel final : public PageModel {
  Q_OBJECT

 public:
  explicit ChangeLogModel(app::KespApp& app, QObject* parent = nullptr);
};

}  // namespace kesp::ui::window::pages
