#include "ui/window/pages/wildcards_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

WildcardsModel::WildcardsModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Wildcards, parent) {}

}  // namespace kesp::ui::window::pages
