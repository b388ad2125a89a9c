#include "ui/window/pages/change_log_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

ChangeLogModel::ChangeLogModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Audit, parent) {}

}  // namespace kesp::ui::window::pages
