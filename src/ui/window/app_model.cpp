#include "ui/window/app_model.hpp"

#include <cstddef>
#include <utility>

#include "ui/app/kesp_app.hpp"
#include "ui/app/nav.hpp"

namespace kesp::ui::window {

AppModel::AppModel(app::KespApp& app, QString title, QObject* parent)
    : QObject(parent),
      app_(app),
      title_(std::move(title)),
      page_(app.page()),
      message_(app.status_message()),
      message_is_error_(app.status_message_is_error()) {
  connect(&app_, &app::KespApp::changed, this, &AppModel::refresh);
}

void AppModel::refresh() {
  if (app_.page() != page_) {
    page_ = app_.page();
    emit pageChanged();
  }
  if (app_.status_message() != message_ || app_.status_message_is_error() != message_is_error_) {
    message_ = app_.status_message();
    message_is_error_ = app_.status_message_is_error();
    emit statusMessageChanged();
  }
  emit changed();
}

QString AppModel::pipe_name() const { return QString::fromStdString(app_.pipe_name()); }

int AppModel::page() const { return static_cast<int>(page_); }

QString AppModel::page_name() const {
  const std::string_view name = ui::page_name(page_);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

QStringList AppModel::nav_labels() {
  QStringList out;
  for (Page p : kPages) {
    const std::string_view label = app::nav_label(p);
    out.push_back(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
  }
  return out;
}

QStringList AppModel::page_names() {
  QStringList out;
  for (Page p : kPages) {
    const std::string_view name = ui::page_name(p);
    out.push_back(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  }
  return out;
}

bool AppModel::has_status_message() const { return message_.has_value(); }

QString AppModel::status_message() const {
  return message_ ? QString::fromStdString(*message_) : QString();
}

bool AppModel::status_message_is_error() const { return message_is_error_; }

void AppModel::navClick(int page) {
  if (page < 0 || static_cast<std::size_t>(page) >= kPages.size()) return;
  app_.on_nav_click(kPages[static_cast<std::size_t>(page)]);
}

}  // namespace kesp::ui::window
