#include "ui/window/app_model.hpp"

#include <QQmlEngine>
#include <cstddef>
#include <utility>

#include "ui/app/kesp_app.hpp"
#include "ui/app/nav.hpp"
#include "ui/window/pages/alerts_model.hpp"
#include "ui/window/pages/blocked_model.hpp"
#include "ui/window/pages/change_log_model.hpp"
#include "ui/window/pages/lists_model.hpp"
#include "ui/window/pages/network_model.hpp"
#include "ui/window/pages/overview_model.hpp"
#include "ui/window/pages/rules_model.hpp"
#include "ui/window/pages/settings_model.hpp"
#include "ui/window/pages/system_model.hpp"
#include "ui/window/pages/wildcards_model.hpp"

namespace kesp::ui::window {

AppModel::AppModel(app::KespApp& app, QString title, QObject* parent)
    : QObject(parent),
      app_(app),
      title_(std::move(title)),
      page_(app.page()),
      message_(app.status_message()),
      message_is_error_(app.status_message_is_error()) {
  connect(&app_, &app::KespApp::changed, this, &AppModel::refresh);
  // In page order.
  pages_ = {
      new pages::OverviewModel(app_, this), new pages::WildcardsModel(app_, this),
      new pages::RulesModel(app_, this),    new pages::BlockedModel(app_, this),
      new pages::NetworkModel(app_, this),  new pages::ListsModel(app_, this),
      new pages::AlertsModel(app_, this),   new pages::ChangeLogModel(app_, this),
      new pages::SystemModel(app_, this),   new pages::SettingsModel(app_, this),
  };
  // Handed to QML by an invokable, which would otherwise give them to the script engine.
  for (pages::PageModel* page : pages_)
    QQmlEngine::setObjectOwnership(page, QQmlEngine::CppOwnership);
}

QObject* AppModel::pageModel(int page) const {
  if (page < 0 || static_cast<std::size_t>(page) >= pages_.size()) return nullptr;
  return pages_[static_cast<std::size_t>(page)];
}

pages::PageModel& AppModel::page_model(Page page) const {
  return *pages_[static_cast<std::size_t>(page)];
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
