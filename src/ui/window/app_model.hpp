// What one main window's QML sees of its KespApp: the frame's state as properties and the
// frame's actions as invokables. There is one per main window, given to every QML file of that
// window as `app`. It holds the ten page adapters (pages/*_model.hpp), one per page; a page's
// body gets its own as `model`, and what a page shows and does goes into its adapter and its
// QML file only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string>

#include "ui/args/page.hpp"

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

namespace pages {
class PageModel;
}

class AppModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString pipeName READ pipe_name CONSTANT)
  // ---- the frame and the navigation ----
  // The current page's ordinal and command-line name ("overview" ... "settings").
  Q_PROPERTY(int page READ page NOTIFY pageChanged)
  Q_PROPERTY(QString pageName READ page_name NOTIFY pageChanged)
  // The navigation labels and page names, in page order (Settings last).
  Q_PROPERTY(QStringList navLabels READ nav_labels CONSTANT)
  Q_PROPERTY(QStringList pageNames READ page_names CONSTANT)
  Q_PROPERTY(bool hasStatusMessage READ has_status_message NOTIFY statusMessageChanged)
  Q_PROPERTY(QString statusMessage READ status_message NOTIFY statusMessageChanged)
  Q_PROPERTY(bool statusMessageIsError READ status_message_is_error NOTIFY statusMessageChanged)

 public:
  AppModel(app::KespApp& app, QString title, QObject* parent = nullptr);

  [[nodiscard]] app::KespApp& kesp_app() const { return app_; }

  [[nodiscard]] QString title() const { return title_; }
  [[nodiscard]] QString pipe_name() const;
  [[nodiscard]] int page() const;
  [[nodiscard]] QString page_name() const;
  [[nodiscard]] static QStringList nav_labels();
  [[nodiscard]] static QStringList page_names();
  [[nodiscard]] bool has_status_message() const;
  [[nodiscard]] QString status_message() const;
  [[nodiscard]] bool status_message_is_error() const;

  // A click on the navigation entry of the page with this ordinal; another number is ignored.
  Q_INVOKABLE void navClick(int page);
  // The adapter of the page with this ordinal; null for another number.
  Q_INVOKABLE QObject* pageModel(int page) const;
  [[nodiscard]] pages::PageModel& page_model(Page page) const;

 signals:
  void pageChanged();
  void statusMessageChanged();
  // Anything of the KespApp changed (a page binds to this when no finer signal fits).
  void changed();

 private:
  // Tells QML what changed since the last look, from the KespApp's one `changed`.
  void refresh();

  app::KespApp& app_;
  QString title_;
  Page page_;
  std::optional<std::string> message_;
  bool message_is_error_ = false;
  std::array<pages::PageModel*, kPages.size()> pages_{};  // children of this object
};

}  // namespace kesp::ui::window
