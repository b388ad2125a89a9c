// What one page's body sees of the KespApp, beside the frame's AppModel: each page has its own
// adapter class (OverviewModel ... SettingsModel, one file each), handed to its QML file as
// `model`. A page's properties and invokables go into its own class, so work on one page touches
// neither the frame nor the other pages.
#pragma once

#include <QObject>
#include <QString>

#include "ui/args/page.hpp"

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window::pages {

class PageModel : public QObject {
  Q_OBJECT
  // The page's command-line name ("overview" ... "settings").
  Q_PROPERTY(QString pageName READ page_name CONSTANT)
  // Whether the window shows this page now.
  Q_PROPERTY(bool current READ current NOTIFY currentChanged)

 public:
  PageModel(app::KespApp& app, Page page, QObject* parent = nullptr);

  [[nodiscard]] app::KespApp& kesp_app() const { return app_; }
  [[nodiscard]] Page page() const { return page_; }
  [[nodiscard]] QString page_name() const;
  [[nodiscard]] bool current() const { return current_; }

 signals:
  void currentChanged();
  // The KespApp changed (a property without a finer signal binds to this).
  void changed();

 protected:
  // A page's own look at a change of the KespApp: emits the NOTIFY signals of what it shows.
  virtual void refresh() {}

 private:
  void on_app_changed();

  app::KespApp& app_;
  Page page_;
  bool current_;
};

}  // namespace kesp::ui::window::pages
