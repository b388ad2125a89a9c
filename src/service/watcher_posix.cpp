// The directory watcher over inotify, on the folders that KESP_DRIVES stands in for. inotify
// watches one folder per watch, so every folder of a root is watched, and folders that appear
// are added as they come (their files made before the watch are found by the folder's walk).
// Paths leave in the Windows form the program walk gives them, so an event and a rescan derive
// the same rule.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/engine/program_files.hpp"
#include "core/os/drives.hpp"
#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "service/watcher.hpp"

namespace kesp::service::watcher {

namespace {

using core::text::format;

// IN_ONLYDIR makes a watch on anything but a folder fail with ENOTDIR, which add_below and handle
// pass over like a folder gone meanwhile. The two SELF events are how a removed or moved root
// shows itself.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK |
                                  IN_ONLYDIR;
constexpr std::uint32_t kAccessEvents = IN_ACCESS | IN_OPEN | IN_CLOSE_NOWRITE;

std::string os_error(int code) { return core::os::os_error_text(code); }

// One inotify watch. The kernel returns the same descriptor for the same folder, so overlapping
// roots share an entry: with C:\A and C:\A\B as roots, the entry of C:\A\B carries both, and
// dropping one leaves the watch to the other.
struct Folder {
  std::string local;
  std::string text;  // Windows form
  std::set<std::string> roots;
};

// closedir also closes the descriptor that fdopendir took over, so add_below closes it by hand
// only when fdopendir failed.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The callers of watch, unwatch and take_lost and the thread in run work on the same tables;
// mutex_ guards folders_, roots_ and lost_ between them. The descriptors belong to this object
// once its constructor has finished.
class InotifyWatcher final : public DirectoryWatcher {
 public:
  InotifyWatcher(int fd, int wake_read, int wake_write, DirHandler handler)
      : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
  }

