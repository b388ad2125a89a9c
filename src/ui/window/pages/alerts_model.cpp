#include "ui/window/pages/alerts_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

AlertsModel::AlertsModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Alerts, parent) {}

}  // namespace kesp::ui::window::pages
