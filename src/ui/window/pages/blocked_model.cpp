#include "ui/window/pages/blocked_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

BlockedModel::BlockedModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Blocked, parent) {}

}  // namespace kesp::ui::window::pages