  // The byte in the pipe wakes poll in run, which then returns without reading further events. The
  // join must come before the closes because the thread still uses the descriptors, and it ensures
  // that the handler is not called afterwards.
  ~InotifyWatcher() override {
    const char stop = 1;
    while (write(wake_write_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    close(fd_);
    close(wake_read_);
    close(wake_write_);
  }

  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  std::expected<void, std::string> watch(std::string_view folder) override {
    const auto drives = core::os::drives::root();
    const auto local = core::engine::local_fs::system_path(folder);
    if (!drives || !local) return std::unexpected(os_error(ENOENT));
    struct stat st {};
    if (stat(local->c_str(), &st) != 0) return std::unexpected(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error(ENOTDIR));
    const auto text = core::os::drives::to_windows(*local, *drives);
    if (!text) return std::unexpected(os_error(ENOENT));

    const std::string root(folder);
    // Held from before the first watch until the whole tree is in folders_. Without it handle
    // could meet a descriptor that is not entered yet and drop its event.
    std::lock_guard lock(mutex_);
    // The root itself is watched through a link, as the walk enters it.
    const int wd = inotify_add_watch(fd_, local->c_str(), kEvents);
    if (wd < 0) return std::unexpected(os_error(errno));
    add_folder(wd, *local, *text, root);
    // Entered before the walk, because drop_root does nothing for a root missing from roots_; a
    // failure in add_below can then take back the watches made for this root.
    roots_[root] = wd;
    if (auto st2 = add_below(*local, *text, root); !st2) {
      drop_root(root);
      return st2;
    }
    return {};
  }

  void unwatch(std::string_view folder) override {
    std::lock_guard lock(mutex_);
    drop_root(std::string(folder));
  }

  std::vector<std::string> take_lost() override {
    std::lock_guard lock(mutex_);
    return std::exchange(lost_, {});
  }

 private:
  void add_folder(int wd, const std::string& local, const std::string& text,
                  const std::string& root) {
    auto [it, added] = folders_.try_emplace(wd);
    if (added || it->second.local != local) {
      it->second.local = local;
      it->second.text = text;
    }
    it->second.roots.insert(root);
  }

  // Every folder below `local`, links not entered. The first failure that is not a folder gone
  // meanwhile ends it (the watch limit).
  std::expected<void, std::string> add_below(const std::string& local, const std::string& text,
                                             const std::string& root) {
    // The names are gathered first and the folder is closed before the recursion, so a deep tree
    // does not hold one open descriptor per level.
    std::vector<std::pair<std::string, std::string>> subfolders;
    {
      const int dfd = open(local.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
      std::unique_ptr<DIR, DirCloser> dir(dfd >= 0 ? fdopendir(dfd) : nullptr);
      if (!dir) {
        if (dfd >= 0) close(dfd);
        return {};
      }
      while (const dirent* ent = readdir(dir.get())) {
        const std::string_view name = ent->d_name;
        if (name == "." || name == "..") continue;
        bool folder = ent->d_type == DT_DIR;
        if (ent->d_type == DT_UNKNOWN) {
          struct stat st {};
          folder = fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!folder || !usable_name(name, text)) continue;
        subfolders.emplace_back(local + "/" + std::string(name), text + "\\" + std::string(name));
      }
    }
    for (const auto& [sub_local, sub_text] : subfolders) {
      // The watch comes before the listing of the same folder: a subfolder made earlier is found
      // by add_below, one made later arrives as an event, and one seen both ways ends in the same
      // entry.
      const int wd = inotify_add_watch(fd_, sub_local.c_str(), kEvents | IN_DONT_FOLLOW);
      if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) continue;
        return std::unexpected(os_error(errno));
      }
      add_folder(wd, sub_local, sub_text, root);
      if (auto st = add_below(sub_local, sub_text, root); !st) return st;
    }
    return {};
  }

  // A name the walk reports as itself; one that is no valid Unicode is logged and left out.
  static bool usable_name(std::string_view name, const std::string& parent_text) {
    if (name.find('\\') != std::string_view::npos) return false;  // no Windows path holds it
    if (core::text::is_valid_utf8(name)) return true;
    log_skipped_path(parent_text + "\\" + std::string(name));
    return false;
  }

  // Watches that another root still uses stay. inotify_rm_watch queues an IN_IGNORED for the watch
  // it ends; the entry is erased by then, so handle finds nothing and drops it. A failed removal
  // is ignored, since the kernel may have ended the watch already.
  void drop_root(const std::string& root) {
    if (roots_.erase(root) == 0) return;
    for (auto it = folders_.begin(); it != folders_.end();) {
      it->second.roots.erase(root);
      if (!it->second.roots.empty()) {
        ++it;
        continue;
      }
      (void)inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    }
  }

  // The watches of a folder and of everything below it (it moved away).
  void drop_tree(const std::string& local) {
    // With the slash, moving New drops New/sub but leaves a sibling named New b alone.
    const std::string prefix = local + "/";
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it->second.local != local && !it->second.local.starts_with(prefix)) {
        ++it;
        continue;
      }
      if (!roots_of_wd(it->first).empty()) {
        ++it;  // a root below another root keeps its own watch
        continue;
      }
      (void)inotify_rm_watch(fd_, it->first);
      it = folders_.erase(it);
    }
  }

  // The roots whose own folder this watch is.
  std::vector<std::string> roots_of_wd(int wd) const {
    std::vector<std::string> out;
    for (const auto& [root, root_wd] : roots_)
      if (root_wd == wd) out.push_back(root);
    return out;
  }

