/*
 * Replaces the tray, the instance channel, the popup and the window host, so a test can drive the
 * code behind these ports without a screen. FakeTray and FakeChannel keep their data behind shared
 * pointers: the test holds the other end, queues input there and can read the log after the fake
 * is destroyed. FakeHost keeps its windows by number, counts calls and tells its observers when a
 * window closes. Nothing here locks, so a fake belongs to one thread at a time.
 */
#pragma once

// Test support: the Controller's ports as recording fakes. The host builds each main window's
// state (a `Content`, by default made from the Controller's setup) without a window; closing a
// window is the test's doing.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/controller/main_window_state.hpp"
#include "ui/controller/ports.hpp"

namespace kesp::ui::controller::testing {

class FakeTray final : public TrayPort {
 public:
  // Shared with the test: it queues `commands`, and the fake records the rest.
  struct Log {
    std::vector<TrayState> updates;
    std::deque<TrayCommand> commands;
    std::size_t takes = 0;
    bool removed = false;
  };

  explicit FakeTray(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // Copies are ruled out below because a copy's end would set `removed` while the first tray still
  // lives.
  ~FakeTray() override { log_->removed = true; }
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;
  void update(const TrayState& state) override { log_->updates.push_back(state); }
  std::vector<TrayCommand> take_commands() override {
    ++log_->takes;
    std::vector<TrayCommand> out(log_->commands.begin(), log_->commands.end());
    log_->commands.clear();
    return out;
  }

 private:
  std::shared_ptr<Log> log_;
};

class FakeChannel final : public InstanceChannel {
 public:
  explicit FakeChannel(std::shared_ptr<std::deque<std::optional<Page>>> queue)
      : queue_(std::move(queue)) {}
  // The two layers differ: an empty queue gives an empty outer value, while a queued std::nullopt
  // comes out as a filled outer value with no page inside, the plain "show".
  std::optional<std::optional<Page>> try_take() override {
    if (queue_->empty()) return std::nullopt;
    auto m = queue_->front();
    queue_->pop_front();
    return m;
  }

 private:
  std::shared_ptr<std::deque<std::optional<Page>>> queue_;
};

class FakePopup final : public PopupPort {
 public:
  void set_notifications(const std::vector<core::api::Notification>& visible) override {
    lists.push_back(visible);
  }
  void decision_failed(const core::uuid::Uuid& id, const std::string& sentence) override {
    failed.emplace_back(id, sentence);
  }
  void decision_done(const core::uuid::Uuid& id) override { done.push_back(id); }

  std::vector<std::vector<core::api::Notification>> lists;  // every list shown, the first too
  std::vector<std::pair<core::uuid::Uuid, std::string>> failed;
  std::vector<core::uuid::Uuid> done;
};

template <class Content>
class FakeHost final : public WindowHost {
 public:
  using Make = std::function<std::unique_ptr<Content>(const MainWindowSetup&)>;

  // A main window has `main`, `title` and `content`; a popup has only `popup`. The pointer left
  // null is why find_popup() gives null for a main window.
  struct Window {
    bool main = false;
    std::string title;
    std::unique_ptr<Content> content;
    std::unique_ptr<FakePopup> popup;
  };

  explicit FakeHost(
      Make make = [](const MainWindowSetup& setup) { return std::make_unique<Content>(setup); })
      : make_(std::move(make)) {}

  std::expected<WindowId, std::string> open_main_window(const std::string& title,
                                                        const MainWindowSetup& setup) override {
    // Counted before the failure, so this holds attempts; a failed one takes no number and builds
    // no content.
    ++main_opens;
    if (fail_main) return std::unexpected(std::string("no display"));
    const WindowId id{next_++};
    windows_[id.value] = Window{true, title, make_(setup), nullptr};
    return id;
  }
  MainWindowState* main_state(WindowId id) override { return content(id); }
  // The state of an open main window; null once it is gone.
  Content* content(WindowId id) {
    auto w = windows_.find(id.value);
    return w != windows_.end() && w->second.main ? w->second.content.get() : nullptr;
  }
  bool activate(WindowId id) override {
    ++activations;
    return windows_.contains(id.value);
  }
  std::expected<WindowId, std::string> open_popup(
      const std::vector<core::api::Notification>& visible) override {
    ++popup_opens;
    const WindowId id{next_++};
    FakePopup shown;
    shown.lists.push_back(visible);
    Window w;
    w.popup = std::make_unique<FakePopup>(std::move(shown));
    windows_[id.value] = std::move(w);
    return id;
  }
  PopupPort* popup(WindowId id) override { return find_popup(id); }
  void close_window(WindowId id) override {
    // Counts the program's requests, even for a window already gone; a test that calls close()
    // itself plays the user and leaves the count alone.
    ++program_closes;
    close(id);
  }
  void observe_closed(std::function<void(WindowId)> observer) override {
    observers_.push_back(std::move(observer));
  }
  void quit() override { ++quits; }

  // The user closes the window: it goes, and the observers hear of it.
  void close(WindowId id) {
    // The window and its content are gone before the observers run, so main_state() and popup()
    // give them null for this number. A second close ends here and tells no one.
    if (windows_.erase(id.value) == 0) return;
    for (auto& o : observers_) o(id);
  }
  FakePopup* find_popup(WindowId id) {
    auto w = windows_.find(id.value);
    return w != windows_.end() ? w->second.popup.get() : nullptr;
  }
  [[nodiscard]] std::size_t open_windows() const { return windows_.size(); }
  // The title of an open window; empty for one that is gone.
  [[nodiscard]] std::string title(WindowId id) const {
    auto w = windows_.find(id.value);
    return w != windows_.end() ? w->second.title : std::string();
  }

  bool fail_main = false;
  int main_opens = 0;
  int popup_opens = 0;
  int activations = 0;
  int program_closes = 0;
  int quits = 0;

 private:
  Make make_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Window> windows_;
  std::vector<std::function<void(WindowId)>> observers_;
};

}  // namespace kesp::ui::controller::testing
