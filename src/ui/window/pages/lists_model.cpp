#include "ui/window/pages/lists_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

ListsModel::ListsModel(app::KespApp& app, QObject* parent) : PageModel(app, Page::Lists, parent) {}

}  // namespace kesp::ui::window::pages
