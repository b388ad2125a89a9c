// The simulated firewall's file store: one JSON document, locked through a side file with
// flock for every operation, replaced by rename so a reader never sees half a document.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/json/codec.hpp"
#include "core/text/format.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/misc/misc.hpp"
#include "windows/misc/replace_file.hpp"

namespace kesp::windows::firewall::sim {
namespace {

std::unexpected<ComFailure> io_failure(const std::filesystem::path& path, std::string_view what,
                                       int error) {
  return std::unexpected<ComFailure>(
      ComFailure{error == EACCES || error == EPERM ? kEAccessDenied : kEFail,
                 core::text::format("simulated firewall {}: {}: {}", path.string(), what,
                                    std::strerror(error)),
                 {}});
}

// Held for one operation: flock on "<path>.lock". A reader makes no lock file: without one no
// writer has been at work, and a document is replaced whole, so the reader needs none.
class FileLock {
 public:
  FileLock(const std::filesystem::path& lock_path, bool exclusive) {
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC | (exclusive ? O_CREAT : 0), 0644);
    if (fd_ < 0) {
      error_ = exclusive || errno != ENOENT ? errno : 0;
      return;
    }
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// What identifies one version of the file: a rename gives a new inode, a write a new time.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

class FileSimStore final : public SimStore {
 public:
  explicit FileSimStore(std::filesystem::path path)
      : path_(std::move(path)), lock_path_(path_.string() + ".lock") {}

  ComStatus read(const std::function<void(const SimDocument&)>& look) override {
    std::lock_guard guard(mutex_);
    FileLock lock(lock_path_, false);
    if (lock.error() != 0) return io_failure(lock_path_, "cannot lock", lock.error());
    if (auto loaded = load(); !loaded) return loaded;
    look(cache_);
    return {};
  }

  ComStatus update(const std::function<ComStatus(SimDocument&)>& change) override {
    std::lock_guard guard(mutex_);
    if (auto made = ensure_folder(); !made) return made;
    FileLock lock(lock_path_, true);
    if (lock.error() != 0) return io_failure(lock_path_, "cannot lock", lock.error());
    if (auto loaded = load(); !loaded) return loaded;
    SimDocument copy = cache_;
    if (auto done = change(copy); !done) return done;
    if (auto saved = save(copy); !saved) {
      stamp_ = Stamp{};  // the file is in an unknown state: read it again next time
      return saved;
    }
    cache_ = std::move(copy);
    return {};
  }

 private:
  ComStatus ensure_folder() {
    if (folder_ready_) return {};
    std::error_code ec;
    const auto parent = path_.parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec) return io_failure(parent, "cannot create folder", ec.value());
    folder_ready_ = true;
    return {};
  }

  Stamp stamp() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return Stamp{};
    return Stamp{true, st.st_dev, st.st_ino, st.st_size,
                 static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
  }

  // Brings the cache up to the file's version; parsing is skipped while the file is unchanged.
  ComStatus load() {
    const Stamp now = stamp();
    if (loaded_ && now == stamp_) return {};
    if (!now.exists) {
      if (errno != ENOENT) return io_failure(path_, "cannot read", errno);
      cache_ = SimDocument::initial();
    } else {
      std::ifstream in(path_, std::ios::binary);
      if (!in) return io_failure(path_, "cannot read", errno);
      std::ostringstream text;
      text << in.rdbuf();
      auto doc = core::json::from_text<SimDocument>(text.str());
      if (!doc) {
        return std::unexpected<ComFailure>(
            ComFailure{kEFail,
                       core::text::format("simulated firewall {}: cannot parse: {}", path_.string(),
                                          doc.error().message),
                       {}});
      }
      cache_ = std::move(*doc);
    }
    stamp_ = now;
    loaded_ = true;
    return {};
  }

  ComStatus save(const SimDocument& doc) {
    const std::string text = core::json::to_text(doc, core::json::Layout::Compact);
    if (auto failed = misc::replace_file(path_, text))
      return io_failure(failed->file, failed->what, failed->error);
    stamp_ = stamp();
    return {};
  }

  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  std::mutex mutex_;  // threads of one process share the cache
  bool folder_ready_ = false;
  bool loaded_ = false;
  Stamp stamp_;
  SimDocument cache_;
};

}  // namespace

std::shared_ptr<SimStore> open_file_store(const std::filesystem::path& path) {
  return std::make_shared<FileSimStore>(path);
}

std::filesystem::path default_store_path() {
  if (const char* v = std::getenv("KESP_SIM_FIREWALL"); v != nullptr && *v != '\0') return v;
  return misc::data_dir().parent_path() / "kesp-sim-firewall.json";
}

}  // namespace kesp::windows::firewall::sim