  // What one read of the queue says, in order; paths are gathered into one event until an
  // error or a lost-events notice comes between.
  void handle(const inotify_event& ev, std::vector<DirNotice>& out,
              std::vector<std::string>& paths) {
    auto flush_paths = [&] {
      if (!paths.empty())
        out.emplace_back(DirEvent{DirEvent::Kind::Other, std::move(paths), false});
      paths.clear();
    };
    // Tested before the lookup because this notice belongs to no watch: its descriptor is -1.
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      flush_paths();
      out.emplace_back(DirEvent{DirEvent::Kind::Other, {}, true});
      return;
    }
    const auto found = folders_.find(ev.wd);
    if (found == folders_.end()) return;
    // For a subfolder nothing is reported here; its entry is erased once IN_IGNORED says the watch
    // is over. A root is reported as lost and dropped at its first event of this group, so the
    // IN_IGNORED that follows a deletion does not report it again.
    if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
      const auto roots = roots_of_wd(ev.wd);
      if ((ev.mask & IN_IGNORED) != 0 && roots.empty()) folders_.erase(found);
      for (const auto& root : roots) {
        flush_paths();
        out.emplace_back(std::unexpected(format("watched folder {} is gone", root)));
        drop_root(root);
        lost_.push_back(root);
      }
      return;
    }
    if (ev.len == 0 || (ev.mask & kAccessEvents) != 0) return;
    const std::string_view name(ev.name);
    const Folder& parent = found->second;
    if (!usable_name(name, parent.text)) return;
    std::string local = parent.local + "/" + std::string(name);
    std::string text = parent.text + "\\" + std::string(name);
    if ((ev.mask & IN_ISDIR) != 0) {
      // A watch follows the folder and not its path, so after a move its entries would name files
      // by the old place. A move inside the tree also brings IN_MOVED_TO, which adds the folder
      // under its new path.
      if ((ev.mask & IN_MOVED_FROM) != 0) drop_tree(local);
      if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        const std::set<std::string> roots = parent.roots;
        // One pass per root, so the entries below the folder carry every root of the parent;
        // adding the same folder again returns the same descriptor.
        for (const auto& root : roots) {
          const int wd = inotify_add_watch(fd_, local.c_str(), kEvents | IN_DONT_FOLLOW);
          std::expected<void, std::string> st;
          if (wd >= 0) {
            add_folder(wd, local, text, root);
            st = add_below(local, text, root);
          } else if (errno != ENOENT && errno != ENOTDIR) {
            st = std::unexpected(os_error(errno));
          }
          if (!st) {
            flush_paths();
            out.emplace_back(std::unexpected(format("cannot watch {}: {}", text, st.error())));
            break;
          }
        }
      }
    }
    paths.push_back(std::move(text));
  }

  void run() {
    alignas(inotify_event) char buffer[65536];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_(std::unexpected(os_error(errno)));
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        handler_(std::unexpected(os_error(errno)));
        return;
      }
      std::vector<DirNotice> notices;
      {
        std::lock_guard lock(mutex_);
        std::vector<std::string> paths;
        for (ssize_t pos = 0; pos < n;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
          handle(*ev, notices, paths);
          // len counts the name with its padding: a.exe in a 16-byte field after the 16-byte
          // header makes a step of 32.
          pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
        if (!paths.empty())
          notices.emplace_back(DirEvent{DirEvent::Kind::Other, std::move(paths), false});
      }
      // Called with the mutex released, so a slow handler does not hold up watch or unwatch. lost_
      // is filled by now, so take_lost already knows a root when its error arrives.
      for (auto& notice : notices) handler_(std::move(notice));
    }
  }

  int fd_;
  int wake_read_;
  int wake_write_;
  DirHandler handler_;
  std::mutex mutex_;
  std::map<int, Folder> folders_;
  std::map<std::string, int> roots_;  // root text -> the watch of its own folder
  std::vector<std::string> lost_;
  std::thread thread_;
};

}  // namespace

DirectoryWatcherResult create_directory_watcher(DirHandler handler) {
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    // Saved first because close may change errno.
    const int e = errno;
    close(fd);
    return std::unexpected(os_error(e));
  }
  try {
    return std::make_unique<InotifyWatcher>(fd, wake[0], wake[1], std::move(handler));
  } catch (const std::system_error& e) {
    // The constructor did not finish, so no destructor runs to close these.
    close(fd);
    close(wake[0]);
    close(wake[1]);
    return std::unexpected(e.code().message());
  }
}

}  // namespace kesp::service::watcher
