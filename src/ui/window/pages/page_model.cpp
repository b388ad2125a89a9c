#include "ui/window/pages/page_model.hpp"

#include "ui/app/kesp_app.hpp"

namespace kesp::ui::window::pages {

PageModel::PageModel(app::KespApp& app, Page page, QObject* parent)
    : QObject(parent), app_(app), page_(page), current_(app.page() == page) {
  connect(&app_, &app::KespApp::changed, this, &PageModel::on_app_changed);
}

QString PageModel::page_name() const {
  const std::string_view name = ui::page_name(page_);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void PageModel::on_app_changed() {
  if ((app_.page() == page_) != current_) {
    current_ = !current_;
    emit currentChanged();
  }
  refresh();
  emit changed();
}

}  // namespace kesp::ui::window::pages
