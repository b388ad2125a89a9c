// What one main window's QML sees of its KespApp: the frame's state as properties and the
// frame's actions as invokables. There is one per main window, given to every QML file of that
// window as `app`; a page body binds to it and to nothing else of C++. A page that needs more of
// the state adds its properties here (each page's in a block of its own) and its QML file under
// views/, and leaves the other pages alone.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "ui/args/page.hpp"

namespace kesp::ui::app {
class KespApp;
}

namespace kesp::ui::window {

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
};

}  // namespace kesp::ui::window
