// The stand-in service manager: the record file, its locking and checks, and the processes.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "windows/misc/misc.hpp"
#include "windows/misc/replace_file.hpp"
#include "windows/service/sim_manager.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace kesp::windows::service::sim {

namespace {

using core::json::Value;
using core::text::format;

constexpr std::uint32_t kErrorInvalidHandle = 6;
// Stands in the status from start() until the service's first report() replaces it.
constexpr std::uint32_t kStartWaitHint = 2000;
constexpr std::string_view kEventMessageFile =
    "%SystemRoot%\\Microsoft.NET\\Framework64\\v4.0.30319\\EventLogMessages.dll";

// Codes without a case, kErrorInternal and kErrorProcessAborted among them, get the default text.
std::string_view message_of(std::uint32_t code) {
  switch (code) {
    case kErrorFileNotFound:
      return "The system cannot find the file specified.";
    case kErrorAccessDenied:
      return "Access is denied.";
    case kErrorInvalidHandle:
      return "The handle is invalid.";
    case kErrorInvalidParameter:
      return "The parameter is incorrect.";
    case kErrorServiceAlreadyRunning:
      return "An instance of the service is already running.";
    case kErrorServiceDisabled:
      return "The service cannot be started, either because it is disabled or because it has no "
             "enabled devices associated with it.";
    case kErrorServiceDoesNotExist:
      return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptControl:
      return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive:
      return "The service has not been started.";
    case kErrorFailedServiceControllerConnect:
      return "The service process could not connect to the service controller.";
    case kErrorServiceExists:
      return "The specified service already exists.";
    default:
      return "Internal error.";
  }
}

std::unexpected<OsFailure> failure(std::uint32_t code) {
  return std::unexpected(OsFailure{code, std::string(message_of(code))});
}

// Folds errno into two codes and keeps the detail in the message: EACCES becomes
// kErrorAccessDenied, ENOSPC becomes kErrorInternal. Callers that must close something first save
// errno beforehand, since close() may change it.
std::unexpected<OsFailure> io_failure(const std::filesystem::path& path, std::string_view what,
                                      int error) {
  const std::uint32_t code =
      error == EACCES || error == EPERM ? kErrorAccessDenied : kErrorInternal;
  return std::unexpected(OsFailure{code, format("simulated service manager {}: {}: {}",
                                                path.string(), what, std::strerror(error))});
}

std::unexpected<OsFailure> refused(const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(OsFailure{kErrorAccessDenied,
                                   format("simulated service manager {}: {}", path.string(), why)});
}

// The effective user decides, so a program started through sudo counts as root.
bool elevated() { return ::geteuid() == 0; }

// What the record must be: no link, nobody else may write it, and it belongs to the caller or to
// root (who may have made it for everyone to read).
OsResult<void> check_safe(const std::filesystem::path& path, const struct stat& st, bool folder) {
  // Only the folder, examined with lstat, can show up as a link here. The record and the lock are
  // opened with O_NOFOLLOW, so a link there already fails at the open.
  if (S_ISLNK(st.st_mode)) return refused(path, "is a link");
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return refused(path, folder ? "is no folder" : "is no regular file");
  }
  // Mode 0644 passes, while 0664 has the group write bit and is refused. A shared folder of mode
  // 1777 is refused too, sticky bit or not.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refused(path, "may be written by others");
  // An ordinary user may read root's record. For root itself both tests mean the same, so root
  // accepts only files owned by root.
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return refused(path, "belongs to another user");
  return {};
}

// One recorded service. `status` is what the process last said and may be out of date, so readers
// pass the entry through effective() before trusting its state.
struct Entry {
  std::string display_name;
  std::string description;
  std::string command_line;
  std::uint32_t start_type = kAutoStart;
  RawStatus status;  // as last reported; its pid is `pid`
  std::uint32_t pid = 0;
  std::uint64_t start_ticks = 0;  // of the started process, to tell a reused pid apart
};

// The whole record in memory. std::less<> lets a string_view be looked up without building a
// string. Event sources stay plain JSON values, so they are written back as they were read.
struct Document {
  std::map<std::string, Entry, std::less<>> services;
  std::map<std::string, Value, std::less<>> event_sources;
};

