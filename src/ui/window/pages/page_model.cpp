/*
 * Passes each change of the host on to one page.
 */
#include "ui/window/pages/page_model.hpp"

namespace kesp::ui::window::pages {

PageModel::PageModel(ui::pages::host::PageHost& host, Page page, QObject* parent)
    : QObject(parent), host_(host), page_(page), current_(host.page() == page) {
  connect(&host_, &ui::pages::host::PageHost::changed, this, &PageModel::on_app_changed);
}

QString PageModel::page_name() const {
  const std::string_view name = ui::page_name(page_);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The order matters: refresh() runs before changed(), so that a binding that reads again on the
// signal finds the new values.
void PageModel::on_app_changed() {
  if ((host_.page() == page_) != current_) {
    current_ = !current_;
    emit currentChanged();
  }
  refresh();
  emit changed();
}

}  // namespace kesp::ui::window::pages
