// The directory watcher over ReadDirectoryChangesW: one recursive watch per root, all completing
// on one I/O completion port that the watcher's own thread drains. A completion without data (the
// system's buffer overflowed) or ERROR_NOTIFY_ENUM_DIR means events were lost.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "service/watcher.hpp"

namespace kesp::service::watcher {

namespace {

using core::text::format;

// The filter covers names, writes, sizes and creation times. A change of attributes or security
// alone is not asked for.
constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                          FILE_NOTIFY_CHANGE_CREATION;
// Counted in DWORDs, 65536 / 4 = 16384, because ReadDirectoryChangesW wants a DWORD-aligned
// buffer.
constexpr std::size_t kBufferWords = 64 * 1024 / sizeof(DWORD);  // the most a share takes
constexpr ULONG_PTR kQuitKey = 0;

std::string os_error(DWORD code) {
  return core::os::os_error_text(static_cast<std::int64_t>(code));
}

// The system writes into overlapped and buffer while a read is pending, so a Watch must neither
// move nor be freed until that read completes. Holding it through a unique_ptr keeps its address
// fixed.
struct Watch {
  std::string root;  // as handed to watch()
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped{};
  std::unique_ptr<DWORD[]> buffer = std::make_unique<DWORD[]>(kBufferWords);
  bool closing = false;  // its handle is closed; the last completion frees it
};

class ChangesWatcher final : public DirectoryWatcher {
 public:
  // The thread starts in the body, when every member run() uses is already constructed. Once
  // construction succeeds, the port belongs to this object.
  ChangesWatcher(HANDLE port, DirHandler handler) : port_(port), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }

  // Cancels every read, posts the quit packet and joins. The port is closed last because run()
  // still has to collect the cancelled reads from it. The handler must not destroy the watcher,
  // since it runs on the thread being joined.
  ~ChangesWatcher() override {
    {
      std::lock_guard lock(mutex_);
      for (auto& [key, w] : watches_) close(*w);
      by_root_.clear();
    }
    PostQueuedCompletionStatus(port_, 0, kQuitKey, nullptr);
    thread_.join();
    CloseHandle(port_);
  }

  ChangesWatcher(const ChangesWatcher&) = delete;
  ChangesWatcher& operator=(const ChangesWatcher&) = delete;

  std::expected<void, std::string> watch(std::string_view folder) override {
    std::lock_guard lock(mutex_);
    const std::string root(folder);
    // Roots are compared as spelled, so C:/a and C:\a count as two, and unwatch() needs the same
    // spelling that was given here. Watching a root twice succeeds without a second handle.
    if (by_root_.contains(root)) return {};
    std::wstring wide = core::text::widen(folder);
    for (wchar_t& c : wide)
      if (c == L'/') c = L'\\';
    auto w = std::make_unique<Watch>();
    w->root = root;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory, and
    // FILE_FLAG_OVERLAPPED is needed for completions on the port. The share modes let others go on
    // writing, renaming and deleting.
    w->dir = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (w->dir == INVALID_HANDLE_VALUE) return std::unexpected(os_error(GetLastError()));
    // Keys start at 1, leaving 0 to the quit packet, and are not reused. A root watched again
    // while its old watch is still closing therefore gets an entry of its own.
    const ULONG_PTR key = next_key_++;
    if (CreateIoCompletionPort(w->dir, port_, key, 0) == nullptr) {
      const DWORD e = GetLastError();
      CloseHandle(w->dir);
      return std::unexpected(os_error(e));
    }
    // The first read can complete before the maps know the key. The mutex held here makes run()
    // wait until both entries are in. If the read fails to start, nothing is pending and the Watch
    // can be freed at once.
    if (const DWORD e = issue(*w); e != 0) {
      CloseHandle(w->dir);
      return std::unexpected(os_error(e));
    }
    by_root_[root] = key;
    watches_[key] = std::move(w);
    return {};
  }

  void unwatch(std::string_view folder) override {
    std::lock_guard lock(mutex_);
    const auto it = by_root_.find(std::string(folder));
    if (it == by_root_.end()) return;
    // The entry stays in watches_ until the cancelled read completes, while the root is forgotten
    // now and can be watched again immediately.
    if (auto w = watches_.find(it->second); w != watches_.end()) close(*w->second);
    by_root_.erase(it);
  }

  std::vector<std::string> take_lost() override {
    std::lock_guard lock(mutex_);
    return std::exchange(lost_, {});
  }

 private:
  // Callers hold mutex_. One read at most is outstanding per watch, so exactly one completion
  // follows a close with a read pending, whether the read was cancelled or had already finished.
  static void close(Watch& w) {
    if (w.closing) return;
    w.closing = true;
    CancelIoEx(w.dir, &w.overlapped);
    CloseHandle(w.dir);
  }

