// The relative times of a list's rows ("3 min ago") moving with the clock while their records stay
// the same. The model that makes the rows hands over each row's time; at the next instant one of
// the texts reads otherwise (rounded up to a whole second, so rows a moment apart wake it once)
// the watch makes the texts again and tells the model of each that changed, so only those rows
// draw again. Nothing is read from the service and no row is made anew.
#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/time/timestamp.hpp"
#include "ui/page_host/page_host.hpp"
#include "ui/runtime/services.hpp"

namespace kesp::ui::window::pages {

class AgeWatch final : public QObject {
  Q_OBJECT

 public:
  using Timestamp = core::time::Timestamp;
  // The text of row `row`, whose time is `time`, at `now`.
  using Text = std::function<QString(std::size_t row, Timestamp time, Timestamp now)>;
  // Row `row` reads `text` now.
  using Changed = std::function<void(std::size_t row, const QString& text)>;

  AgeWatch(ui::pages::host::PageHost& host, Text text, Changed changed, QObject* parent);

  // The rows were made again (at the host's now, with the texts text() gives): their times, in
  // row order. None stops the watch.
  void follow(std::vector<Timestamp> times);
  // The text row `row` shows; empty past the rows.
  [[nodiscard]] QString text(std::size_t row) const;
  [[nodiscard]] std::size_t size() const { return texts_.size(); }
  // Makes the texts of now and tells each changed one; then waits for the next change.
  void update();
  // A page out of sight waits for nothing; shown again, its texts are brought up to date.
  void set_active(bool active);
  // update() when the instant waited for has passed on the wall clock while the timer, which
  // counts the machine's running time, still waits (the wall clock was set, the machine slept).
  void catch_up();

 private:
  void arm();

  ui::pages::host::PageHost& host_;
  Text text_;
  Changed changed_;
  std::vector<Timestamp> times_;
  std::vector<QString> texts_;
  // The instant the pending step was asked for; a step for another instant is stale.
  std::optional<Timestamp> armed_at_;
  bool active_ = true;
  runtime::Life life_ = runtime::make_life();
};

}  // namespace kesp::ui::window::pages
