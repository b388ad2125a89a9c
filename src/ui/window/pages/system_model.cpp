#include "ui/window/pages/system_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

SystemModel::SystemModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::System, parent) {}

}  // namespace kesp::ui::window::pages