// Throws when the key is missing or the value does not fit: -1 is not unsigned and 4294967296 is
// above 0xFFFFFFFF. read_document() turns the exception into its error text.
std::uint32_t u32_at(const Value& o, const char* key) {
  const Value& v = o.at(key);
  const auto n = v.get<std::uint64_t>();
  if (!v.is_number_unsigned() || n > 0xFFFFFFFFULL) throw std::out_of_range(key);
  return static_cast<std::uint32_t>(n);
}

// All or nothing: one missing or ill-typed field rejects the whole document. Since update() loads
// before it saves, a damaged record is left as it is instead of being rewritten without the
// entries that could not be read.
std::expected<Document, std::string> read_document(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  Document doc;
  try {
    for (const auto& [name, e] : parsed->at("services").items()) {
      Entry entry;
      entry.display_name = e.at("display_name").get<std::string>();
      entry.description = e.at("description").get<std::string>();
      entry.command_line = e.at("command_line").get<std::string>();
      entry.start_type = u32_at(e, "start_type");
      const Value& s = e.at("status");
      entry.status.service_type = u32_at(s, "service_type");
      entry.status.state = u32_at(s, "state");
      entry.status.controls_accepted = u32_at(s, "controls_accepted");
      entry.status.win32_exit_code = u32_at(s, "win32_exit_code");
      entry.status.service_exit_code = u32_at(s, "service_exit_code");
      entry.status.check_point = u32_at(s, "check_point");
      entry.status.wait_hint = u32_at(s, "wait_hint");
      entry.pid = u32_at(e, "pid");
      entry.start_ticks = e.at("start_ticks").get<std::uint64_t>();
      doc.services.emplace(name, std::move(entry));
    }
    for (const auto& [name, v] : parsed->at("event_sources").items()) {
      doc.event_sources.emplace(name, v);
    }
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return doc;
}

// Must write every field that read_document() requires, or the next load fails. A new field has to
// be added to both, and records written before it would then no longer load. The pid inside the
// status is left out because the entry's own `pid` holds it.
std::string write_document(const Document& doc) {
  Value root = Value::object();
  Value services = Value::object();
  for (const auto& [name, e] : doc.services) {
    Value s = Value::object();
    s["service_type"] = e.status.service_type;
    s["state"] = e.status.state;
    s["controls_accepted"] = e.status.controls_accepted;
    s["win32_exit_code"] = e.status.win32_exit_code;
    s["service_exit_code"] = e.status.service_exit_code;
    s["check_point"] = e.status.check_point;
    s["wait_hint"] = e.status.wait_hint;
    Value v = Value::object();
    v["display_name"] = e.display_name;
    v["description"] = e.description;
    v["command_line"] = e.command_line;
    v["start_type"] = e.start_type;
    v["status"] = std::move(s);
    v["pid"] = e.pid;
    v["start_ticks"] = e.start_ticks;
    services[name] = std::move(v);
  }
  root["services"] = std::move(services);
  Value sources = Value::object();
  for (const auto& [name, v] : doc.event_sources) sources[name] = v;
  root["event_sources"] = std::move(sources);
  return core::json::dump(root, core::json::Layout::Pretty) + "\n";
}

// The process `pid` as /proc shows it: its start time since boot in clock ticks, or none when it
// is gone or a zombie.
std::optional<std::uint64_t> live_start_ticks(std::uint32_t pid) {
  // An entry that was never started has pid 0.
  if (pid == 0) return std::nullopt;
  std::ifstream in(format("/proc/{}/stat", pid));
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // The program name stands in parentheses and may itself contain blanks or a parenthesis, as in
  // "42 (a) b) S 1". Only the last one surely ends the name, so counting fields starts there.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;
  // An ended process keeps its /proc entry until its parent waits for it, so existing there does
  // not prove that it runs.
  if (state == "Z" || state == "X" || state == "x") return std::nullopt;
  std::string skip;
  // The state just read was field 3. Skipping 18 more reaches field 21, which leaves the start
  // time, field 22, as the next one.
  for (int i = 0; i < 18; ++i) fields >> skip;  // fields 4 to 21
  std::uint64_t ticks = 0;
  if (!(fields >> ticks)) return std::nullopt;
  return ticks;
}

// The pid alone is not enough, as the system reuses it. If pid 500 was recorded with 9000 ticks
// and a process 500 now shows 12000, it is another one.
bool same_process(std::uint32_t pid, std::uint64_t ticks) {
  auto live = live_start_ticks(pid);
  return live && *live == ticks;
}

// The status the manager gives: the reported one while its process lives; stopped once it is
// gone, with 1067 when it had not reported its stop.
RawStatus effective(const Entry& e) {
  // A reported stop is returned with its exit codes and without looking at the process, which may
  // still be on its way out. Any other state holds only as long as the recorded process lives.
  RawStatus s = e.status;
  s.pid = 0;
  if (s.state == kStateStopped) return s;
  if (!same_process(e.pid, e.start_ticks)) {
    // Starts from a fresh status so that the controls and wait hint of the dead process do not
    // show through.
    s = RawStatus{};
    s.win32_exit_code = kErrorProcessAborted;
    return s;
  }
  s.pid = e.pid;
  return s;
}

// flock on "<record>.lock" for one operation.
class Lock {
 public:
  Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  // Closing the descriptor releases the flock. It also covers take() failing after the open, which
  // leaves the descriptor set.
  ~Lock() {
    if (fd_ >= 0) ::close(fd_);
  }
  // No lock file and `create` off: `held` stays false, nothing failed.
  OsResult<void> take(const std::filesystem::path& path, bool exclusive, bool create) {
    // Readers open without write access because the 0644 file may belong to root. O_CLOEXEC
    // matters for the lock as well: an flock is shared with a forked child and would last as long
    // as the child kept its copy.
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) {
      // update() creates the lock file before it writes a record, so without one there is no
      // writer to wait for yet.
      if (errno == ENOENT && !create) return {};
      if (errno == ELOOP) return refused(path, "is a link");
      return io_failure(path, "cannot open", errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return io_failure(path, "cannot read", errno);
    if (auto safe = check_safe(path, st, false); !safe) return safe;
    // A signal can interrupt the wait for another holder; that is no failure and the wait starts
    // again.
    while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return io_failure(path, "cannot lock", errno);
    }
    return {};
  }

 private:
  int fd_ = -1;
};

// Runs each operation on a freshly loaded record, so changes by other processes are seen. The
// mutex orders the threads that share this object, the flock orders processes. The lock is a file
// of its own because save() replaces the record, and a lock on a replaced file would no longer
// exclude anyone. The callbacks run with both held and must not call read() or update() on the
// same object, which would deadlock.
class RecordFile {
 public:
  // `lock_path_` is built from the member, as the parameter has been moved from by then. This
  // relies on `path_` being declared first.
  explicit RecordFile(std::filesystem::path path)
      : path_(std::move(path)), lock_path_(path_.string() + ".lock") {}

  const std::filesystem::path& path() const { return path_; }

  // Takes a shared lock and creates nothing, so it works for users who may only read. With no
  // record yet, `look` sees an empty document.
  OsResult<void> read(const std::function<OsResult<void>(const Document&)>& look) {
    std::lock_guard guard(mutex_);
    if (auto folder = check_folder(false); !folder) return folder;
    Lock lock;
    if (auto taken = lock.take(lock_path_, false, false); !taken) return taken;
    auto doc = load();
    if (!doc) return std::unexpected(std::move(doc.error()));
    return look(*doc);
  }

  // The exclusive lock spans load, change and save, so no other update can slip in between and be
  // lost. When `change` fails, the edited copy is thrown away and the file stays as it was.
  OsResult<void> update(const std::function<OsResult<void>(Document&)>& change) {
    std::lock_guard guard(mutex_);
    if (auto folder = check_folder(true); !folder) return folder;
    Lock lock;
    if (auto taken = lock.take(lock_path_, true, true); !taken) return taken;
    auto doc = load();
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (auto done = change(*doc); !done) return done;
    return save(*doc);
  }

 private:
  // A bare file name has no parent path and lies in the current folder.
  std::filesystem::path folder() const {
    return path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  }

  // The folder must be as safe as the record; a missing one is made only for a change.
  OsResult<void> check_folder(bool create) {
    const auto dir = folder();
    struct stat st {};
    // lstat and not stat, so that a link is judged as a link and not as the folder it points to.
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno != ENOENT) return io_failure(dir, "cannot read", errno);
      if (!create) return {};  // nothing recorded yet
      std::error_code ec;
      // An error here is not examined: if the parents are missing, the mkdir below fails and
      // reports it.
      if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
      // EEXIST means another process made the folder in the meantime. The second lstat then reads
      // what is really there, so check_safe() judges it like any older folder.
      if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        return io_failure(dir, "cannot create folder", errno);
      }
      if (::lstat(dir.c_str(), &st) != 0) return io_failure(dir, "cannot read", errno);
    }
    return check_safe(dir, st, true);
  }

  std::expected<Document, OsFailure> load() {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      // A missing record is an empty one, which lets the first create_service() work without any
      // setup.
      if (errno == ENOENT) return Document{};
      if (errno == ELOOP) return refused(path_, "is a link");
      return io_failure(path_, "cannot read", errno);
    }
    // The check looks at the opened descriptor and not at the path, so the file that was checked
    // is the file that is read, even if the path is changed meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return io_failure(path_, "cannot read", e);
    }
    if (auto safe = check_safe(path_, st, false); !safe) {
      ::close(fd);
      return std::unexpected(std::move(safe.error()));
    }
    std::string text;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int e = errno;
        ::close(fd);
        return io_failure(path_, "cannot read", e);
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto doc = read_document(text);
    if (!doc) {
      return std::unexpected(OsFailure{
          kErrorInternal,
          format("simulated service manager {}: cannot parse: {}", path_.string(), doc.error())});
    }
    return std::move(*doc);
  }

  OsResult<void> save(const Document& doc) {
    const std::string text = write_document(doc);
    // The exact mode, whatever the umask: status needs no rights beyond reading.
    if (auto failed = misc::replace_file(path_, text, /*exact_mode=*/true))
      return io_failure(failed->file, failed->what, failed->error);
    return {};
  }

  std::filesystem::path path_;
  std::filesystem::path lock_path_;
  std::mutex mutex_;
};

