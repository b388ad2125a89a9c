#include "ui/window/pages/network_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

NetworkModel::NetworkModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Network, parent) {}

}  // namespace kesp::ui::window::pages
