#include "ui/window/pages/rules_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

RulesModel::RulesModel(app::KespApp& app, QObject* parent) : PageModel(app, Page::Rules, parent) {}

}  // namespace kesp::ui::window::pages