// A missing program, or a path that runs through something other than a folder, gives "file not
// found"; missing execute permission gives "access denied".
std::uint32_t spawn_error_code(int error) {
  if (error == ENOENT || error == ENOTDIR) return kErrorFileNotFound;
  if (error == EACCES || error == EPERM) return kErrorAccessDenied;
  return kErrorInternal;
}

// Starts the command line detached. The pid, or the failure of the program's start.
OsResult<std::uint32_t> spawn(const std::filesystem::path& record, std::string_view name,
                              const std::string& command_line) {
  const std::vector<std::string> words = split_command_line(command_line);
  // An empty or blank command line names no program and is reported like a missing one.
  if (words.empty()) return failure(kErrorFileNotFound);

  // Everything the child needs is made before the fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers refer to the strings in `words`, which must stay unchanged until the child has
  // called execve.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  std::error_code ec;
  // The service may run in another working folder later, so it is given an absolute path. If that
  // cannot be formed, the path goes out as it came.
  const auto absolute = std::filesystem::absolute(record, ec);
  const std::string variable =
      std::string(kRecordVariable) + "=" + (ec ? record.string() : absolute.string());
  const std::string prefix = std::string(kRecordVariable) + "=";
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited value is dropped so that the variable appears once, with this record. The
    // prefix ends in "=", so a longer name that merely begins the same way is kept.
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
  }
  envp.push_back(const_cast<char*>(variable.c_str()));
  envp.push_back(nullptr);

  const auto log = log_path(record, name);
  // Appending keeps the output of earlier runs. The descriptor closes on exec, but the copies dup2
  // makes on 1 and 2 do not carry that flag and stay open.
  const int log_fd =
      ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (log_fd < 0) return io_failure(log, "cannot open", errno);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    const int e = errno;
    ::close(log_fd);
    return io_failure("/dev/null", "cannot open", e);
  }
  // Tells the parent how the exec went. The write end closes on exec, so success shows as end of
  // file with 0 bytes, and failure as the child's errno.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(log_fd);
    ::close(null_fd);
    return io_failure(record, "cannot start", e);
  }

  const pid_t pid = ::fork();
  // The child first gets a session of its own, so signals from the caller's terminal, such as
  // Ctrl-C or a hangup, do not reach it.
  if (pid == 0) {
    ::setsid();
    // A signal mask and ignored signals survive exec. If the caller had SIGTERM blocked, the
    // service would inherit that and miss the stop control, so the mask is emptied and SIGPIPE
    // goes back to its default.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(null_fd, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // Nothing else of the caller reaches the service: its pipes would stay open as long as it runs.
    const unsigned keep = static_cast<unsigned>(report[1]);
    // With the write end at 7, this closes 3 to 6 and the next call 8 and up. At 3 there is
    // nothing below it to close, and the range would be 3 to 2. The write end itself must stay for
    // reporting a failed exec.
    if (keep > 3) ::syscall(SYS_close_range, 3U, keep - 1, 0U);
    ::syscall(SYS_close_range, keep + 1, ~0U, 0U);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. _exit skips the exit handlers and buffered output copied
    // from the parent, which would otherwise run or be written twice.
    const int e = errno;
    (void)::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  // Saved before the closes, which may change errno. The parent must also give up its own write
  // end, or the read below would wait forever after a successful exec.
  const int fork_error = errno;
  ::close(report[1]);
  ::close(log_fd);
  ::close(null_fd);
  if (pid < 0) {
    ::close(report[0]);
    return io_failure(record, "cannot start", fork_error);
  }
  int exec_error = 0;
  ssize_t n = 0;
  // Blocks until the child has either become the program or failed to.
  do {
    n = ::read(report[0], &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A complete errno arrived, so the child is about to exit. It is waited for here so that it does
  // not remain a zombie.
  if (n == static_cast<ssize_t>(sizeof exec_error)) {
    ::waitpid(pid, nullptr, 0);
    return failure(spawn_error_code(exec_error));
  }
  return static_cast<std::uint32_t>(pid);
}

// Holds a name and the granted rights, not the entry itself. Each call looks the name up again, so
// after a removal the other methods fail with kErrorServiceDoesNotExist. The rights are compared
// in each method before the record is touched.
class SimService final : public ServiceHandle {
 public:
  SimService(std::shared_ptr<RecordFile> file, std::string name, std::uint32_t access)
      : file_(std::move(file)), name_(std::move(name)), access_(access) {}

  OsResult<RawStatus> query_status() override {
    if ((access_ & kServiceQueryStatus) == 0) return failure(kErrorAccessDenied);
    RawStatus out;
    auto st = file_->read([&](const Document& doc) -> OsResult<void> {
      auto it = doc.services.find(name_);
      if (it == doc.services.end()) return failure(kErrorServiceDoesNotExist);
      out = effective(it->second);
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  }

  OsResult<RawConfig> query_config() override {
    if ((access_ & kServiceQueryConfig) == 0) return failure(kErrorAccessDenied);
    RawConfig out;
    auto st = file_->read([&](const Document& doc) -> OsResult<void> {
      auto it = doc.services.find(name_);
      if (it == doc.services.end()) return failure(kErrorServiceDoesNotExist);
      out.command_line = it->second.command_line;
      out.start_type = it->second.start_type;
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return out;
  }

  // The program is started inside the update, with the exclusive lock held. A service that calls
  // attach() at once waits for that lock and sees the record only after its pid and start time are
  // saved. Saving first or unlocking early would let it be turned away.
  OsResult<void> start() override {
    if ((access_ & kServiceStart) == 0) return failure(kErrorAccessDenied);
    return change([&](Entry& e) -> OsResult<void> {
      if (e.start_type == kDisabledStart) return failure(kErrorServiceDisabled);
      // Asks for the effective state, so a service that died without reporting can be started
      // again.
      if (effective(e).state != kStateStopped) return failure(kErrorServiceAlreadyRunning);
      auto pid = spawn(file_->path(), name_, e.command_line);
      if (!pid) return std::unexpected(std::move(pid.error()));
      e.pid = *pid;
      // If the process has already ended there are no ticks to read. The 0 then matches no live
      // process and the service shows as aborted.
      e.start_ticks = live_start_ticks(*pid).value_or(0);
      e.status = RawStatus{};
      e.status.state = kStateStartPending;
      e.status.wait_hint = kStartWaitHint;
      return {};
    });
  }

  // Sends SIGTERM under a shared lock and leaves the record alone. The stop becomes visible when
  // the service reports it or its process is gone, so callers have to query for it.
  OsResult<void> control_stop() override {
    if ((access_ & kServiceStop) == 0) return failure(kErrorAccessDenied);
    return file_->read([&](const Document& doc) -> OsResult<void> {
      auto it = doc.services.find(name_);
      if (it == doc.services.end()) return failure(kErrorServiceDoesNotExist);
      const RawStatus now = effective(it->second);
      if (now.state == kStateStopped) return failure(kErrorServiceNotActive);
      if ((now.controls_accepted & kAcceptStop) == 0) {
        return failure(kErrorServiceCannotAcceptControl);
      }
      // The pid is not 0 here, because effective() found the process alive; kill with 0 would
      // signal the caller's own process group. ESRCH means the process ended just after that
      // check.
      if (::kill(static_cast<pid_t>(now.pid), SIGTERM) != 0) {
        return errno == ESRCH ? failure(kErrorServiceNotActive)
                              : io_failure(file_->path(), "cannot signal the service", errno);
      }
      return {};
    });
  }

  OsResult<void> change_start_type(std::uint32_t start_type) override {
    if ((access_ & kServiceChangeConfig) == 0) return failure(kErrorAccessDenied);
    // The automatic, manual and disabled values are consecutive, so a range test is enough. A
    // running service is not affected: the new type counts at the next start().
    if (start_type < kAutoStart || start_type > kDisabledStart) {
      return failure(kErrorInvalidParameter);
    }
    return change([&](Entry& e) -> OsResult<void> {
      e.start_type = start_type;
      return {};
    });
  }

  OsResult<void> set_description(std::string_view text) override {
    if ((access_ & kServiceChangeConfig) == 0) return failure(kErrorAccessDenied);
    return change([&](Entry& e) -> OsResult<void> {
      e.description = std::string(text);
      return {};
    });
  }

  // Erases the entry at once and does not signal a process that still runs. A later report() from
  // that process fails with kErrorInvalidHandle.
  OsResult<void> remove() override {
    if ((access_ & kDelete) == 0) return failure(kErrorAccessDenied);
    return file_->update([&](Document& doc) -> OsResult<void> {
      if (doc.services.erase(name_) == 0) return failure(kErrorServiceDoesNotExist);
      return {};
    });
  }

 private:
  // Shared path of the methods that edit one entry: `f` runs under the exclusive lock, and its
  // edits are saved only if it succeeds.
  OsResult<void> change(const std::function<OsResult<void>(Entry&)>& f) {
    return file_->update([&](Document& doc) -> OsResult<void> {
      auto it = doc.services.find(name_);
      if (it == doc.services.end()) return failure(kErrorServiceDoesNotExist);
      return f(it->second);
    });
  }

  // Shared, so the file object and its mutex outlive the manager and system that handed out this
  // handle.
  std::shared_ptr<RecordFile> file_;
  std::string name_;
  std::uint32_t access_;
};

// Rights beyond reading the status and configuration need root, as the manager's own rights
// need an administrator.
constexpr std::uint32_t kReadRights =
    kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate;

class SimManager final : public ManagerHandle {
 public:
  explicit SimManager(std::shared_ptr<RecordFile> file) : file_(std::move(file)) {}

  OsResult<std::unique_ptr<ServiceHandle>> open_service(std::string_view name,
                                                        std::uint32_t access) override {
    // Any bit outside the read rights needs root: querying the status is open to everyone, while
    // the same request with kServiceStart added is denied.
    if ((access & ~kReadRights) != 0 && !elevated()) return failure(kErrorAccessDenied);
    // Only checks that the name exists now. The entry is not held, so it can still be removed
    // while the handle is open.
    auto st = file_->read([&](const Document& doc) -> OsResult<void> {
      if (doc.services.find(name) == doc.services.end()) {
        return failure(kErrorServiceDoesNotExist);
      }
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    return std::make_unique<SimService>(file_, std::string(name), access);
  }

  OsResult<std::unique_ptr<ServiceHandle>> create_service(const CreateSpec& spec) override {
    // Looking for the name and adding it happen in one update, so of two processes creating the
    // same service one gets kErrorServiceExists.
    auto st = file_->update([&](Document& doc) -> OsResult<void> {
      if (doc.services.contains(spec.name)) return failure(kErrorServiceExists);
      Entry e;
      e.display_name = spec.display_name;
      e.command_line = spec.command_line;
      e.start_type = spec.start_type;
      doc.services.emplace(spec.name, std::move(e));
      return {};
    });
    if (!st) return std::unexpected(std::move(st.error()));
    // As with the Windows manager here, the new handle may change the configuration and nothing
    // else; starting needs another open_service().
    return std::make_unique<SimService>(file_, spec.name, kServiceChangeConfig);
  }

 private:
  std::shared_ptr<RecordFile> file_;
};

// Owns the one RecordFile that its managers and their services share, and with it the mutex.
// Constructing it touches no file.
class SimSystem final : public ServiceSystem {
 public:
  explicit SimSystem(std::filesystem::path record)
      : file_(std::make_shared<RecordFile>(std::move(record))) {}

  OsResult<std::unique_ptr<ManagerHandle>> open_manager(std::uint32_t access) override {
    // Only the right to create needs root at this point; rights on a single service are checked in
    // open_service().
    if ((access & kManagerCreateService) != 0 && !elevated()) return failure(kErrorAccessDenied);
    return std::make_unique<SimManager>(file_);
  }

  OsResult<void> register_event_source() override {
    if (!elevated()) return failure(kErrorAccessDenied);
    return file_->update([](Document& doc) -> OsResult<void> {
      Value v = Value::object();
      v["EventMessageFile"] = std::string(kEventMessageFile);
      v["TypesSupported"] = 7;
      // Assignment replaces an earlier registration, so repeating the call changes nothing.
      doc.event_sources[std::string(kServiceName)] = std::move(v);
      return {};
    });
  }

  // Best effort: without root, or with an unusable record, the failure is dropped. The record is
  // written back even if there was nothing to erase.
  void remove_event_source() override {
    (void)file_->update([](Document& doc) -> OsResult<void> {
      doc.event_sources.erase(std::string(kServiceName));
      return {};
    });
  }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }

 private:
  std::shared_ptr<RecordFile> file_;
};

}  // namespace

std::filesystem::path default_record_path() {
  if (const char* v = std::getenv("KESP_SIM_SERVICES"); v != nullptr && *v != '\0') return v;
  return misc::data_dir().parent_path() / "kesp-sim-services.json";
}

std::filesystem::path log_path(const std::filesystem::path& record, std::string_view name) {
  // For the record "/srv/sim.json" and the name "kesp" this gives "/srv/sim-kesp.log".
  return record.parent_path() / (record.stem().string() + "-" + std::string(name) + ".log");
}

// Quotes are removed and may open inside a word: `"/opt/my app/x" run a"b c"` gives `/opt/my
// app/x`, `run` and `ab c`. There is no escape for a quote, a tab is an ordinary character, and an
// unclosed quote runs to the end of the line.
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Kept apart from `word` being empty so that `""` yields an empty argument while a run of blanks
  // yields none.
  bool in_word = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word.
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

std::unique_ptr<ServiceSystem> open_manager_at(std::filesystem::path record) {
  return std::make_unique<SimSystem>(std::move(record));
}

// Runs in the service process, whose RecordFile shares only the lock file with the manager. Both
// pid and start time must match, so a process that merely got the pid of an earlier run is turned
// away.
OsResult<void> attach(const std::filesystem::path& record, std::string_view name,
                      std::uint32_t pid) {
  RecordFile file(record);
  return file.read([&](const Document& doc) -> OsResult<void> {
    auto it = doc.services.find(name);
    if (it == doc.services.end() || it->second.pid != pid ||
        !same_process(pid, it->second.start_ticks)) {
      return failure(kErrorFailedServiceControllerConnect);
    }
    return {};
  });
}

OsResult<void> report(const std::filesystem::path& record, std::string_view name, std::uint32_t pid,
                      const RawStatus& status) {
  RecordFile file(record);
  return file.update([&](Document& doc) -> OsResult<void> {
    auto it = doc.services.find(name);
    // After a restart the entry holds the new pid, so a late report from the previous process
    // cannot overwrite the new one's status.
    if (it == doc.services.end() || it->second.pid != pid) return failure(kErrorInvalidHandle);
    RawStatus s = status;
    // The entry's own pid is the one that counts; effective() puts it back into the status it
    // returns.
    s.pid = 0;
    it->second.status = s;
    return {};
  });
}

}  // namespace kesp::windows::service::sim

namespace kesp::windows::service {

// Defines the same function as manager_win.cpp, so a program links one of the two. The record path
// is settled on the first call, and later changes to the environment have no effect.
ServiceSystem& system_manager() {
  static const std::unique_ptr<ServiceSystem> sys =
      sim::open_manager_at(sim::default_record_path());
  return *sys;
}

}  // namespace kesp::windows::service
