#include "ui/window/pages/settings_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

SettingsModel::SettingsModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Settings, parent) {}

}  // namespace kesp::ui::window::pages
