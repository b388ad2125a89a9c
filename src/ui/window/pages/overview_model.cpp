#include "ui/window/pages/overview_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <variant>

#include "ui/app/kesp_app.hpp"
#include "ui/logic/overview_view.hpp"

namespace kesp::ui::window::pages {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

QVariantList bar_list(const std::vector<logic::ChartBar>& bars) {
  QVariantList out;
  for (const auto& b : bars)
    out.push_back(QVariantMap{
        {"label", q(b.label)}, {"detail", q(b.detail)}, {"count", static_cast<double>(b.count)}});
  return out;
}

}  // namespace

OverviewModel::OverviewModel(app::KespApp& app, QObject* parent)
    : PageModel(app, Page::Overview, parent),
      tiles_(new VariantRowsModel(this)),
      programs_(new VariantRowsModel(this)),
      remotes_(new VariantRowsModel(this)) {
  for (QObject* o : {static_cast<QObject*>(tiles_), static_cast<QObject*>(programs_),
                     static_cast<QObject*>(remotes_)})
    QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
  refresh();
}

void OverviewModel::refresh() {
  const app::KespApp& a = kesp_app();
  const auto* status = std::get_if<core::api::StatusResult>(&a.status());
  const logic::OverviewView v = logic::overview_view(a.overview_stats(), status, a.now());
  loading_ = v.loading;
  events_missing_ = v.events_missing;
  hour_bars_ = bar_list(v.hours);
  day_bars_ = bar_list(v.days);

  QVariantList tiles;
  for (const auto& t : v.tiles)
    tiles.push_back(QVariantMap{{"title", q(t.title)}, {"value", q(t.value)}, {"note", q(t.note)}});
  tiles_->set_rows(std::move(tiles));

  const auto& selected = a.selected_row();
  QVariantList programs;
  for (const auto& p : v.programs) {
    const bool is_selected = !p.path.empty() && selected &&
                             *selected == app::RowKey::of_text(app::RowKind::Program, p.path);
    programs.push_back(QVariantMap{{"path", q(p.path)},
                                   {"name", q(p.name)},
                                   {"share", p.share},
                                   {"count", q(p.count)},
                                   {"age", q(p.age)},
                                   {"selected", is_selected}});
  }
  programs_->set_rows(std::move(programs));

  QVariantList remotes;
  for (const auto& r : v.remotes) {
    const bool is_selected = !r.address.empty() && selected &&
                             *selected == app::RowKey::of_text(app::RowKind::Remote, r.address);
    remotes.push_back(QVariantMap{{"address", q(r.address)},
                                  {"text", q(r.text)},
                                  {"share", r.share},
                                  {"count", q(r.count)},
                                  {"programs", q(r.programs)},
                                  {"selected", is_selected}});
  }
  remotes_->set_rows(std::move(remotes));
}

void OverviewModel::showBlocked() { kesp_app().show_page(Page::Blocked); }

void OverviewModel::selectProgram(const QString& path) {
  if (path.isEmpty()) return;
  kesp_app().select_row(app::RowKey::of_text(app::RowKind::Program, path.toStdString()));
}

void OverviewModel::selectRemote(const QString& address) {
  if (address.isEmpty()) return;
  kesp_app().select_row(app::RowKey::of_text(app::RowKind::Remote, address.toStdString()));
}

}  // namespace kesp::ui::window::pages
