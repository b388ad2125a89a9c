#include "ui/window/pages/overview_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

OverviewModel::OverviewModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Overview, parent) {}

}  // namespace kesp::ui::window::pages