  // 0, or the error of the new read.
  static DWORD issue(Watch& w) {
    w.overlapped = OVERLAPPED{};
    if (ReadDirectoryChangesW(w.dir, w.buffer.get(),
                              static_cast<DWORD>(kBufferWords * sizeof(DWORD)), TRUE, kFilter,
                              nullptr, &w.overlapped, nullptr) == 0)
      return GetLastError();
    return 0;
  }

  // Entries vary in length and are chained by NextEntryOffset, 0 marking the last. FileNameLength
  // counts bytes and the name has no terminator: 10 bytes are 5 characters. Root C:\data and name
  // New\a.exe give C:\data\New\a.exe.
  static void read_paths(const Watch& w, DWORD bytes, std::vector<std::string>& paths) {
    const auto* base = reinterpret_cast<const BYTE*>(w.buffer.get());
    std::string prefix = w.root;
    if (!prefix.empty() && prefix.back() != '\\' && prefix.back() != '/') prefix.push_back('\\');
    for (DWORD offset = 0; offset < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
      if (core::text::is_valid_wide(name)) {
        paths.push_back(prefix + core::text::narrow(name));
      } else {
        log_skipped_path(prefix + core::text::narrow(name));
      }
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }

  // The watch ended by itself: its root waits for a retry.
  void lose(ULONG_PTR key, Watch& w, DWORD error, std::vector<DirNotice>& out) {
    // Goes into out, not straight to the handler, because the mutex is held. Every use of w.root
    // comes before the final erase, which destroys w.
    out.emplace_back(
        std::unexpected(format("watched folder {} is gone: {}", w.root, os_error(error))));
    lost_.push_back(w.root);
    by_root_.erase(w.root);
    close(w);
    watches_.erase(key);  // no read of it is pending any more
  }

  void run() {
    bool quitting = false;
    for (;;) {
      DWORD bytes = 0;
      ULONG_PTR key = 0;
      OVERLAPPED* overlapped = nullptr;
      const BOOL ok = GetQueuedCompletionStatus(port_, &bytes, &key, &overlapped, INFINITE);
      const DWORD error = ok ? 0 : GetLastError();
      if (overlapped == nullptr) {
        if (key != kQuitKey && !ok) continue;  // the port itself failed: nothing to free
        quitting = true;
        std::lock_guard lock(mutex_);
        if (watches_.empty()) return;
        continue;
      }
      std::vector<DirNotice> notices;
      {
        std::lock_guard lock(mutex_);
        const auto found = watches_.find(key);
        if (found == watches_.end()) continue;
        Watch& w = *found->second;
        // Whatever a closing watch still delivers is dropped. While quitting, the thread leaves
        // with the last such entry: with two watches open, after both of their completions.
        if (w.closing) {
          watches_.erase(found);
          if (quitting && watches_.empty()) return;
          continue;
        }
        if (!ok && error != ERROR_NOTIFY_ENUM_DIR) {
          lose(key, w, error, notices);
        } else {
          // Lost events leave the watch alive. The notice carries no paths and is flagged true,
          // and the next read is issued as usual.
          if (!ok || bytes == 0) {
            notices.emplace_back(DirEvent{DirEvent::Kind::Other, {}, true});
          } else {
            std::vector<std::string> paths;
            read_paths(w, bytes, paths);
            if (!paths.empty())
              notices.emplace_back(DirEvent{DirEvent::Kind::Other, std::move(paths), false});
          }
          // The new read reuses the buffer, so the paths must already be copied out of it.
          if (const DWORD e = issue(w); e != 0) lose(key, w, e, notices);
        }
      }
      // Called without the mutex, so the handler may itself call watch(), unwatch() or
      // take_lost(). A batch collected just before an unwatch() can still arrive after it.
      for (auto& notice : notices) handler_(std::move(notice));
    }
  }

  HANDLE port_;
  DirHandler handler_;
  std::mutex mutex_;
  std::map<ULONG_PTR, std::unique_ptr<Watch>> watches_;
  std::map<std::string, ULONG_PTR> by_root_;
  ULONG_PTR next_key_ = 1;
  std::vector<std::string> lost_;
  std::thread thread_;
};

}  // namespace

DirectoryWatcherResult create_directory_watcher(DirHandler handler) {
  // With no file handle given, this creates an empty port; watch() attaches directories to it
  // later.
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  if (port == nullptr) return std::unexpected(os_error(GetLastError()));
  try {
    return std::make_unique<ChangesWatcher>(port, std::move(handler));
  } catch (const std::system_error& e) {
    // When the thread cannot start, the constructor throws and the destructor never runs, so the
    // port has to be closed here.
    CloseHandle(port);
    return std::unexpected(e.code().message());
  }
}

}  // namespace kesp::service::watcher
