#pragma once

// The file watcher: tells the engine thread about program files that appear, change or go under
// the wildcards' folders, so derived rules follow new programs at once. The platform's directory
// watcher reports events on its own thread; `kesp-debounce` gathers them into batches, looks at
// the file system once per batch and sends FileChanges or a Rescan to the engine thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/engine_messages.hpp"

namespace kesp::service::watcher {

inline constexpr std::string_view kLogTarget = "kesp_service::watcher";
inline constexpr std::chrono::milliseconds kQuietTime{300};
inline constexpr std::chrono::milliseconds kLongestBatch{1000};
inline constexpr std::chrono::seconds kIdleWait{3600};
inline constexpr std::chrono::seconds kRetryInterval{30};
inline constexpr std::size_t kWalkBudget = 50'000;

using Instant = std::chrono::steady_clock::time_point;
// The monotonic clock of the timing rules; tests hand in their own.
using MonotonicClock = std::function<Instant()>;
[[nodiscard]] MonotonicClock steady_clock();

// ---- The directory watcher: the platform's recursive folder watcher.

struct DirEvent {
  enum class Kind : std::uint8_t { Access, Other };
  Kind kind = Kind::Other;
  std::vector<std::string> paths;  // Windows form, as the program walk names them
  bool rescan = false;             // events were lost
};
// An event, or an error's text.
using DirNotice = std::expected<DirEvent, std::string>;
// Called on the directory watcher's own thread, one notice at a time.
using DirHandler = std::function<void(DirNotice)>;

class DirectoryWatcher {
 public:
  // Ends every watch and the watcher's thread; the handler is not called once this returns.
  virtual ~DirectoryWatcher() = default;
  // Watches the folder with all its subfolders; the error's text when it cannot.
  [[nodiscard]] virtual std::expected<void, std::string> watch(std::string_view folder) = 0;
  // Ends the watch of a folder given to `watch` (nothing for any other text).
  virtual void unwatch(std::string_view folder) = 0;
  // The folders whose watch ended by itself (removed, moved away) since the last call; each was
  // reported to the handler as an error.
  [[nodiscard]] virtual std::vector<std::string> take_lost() = 0;
};

using DirectoryWatcherResult = std::expected<std::unique_ptr<DirectoryWatcher>, std::string>;
using DirectoryWatcherFactory = std::function<DirectoryWatcherResult(DirHandler)>;
// inotify here, ReadDirectoryChangesW on Windows.
[[nodiscard]] DirectoryWatcherResult create_directory_watcher(DirHandler handler);

// ---- The watch channel, from the event handler to the debounce thread.

// Paths as the directory watcher reported them (never empty), or a rescan without paths.
struct WatchMessage {
  std::vector<std::string> paths;
  bool rescan = false;
};
using WatchChannel = Channel<WatchMessage>;

// ---- The handle the engine thread owns.

struct FileWatcher {
  std::unique_ptr<DirectoryWatcher> directory;  // none when it could not be created
  std::vector<std::string> roots;               // as last handed over, in their order
  std::vector<std::string> watched;
  std::vector<std::string> failed;  // waiting for a retry
  Instant last_retry{};
  MonotonicClock clock;

  // Running, and no root waits for a retry.
  [[nodiscard]] bool healthy() const { return directory != nullptr && failed.empty(); }
};

struct StartOptions {
  DirectoryWatcherFactory factory = create_directory_watcher;
  MonotonicClock clock = steady_clock();
};

// Creates the directory watcher (a failure is logged, "cannot start file watcher: {}", and the
// watcher runs without it) and spawns `kesp-debounce`, detached. The error's text when that thread
// cannot be created.
[[nodiscard]] std::expected<FileWatcher, std::string> start(EngineSender engine,
                                                            const StartOptions& options = {});
// Hands over the roots: watches the new ones, ends the watches of the ones gone. True when a
// root that was failed before is watched now (the caller then rescans).
[[nodiscard]] bool watch_roots(FileWatcher& watcher, const std::vector<std::string>& roots);
// Tries the failed roots again, at most every 30 s; true under the rule of watch_roots.
[[nodiscard]] bool retry_roots(FileWatcher& watcher);

// The directory watcher's handler: errors and lost events become a rescan, access events and
// events without paths are dropped. A send that fails is dropped too.
void on_event(const WatchChannel::Sender& sender, DirNotice notice);

// Paths ordered name by name ("C:\A\b" before "C:\A b"), so a folder comes before its content.
struct ComponentLess {
  [[nodiscard]] bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// The batch of the debounce thread and its timing rules, apart from any waiting.
class Debouncer {
 public:
  explicit Debouncer(Instant now) : last_(now) {}
  // How long to wait for the next message.
  [[nodiscard]] std::chrono::nanoseconds wait(Instant now) const;
  void receive(WatchMessage message, Instant now);
  [[nodiscard]] bool open() const { return first_.has_value(); }
  // The open batch is to be flushed: quiet for 300 ms, 1 s old, or the channel closed.
  [[nodiscard]] bool due(Instant now, bool closed) const;
  // Closes the batch; what it sends to the engine, none when nothing was found.
  [[nodiscard]] std::optional<EngineMessage> flush();

 private:
  std::set<std::string, ComponentLess> pending_;
  bool rescan_ = false;
  std::optional<Instant> first_;
  Instant last_;
};

// The body of `kesp-debounce`: ends once the channel is closed and the last batch flushed, or
// when the engine thread no longer takes its messages.
void debounce_thread(WatchChannel::Receiver receiver, const EngineSender& engine,
                     const MonotonicClock& clock);

// A new folder's program files, depth first, links not entered; every entry met lowers `budget`
// and the walk stops when it is used up.
void collect_exes(std::string_view folder, std::vector<FileChange>& changes, std::size_t& budget);

// Extension "exe" in any ASCII case; ".exe" alone has none.
[[nodiscard]] bool is_program_name(std::string_view path);

// A path that is no valid Unicode is not reported: its text would name another file.
void log_skipped_path(std::string_view raw);

}  // namespace kesp::service::watcher
