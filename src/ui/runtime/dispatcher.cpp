#include "ui/runtime/dispatcher.hpp"

#include <QMetaObject>
#include <deque>
#include <mutex>
#include <utility>

namespace kesp::ui::runtime {

// The queue is ours, behind a standard mutex: Qt's event only wakes the UI thread and carries
// nothing of our own, so the steps and what they hold pass between the threads under a lock the
// sanitizers see (Qt's own queue locks are invisible to them).
struct Dispatcher::State {
  std::mutex mutex;
  std::deque<std::function<void()>> steps;
  QObject* target = nullptr;  // null once the dispatcher is gone
  bool wake_pending = false;

  static void post(const std::shared_ptr<State>& self, std::function<void()> step) {
    std::lock_guard lock(self->mutex);
    if (self->target == nullptr) return;
    self->steps.push_back(std::move(step));
    if (self->wake_pending) return;
    self->wake_pending = true;
    // Posted under the lock, so the target cannot go away meanwhile; Qt drops the event if the
    // target is deleted before it is delivered.
    QMetaObject::invokeMethod(self->target, "drain", Qt::QueuedConnection);
  }
};

void Dispatcher::drain() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(state_->mutex);
    ready.swap(state_->steps);
    state_->wake_pending = false;
  }
  for (auto& step : ready) {
    if (step) step();
  }
}

Dispatcher::Dispatcher(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {
  state_->target = this;
}

Dispatcher::~Dispatcher() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->target = nullptr;
    dropped.swap(state_->steps);
  }
}

void Dispatcher::post(std::function<void()> step) const { State::post(state_, std::move(step)); }

bridge::Poster Dispatcher::poster() const {
  return [state = state_](std::function<void()> step) { State::post(state, std::move(step)); };
}

}  // namespace kesp::ui::runtime
