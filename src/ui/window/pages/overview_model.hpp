// The overview page's view of its state (ui/pages/overview), read by its body
// (views/OverviewPage.qml) as `model`: the tiles, the bars of both charts and the two top lists
// (logic::overview_view), each list a row model that changes its rows in place when the statistics
// come again.
#pragma once

#include <QString>
#include <QVariantList>

#include "ui/window/pages/age_watch.hpp"
#include "ui/window/pages/page_model.hpp"
#include "ui/window/pages/variant_rows_model.hpp"

namespace kesp::ui::pages::overview {
class OverviewState;
}

namespace kesp::ui::window::pages {

class OverviewModel final : public PageModel {
  Q_OBJECT
  // No figures yet.
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool eventsMissing READ events_missing NOTIFY changed)
  // While the service does not answer: what is shown is of the last answer, and says so.
  Q_PROPERTY(QString staleText READ stale_text NOTIFY changed)
  // In place of the figures while the service does not answer and none came yet.
  Q_PROPERTY(QString silentText READ silent_text NOTIFY changed)
  // Each {title, value, note}.
  Q_PROPERTY(QObject* tiles READ tiles CONSTANT)
  // Each {label, detail, count}.
  Q_PROPERTY(QVariantList hourBars READ hour_bars NOTIFY changed)
  Q_PROPERTY(QVariantList dayBars READ day_bars NOTIFY changed)
  // Each {path, name, share, count, age, selected}.
  Q_PROPERTY(QObject* programs READ programs CONSTANT)
  Q_PROPERTY(int programCount READ program_count NOTIFY changed)
  // Each {address, text, share, count, programs, selected}.
  Q_PROPERTY(QObject* remotes READ remotes CONSTANT)
  Q_PROPERTY(int remoteCount READ remote_count NOTIFY changed)

 public:
  explicit OverviewModel(ui::pages::overview::OverviewState& state, QObject* parent = nullptr);

  [[nodiscard]] bool loading() const { return loading_; }
  [[nodiscard]] bool events_missing() const { return events_missing_; }
  [[nodiscard]] QString stale_text() const { return stale_text_; }
  [[nodiscard]] QString silent_text() const { return silent_text_; }
  [[nodiscard]] QObject* tiles() const { return tiles_; }
  [[nodiscard]] QVariantList hour_bars() const { return hour_bars_; }
  [[nodiscard]] QVariantList day_bars() const { return day_bars_; }
  [[nodiscard]] QObject* programs() const { return programs_; }
  [[nodiscard]] int program_count() const { return static_cast<int>(programs_->rows().size()); }
  [[nodiscard]] QObject* remotes() const { return remotes_; }
  [[nodiscard]] int remote_count() const { return static_cast<int>(remotes_->rows().size()); }

  Q_INVOKABLE void showBlocked();
  // A row with a key: a program path or a destination address.
  Q_INVOKABLE void selectProgram(const QString& path);
  Q_INVOKABLE void selectRemote(const QString& address);

 protected:
  void refresh() override;

 private:
  ui::pages::overview::OverviewState& state_;
  bool loading_ = true;
  bool events_missing_ = false;
  QString stale_text_;
  QString silent_text_;
  QVariantList hour_bars_;
  QVariantList day_bars_;
  VariantRowsModel* tiles_;     // a child
  VariantRowsModel* programs_;  // a child
  VariantRowsModel* remotes_;   // a child
  AgeWatch* program_ages_;      // a child: the "age" of each top program
};

}  // namespace kesp::ui::window::pages
