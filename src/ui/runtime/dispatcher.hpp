// The one long-lived way back to the UI thread: the Bridge's completions, the results of
// background jobs and deferred steps are posted here, from any thread, and run one after the
// other by the Qt event loop of the thread that made the dispatcher.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "ui/bridge/bridge.hpp"

namespace kesp::ui::runtime {

class Dispatcher final : public QObject {
  Q_OBJECT

 public:
  explicit Dispatcher(QObject* parent = nullptr);
  // Steps still waiting are dropped; posting later drops the step.
  ~Dispatcher() override;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // From any thread; the step runs on the dispatcher's thread, in posting order.
  void post(std::function<void()> step) const;
  // The same, as the Bridge takes it; it may outlive the dispatcher.
  [[nodiscard]] bridge::Poster poster() const;

  struct State;

 private:
  // Runs the steps waiting now; called through the event loop, on the dispatcher's thread.
  Q_INVOKABLE void drain();

  std::shared_ptr<State> state_;
};

}  // namespace kesp::ui::runtime
