// What one page's body sees of its page's state, beside the frame's AppModel: each page has its
// own adapter class (OverviewModel ... SettingsModel, one file each), handed to its QML file as
// `model`. A page's properties and invokables go into its own class, so work on one page touches
// neither the frame nor the other pages.
#pragma once

#include <QObject>
#include <QString>

#include "ui/args/page.hpp"
#include "ui/page_host/page_host.hpp"

namespace kesp::ui::window::pages {

class PageModel : public QObject {
  Q_OBJECT
  // The page's command-line name ("overview" ... "settings").
  Q_PROPERTY(QString pageName READ page_name CONSTANT)
  // Whether the window shows this page now.
  Q_PROPERTY(bool current READ current NOTIFY currentChanged)

 public:
  PageModel(ui::pages::host::PageHost& host, Page page, QObject* parent = nullptr);

  [[nodiscard]] ui::pages::host::PageHost& host() const { return host_; }
  [[nodiscard]] Page page() const { return page_; }
  [[nodiscard]] QString page_name() const;
  [[nodiscard]] bool current() const { return current_; }

 signals:
  void currentChanged();
  // The window changed (a property without a finer signal binds to this).
  void changed();

 protected:
  // A page's own look at a change of the window: emits the NOTIFY signals of what it shows.
  virtual void refresh() {}

 private:
  void on_app_changed();

  ui::pages::host::PageHost& host_;
  Page page_;
  bool current_;
};

}  // namespace kesp::ui::window::pages
