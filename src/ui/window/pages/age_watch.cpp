#include "ui/window/pages/age_watch.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "ui/logic/record_text.hpp"
#include "ui/runtime/ports.hpp"

namespace kesp::ui::window::pages {

AgeWatch::AgeWatch(ui::pages::host::PageHost& host, Text text, Changed changed, QObject* parent)
    : QObject(parent), host_(host), text_(std::move(text)), changed_(std::move(changed)) {}

void AgeWatch::follow(std::vector<Timestamp> times) {
  times_ = std::move(times);
  texts_.clear();
  texts_.reserve(times_.size());
  const Timestamp now = host_.now();
  for (std::size_t i = 0; i < times_.size(); ++i) texts_.push_back(text_(i, times_[i], now));
  arm();
}

QString AgeWatch::text(std::size_t row) const {
  return row < texts_.size() ? texts_[row] : QString();
}

void AgeWatch::update() {
  const Timestamp now = host_.now();
  for (std::size_t i = 0; i < times_.size(); ++i) {
    QString t = text_(i, times_[i], now);
    if (t == texts_[i]) continue;
    texts_[i] = std::move(t);
    changed_(i, texts_[i]);
  }
  arm();
}

void AgeWatch::set_active(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active) {
    update();
  } else {
    armed_at_.reset();
  }
}

void AgeWatch::catch_up() {
  if (active_ && armed_at_ && host_.now() >= *armed_at_) update();
}

void AgeWatch::arm() {
  if (!active_) return;
  const Timestamp now = host_.now();
  std::optional<Timestamp> next;
  for (const Timestamp& t : times_) {
    const auto at = logic::relative_time_changes(t, now);
    if (at && (!next || *at < *next)) next = at;
  }
  if (!next) {
    armed_at_.reset();
    return;
  }
  // Up to the next whole second: rows whose texts change within one second wake the watch once.
  if (next->subsec_nanos() != 0) *next = Timestamp::from_unix(next->unix_seconds() + 1);
  if (armed_at_ == next) return;
  armed_at_ = next;
  const auto wait = std::max(std::chrono::ceil<std::chrono::milliseconds>(next->since(now)),
                             std::chrono::milliseconds(0));
  host_.services().scheduler->after(wait, runtime::while_alive(life_, [this, at = *next] {
                                      // A later follow() asked for another instant: that step does
                                      // the work.
                                      if (armed_at_ != at) return;
                                      armed_at_.reset();
                                      update();
                                    }));
}

}  // namespace kesp::ui::window::pages
