/*
 * Turns the statistics and the last status answer into what the overview page binds to. Each
 * refresh computes one logic::overview_view and spreads it over plain fields, two bar lists and
 * three row models, marking the row the host has selected. The times of the top programs go to an
 * AgeWatch, which writes its texts back into single cells of the program rows. Clicks travel the
 * other way, as row keys handed to the host.
 */
#include "ui/window/pages/overview_model.hpp"

#include <QQmlEngine>
#include <QVariantMap>
#include <algorithm>
#include <variant>
#include <vector>

#include "core/text/format.hpp"
#include "ui/logic/overview_view.hpp"
#include "ui/logic/record_text.hpp"
#include "ui/pages/overview/overview_state.hpp"
#include "ui/window/pages/qt_text.hpp"

namespace kesp::ui::window::pages {

namespace {

// The count crosses as a double, the number type of JavaScript, in which whole numbers stay exact
// up to 2^53.
QVariantList bar_list(const std::vector<logic::ChartBar>& bars) {
  QVariantList out;
  for (const auto& b : bars)
    out.push_back(QVariantMap{
        {"label", q(b.label)}, {"detail", q(b.detail)}, {"count", static_cast<double>(b.count)}});
  return out;
}

}  // namespace

// Members are made in the order the header declares them, so programs_ exists before
// program_ages_, whose second callback writes through it.
OverviewModel::OverviewModel(ui::pages::overview::OverviewState& state, QObject* parent)
    : PageModel(state.host(), Page::Overview, parent),
      state_(state),
      tiles_(new VariantRowsModel(this)),
      programs_(new VariantRowsModel(this)),
      remotes_(new VariantRowsModel(this)),
      program_ages_(new AgeWatch(
          state.host(),
          [](std::size_t, core::time::Timestamp t, core::time::Timestamp now) {
            return q(logic::relative_time(t, now));
          },
          [this](std::size_t row, const QString& text) {
            programs_->set_value(static_cast<qsizetype>(row), QStringLiteral("age"), text);
          },
          this)) {
  // Keeps the JavaScript garbage collector from deleting the row models; they are children of this
  // object and go with it.
  for (QObject* o : {static_cast<QObject*>(tiles_), static_cast<QObject*>(programs_),
                     static_cast<QObject*>(remotes_)})
    QQmlEngine::setObjectOwnership(o, QQmlEngine::CppOwnership);
  // currentChanged comes only when the page changes, so the watch needs its first state set by
  // hand.
  program_ages_->set_active(current());
  connect(this, &PageModel::currentChanged, this, [this] { program_ages_->set_active(current()); });
  // The first fill is made here because a virtual call in the base constructor would not reach
  // this class.
  refresh();
}

void OverviewModel::refresh() {
  const ui::pages::host::PageHost& a = host();
  // Every card keeps the figures of the last answer while the service does not answer.
  const auto& answer = a.last_answer();
  const logic::OverviewView v =
      logic::overview_view(state_.stats(), answer ? &answer->status : nullptr, a.now());
  const bool silent = a.service_silent();
  loading_ = v.loading;
  events_missing_ = v.events_missing;
  stale_text_.clear();
  silent_text_.clear();
  // At most one of the two texts is set: silentText when there are no figures at all, staleText
  // when older ones stay on show. Both were cleared above, so they vanish once the service answers
  // again.
  if (silent && v.loading) {
    silent_text_ = QStringLiteral("The service does not answer, so there are no figures to show.");
  } else if (silent) {
    // The figures mix the status and the statistics, so the older of the two times counts: an
    // answer at 10:05 with statistics fetched at 10:02 is dated 10:02.
    const core::time::Timestamp at =
        answer ? std::min(answer->at, state_.fetched_at()) : state_.fetched_at();
    stale_text_ = q(core::text::format(
        "The service does not answer: these figures are from {} and may be out of date.",
        logic::clock_text(at, a.now())));
  }
  hour_bars_ = bar_list(v.hours);
  day_bars_ = bar_list(v.days);

  QVariantList tiles;
  for (const auto& t : v.tiles)
    tiles.push_back(QVariantMap{{"title", q(t.title)}, {"value", q(t.value)}, {"note", q(t.note)}});
  tiles_->set_rows(std::move(tiles));

  const auto& selected = a.selected_row();
  QVariantList programs;
  for (const auto& p : v.programs) {
    // A program without a path has no key to compare, so it is never marked; selectProgram()
    // ignores it for the same reason.
    const bool is_selected =
        !p.path.empty() && selected &&
        *selected == row_menu::RowKey::of_text(row_menu::RowKind::Program, p.path);
    programs.push_back(QVariantMap{{"path", q(p.path)},
                                   {"name", q(p.name)},
                                   {"share", p.share},
                                   {"count", q(p.count)},
                                   {"age", q(p.age)},
                                   {"selected", is_selected}});
  }
  programs_->set_rows(std::move(programs));
  std::vector<core::time::Timestamp> times;
  // Times and rows are paired by position. If the counts differ, say 5 programs in the statistics
  // and 4 rows, the watch gets an empty list, so that no age lands in another program's row.
  if (const auto& stats = state_.stats();
      stats && stats->top_programs.size() == v.programs.size()) {
    for (const auto& p : stats->top_programs) times.push_back(p.last_time);
  }
  program_ages_->follow(std::move(times));

  QVariantList remotes;
  for (const auto& r : v.remotes) {
    const bool is_selected =
        !r.address.empty() && selected &&
        *selected == row_menu::RowKey::of_text(row_menu::RowKind::Remote, r.address);
    remotes.push_back(QVariantMap{{"address", q(r.address)},
                                  {"text", q(r.text)},
                                  {"share", r.share},
                                  {"count", q(r.count)},
                                  {"programs", q(r.programs)},
                                  {"selected", is_selected}});
  }
  remotes_->set_rows(std::move(remotes));
}

void OverviewModel::showBlocked() { host().show_page(Page::Blocked); }

void OverviewModel::selectProgram(const QString& path) {
  if (path.isEmpty()) return;
  host().select_row(row_menu::RowKey::of_text(row_menu::RowKind::Program, path.toStdString()));
}

void OverviewModel::selectRemote(const QString& address) {
  if (address.isEmpty()) return;
  host().select_row(row_menu::RowKey::of_text(row_menu::RowKind::Remote, address.toStdString()));
}

}  // namespace kesp::ui::window::pages
