/*
 * Gathers bursts of directory notices into single messages for the engine: a list of program files
 * that appeared or vanished, or a request to rescan. start wires it up: the directory watcher
 * calls on_event, which filters notices into a channel, and a detached thread feeds them to a
 * Debouncer and sends each finished batch on. Apart from that path, watch_roots and retry_roots
 * keep the watched folders in line with the wanted ones and remember those that failed. The thread
 * ends when the channel closes or the engine no longer accepts messages.
 */
#include "service/watcher.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/engine/program_files.hpp"
#include "core/os/thread_name.hpp"
#include "core/text/format.hpp"
#include "core/text/unicode.hpp"
#include "core/text/utf8.hpp"
#include "service/logging.hpp"

namespace kesp::service::watcher {

namespace {

using core::engine::EntryKind;
using core::text::format;
using logging::Level;
using std::chrono::nanoseconds;

void warn(const std::string& message) { logging::log(Level::Warn, kLogTarget, message); }

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The time from `from` to `to`; 0 when the clock gives no difference (it went backwards).
nanoseconds since(Instant from, Instant to) {
  return to > from ? std::chrono::duration_cast<nanoseconds>(to - from) : nanoseconds(0);
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A path that ends in a separator gives an empty component.
std::string_view last_component(std::string_view path) {
  const std::size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// Roots whose watch ended by itself wait for a retry like any root that could not be watched.
void take_lost_roots(FileWatcher& w) {
  if (!w.directory) return;
  for (const auto& lost : w.directory->take_lost()) {
    // A lost root that is not listed as watched is ignored; it must not enter failed and be tried
    // again on that account.
    const auto it = std::find(w.watched.begin(), w.watched.end(), lost);
    if (it == w.watched.end()) continue;
    w.watched.erase(it);
    if (!contains(w.failed, lost)) w.failed.push_back(lost);
  }
}

// Brings the watches in line with roots and returns true only if a root that had failed is watched
// now. With A and B watched, C failed and the new roots B, C and D, it unwatches A, leaves B alone
// and tries C and D; success with C gives true, with D alone false.
bool hand_over(FileWatcher& w, const std::vector<std::string>& roots) {
  w.roots = roots;
  if (!w.directory) {
    // Without a directory watcher all roots count as failed.
    w.failed = roots;
    return false;
  }
  for (auto it = w.watched.begin(); it != w.watched.end();) {
    if (contains(roots, *it)) {
      ++it;
      continue;
    }
    w.directory->unwatch(*it);
    it = w.watched.erase(it);
  }
  // Emptied before the attempts, so failed ends up with this round's failures only and forgets
  // roots that are no longer wanted.
  const std::vector<std::string> old_failed = std::exchange(w.failed, {});
  bool returned = false;
  for (const auto& root : roots) {
    if (contains(w.watched, root)) continue;
    if (auto st = w.directory->watch(root); st) {
      logging::log(Level::Info, kLogTarget, format("watching {}", root));
      if (contains(old_failed, root)) returned = true;
      w.watched.push_back(root);
    } else {
      warn(format("cannot watch {}: {}", root, st.error()));
      w.failed.push_back(root);
    }
  }
  return returned;
}

// Adds the program files of one folder walk to changes. The budget is a reference shared by all
// walks of a batch, which bounds the batch as a whole.
class ExeCollector final : public core::engine::WalkVisitor {
 public:
  ExeCollector(std::vector<FileChange>& changes, std::size_t& budget)
      : changes_(changes), budget_(budget) {}

  bool visit(const core::engine::WalkEntry& entry) override {
    if (!past_base_) {  // the folder itself, examined before the walk
      past_base_ = true;
      return true;
    }
    if (entry.kind() == EntryKind::Unreadable) return true;
    if (budget_ == 0) return false;
    // Each readable entry costs one, whether or not it is a program, because the budget limits the
    // work of walking and not the length of the result.
    --budget_;
    if (entry.kind() != EntryKind::File || !entry.has_exe_extension()) return true;
    // A path whose text is not exact is logged instead of being reported under a text that differs
    // from it.
    if (!entry.text_is_exact()) {
      log_skipped_path(entry.path_text());
      return true;
    }
    changes_.push_back({FileChange::Kind::Created, entry.path_text()});
    return true;
  }

 private:
  std::vector<FileChange>& changes_;
  std::size_t& budget_;
  bool past_base_ = false;
};

}  // namespace

MonotonicClock steady_clock() {
  return [] { return std::chrono::steady_clock::now(); };
}

// Judges the text alone without touching the disk, so it also works for files already gone.
bool is_program_name(std::string_view path) {
  return core::engine::has_exe_extension(last_component(path));
}

void log_skipped_path(std::string_view raw) {
  // Names come from whoever made the files: no control character of theirs reaches the log raw.
  std::string text = core::text::to_valid_utf8(raw);
  if (core::text::needs_escaping(text)) text = core::text::escape_controls(text);
  warn(format("skipped a path that is not valid Unicode: {}", text));
}

// Orders paths by component, so that a folder is followed directly by its contents: "a\b" comes
// before "a.exe", though plain byte order has '.' before '\'. Both separators, runs of them and
// trailing ones compare as equal, so a set holds "a\b" and "a/b/" once.
bool ComponentLess::operator()(std::string_view a, std::string_view b) const {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const bool sa = is_separator(a[i]);
    const bool sb = is_separator(b[j]);
    // A component that ends sorts before a longer one with the same start.
    if (sa != sb) return sa;
    if (sa) {
      while (i < a.size() && is_separator(a[i])) ++i;
      while (j < b.size() && is_separator(b[j])) ++j;
      continue;
    }
    // Unsigned bytes keep the order the same whether or not char is signed on the platform.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  while (i < a.size() && is_separator(a[i])) ++i;
  while (j < b.size() && is_separator(b[j])) ++j;
  // Equal paths must give false both ways, as a set needs; a path that is the start of a longer
  // one sorts first.
  return i == a.size() && j < b.size();
}

std::expected<FileWatcher, std::string> start(EngineSender engine, const StartOptions& options) {
  auto [sender, receiver] = WatchChannel::make();
  FileWatcher w;
  w.clock = options.clock;
  {
    // The handler holds the channel's only sender: once the directory watcher is gone, the
    // debounce thread finds its channel closed.
    auto created = options.factory(
        [tx = std::move(sender)](DirNotice notice) { on_event(tx, std::move(notice)); });
    if (created) {
      w.directory = std::move(*created);
    } else {
      // Not fatal: the result is a watcher without a directory part, whose roots all end up in
      // failed.
      logging::log(Level::Error, kLogTarget,
                   format("cannot start file watcher: {}", created.error()));
    }
  }
  try {
    // Detached, so the thread must own what it uses: the receiver and the engine sender are moved
    // in and the clock is copied, since options may be gone before it ends.
    std::thread([rx = std::move(receiver), engine = std::move(engine),
                 clock = options.clock]() mutable {
      core::os::name_current_thread("kesp-debounce");
      debounce_thread(std::move(rx), engine, clock);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  // The retry interval counts from here, so the first retry is not made right after the start.
  w.last_retry = w.clock();
  return w;
}

// Lost roots are taken out first; hand_over would otherwise find them in watched and skip them.
// Unlike retry_roots, this tries at once whatever the interval.
bool watch_roots(FileWatcher& watcher, const std::vector<std::string>& roots) {
  take_lost_roots(watcher);
  return hand_over(watcher, roots);
}

bool retry_roots(FileWatcher& watcher) {
  take_lost_roots(watcher);
  if (watcher.failed.empty()) return false;
  const Instant now = watcher.clock();
  if (now < watcher.last_retry || now - watcher.last_retry < kRetryInterval) return false;
  watcher.last_retry = now;
  // A copy, because hand_over assigns its argument to watcher.roots.
  const std::vector<std::string> roots = watcher.roots;
  return hand_over(watcher, roots);
}

void on_event(const WatchChannel::Sender& sender, DirNotice notice) {
  if (!notice) {
    // After an error, single changes may have been missed, so the engine is asked to look at
    // everything again.
    warn(format("file watcher error: {}", notice.error()));
    (void)sender.send(WatchMessage{{}, true});
    return;
  }
  DirEvent& event = *notice;
  if (event.rescan) {
    (void)sender.send(WatchMessage{{}, true});
    return;
  }
  if (event.kind == DirEvent::Kind::Access || event.paths.empty()) return;
  (void)sender.send(WatchMessage{std::move(event.paths), false});
}

// The time until the batch falls due: the rest of the quiet time or of the longest age, whichever
// is shorter. If these were 2 s and 10 s, a batch opened 9 s ago with its last message 0.5 s ago
// would wait min(1.5, 1) = 1 s.
nanoseconds Debouncer::wait(Instant now) const {
  if (!first_) return kIdleWait;
  const nanoseconds quiet = kQuietTime - std::min<nanoseconds>(since(last_, now), kQuietTime);
  const nanoseconds age = since(*first_, now);
  const nanoseconds longest = age > kLongestBatch ? nanoseconds(0) : kLongestBatch - age;
  return std::min(quiet, longest);
}

void Debouncer::receive(WatchMessage message, Instant now) {
  // Each message restarts the quiet time but leaves first_ alone, so a steady stream cannot hold a
  // batch back beyond kLongestBatch.
  last_ = now;
  if (!first_) first_ = now;
  if (message.rescan) {
    rescan_ = true;
    return;
  }
  for (auto& p : message.paths) pending_.insert(std::move(p));
}

bool Debouncer::due(Instant now, bool closed) const {
  if (!first_) return false;
  return closed || since(last_, now) >= kQuietTime || since(*first_, now) >= kLongestBatch;
}

std::optional<EngineMessage> Debouncer::flush() {
  // The batch is emptied and closed before the disk is looked at. A rescan then makes the
  // collected paths needless, and they are dropped.
  std::set<std::string, ComponentLess> paths = std::exchange(pending_, {});
  const bool rescan = std::exchange(rescan_, false);
  first_.reset();
  if (rescan) return EngineMessage(RescanMessage{});

  std::vector<FileChange> changes;
  std::size_t budget = kWalkBudget;
  for (const auto& path : paths) {
    // The disk is asked now, not when the notice came: a program created and deleted within one
    // batch is reported only as removed.
    switch (core::engine::local_fs::own_kind(path)) {
      case EntryKind::Unreadable:
        if (is_program_name(path)) changes.push_back({FileChange::Kind::Removed, path});
        break;
      case EntryKind::Folder:
        // Files may have come along with the folder without notices of their own.
        collect_exes(path, changes, budget);
        break;
      case EntryKind::File:
        if (is_program_name(path)) changes.push_back({FileChange::Kind::Created, path});
        break;
      case EntryKind::Link:
      case EntryKind::Other:
        break;
    }
  }
  // No message rather than an empty one, so the engine is not woken for nothing.
  if (changes.empty()) return std::nullopt;
  return EngineMessage(FileChangesMessage{std::move(changes)});
}

void debounce_thread(WatchChannel::Receiver receiver, const EngineSender& engine,
                     const MonotonicClock& clock) {
  try {
    Debouncer batch(clock());
    bool closed = false;
    for (;;) {
      // A timeout matches neither branch below and just leads on to the due check.
      auto received = receiver.receive_for(batch.wait(clock()));
      if (std::holds_alternative<WatchChannel::Closed>(received)) {
        closed = true;
      } else if (auto* m = std::get_if<0>(&received)) {
        batch.receive(std::move(*m), clock());
      }
      if (!batch.open()) {
        if (closed) return;
        continue;
      }
      // A closed channel makes an open batch due at once, so the last changes are still sent
      // before the thread ends.
      if (!batch.due(clock(), closed)) continue;
      if (auto message = batch.flush(); message && !engine.send(std::move(*message))) return;
      if (closed) return;
    }
  } catch (const std::exception& e) {
    // An exception leaving a thread's function would end the whole process.
    logging::log(Level::Error, kLogTarget, format("file watcher failed: {}", e.what()));
  }
}

void collect_exes(std::string_view folder, std::vector<FileChange>& changes, std::size_t& budget) {
  if (budget == 0) return;
  ExeCollector collector(changes, budget);
  core::engine::LocalDirectoryTree().walk(folder, collector);
}

}  // namespace kesp::service::watcher
