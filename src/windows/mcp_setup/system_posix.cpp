#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "windows/mcp_setup/system.hpp"

extern char** environ;

namespace kesp::windows::mcp_setup::sys {

namespace {

using core::text::format;
using Clock = std::chrono::steady_clock;

// The fd is closed on every path.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string os_text(int e) { return core::os::os_error_text(e); }

struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// Reads what the pipe holds now into `into` (up to the retained size); false at its end.
std::expected<bool, int> drain(int fd, std::string& into) {
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      const auto got = static_cast<std::size_t>(n);
      if (into.size() < kMaxOutput)
        into.append(buf.data(), std::min(got, kMaxOutput - into.size()));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return std::unexpected(errno);
  }
}

// Ends the program and everything in its process group, and reaps it.
void end_group(pid_t pid, bool reaped) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  if (!reaped) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

std::expected<ProgramRun, std::string> run_program(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const std::optional<std::string>& working_dir,
                                                   std::chrono::milliseconds limit) {
  const auto cannot_run = [&](int e) {
    return std::unexpected(format("cannot run {}: {}", program, os_text(e)));
  };
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  if (::pipe2(out.data(), O_CLOEXEC | O_NONBLOCK) != 0) return cannot_run(errno);
  Fd out_read(out[0]);
  Fd out_write(out[1]);
  if (::pipe2(err.data(), O_CLOEXEC | O_NONBLOCK) != 0) return cannot_run(errno);
  Fd err_read(err[0]);
  Fd err_write(err[1]);

  SpawnSetup setup;
  // pipe2 made both ends non-blocking; the child writes to blocking ones.
  ::fcntl(out[1], F_SETFL, 0);
  ::fcntl(err[1], F_SETFL, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err[1], 2);
  if (working_dir) posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir->c_str());
  // Its own process group, so that the time limit ends what it started too; default signal
  // handling and an empty mask whatever this process uses.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(
      &setup.attr,
      static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return cannot_run(rc);
  out_write.reset();
  err_write.reset();

  const auto deadline = Clock::now() + limit;
  ProgramRun run;
  bool exited = false;
  int status = 0;
  for (;;) {
    if (!exited) {
      const pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        exited = true;
      } else if (w < 0 && errno != EINTR) {
        const int e = errno;
        end_group(pid, false);
        return std::unexpected(format("waiting for claude failed: {}", os_text(e)));
      }
    }
    if (exited && out_read.fd < 0 && err_read.fd < 0) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      end_group(pid, exited);
      // Ended by itself, but something it started still holds the outputs: what came is kept.
      if (exited) break;
      return std::unexpected(timed_out_text(limit));
    }
    // Wake at least every 100 ms to see whether it has ended while its outputs stay quiet.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 100));
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    for (const Fd* f : {&out_read, &err_read})
      if (f->fd >= 0) fds[n++] = pollfd{f->fd, POLLIN, 0};
    if (n == 0) {
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    if (::poll(fds.data(), n, wait_ms) < 0 && errno != EINTR) {
      const int e = errno;
      end_group(pid, exited);
      return std::unexpected(format("reading the output of claude failed: {}", os_text(e)));
    }
    for (auto [f, into] : {std::pair{&out_read, &run.out}, std::pair{&err_read, &run.err}}) {
      if (f->fd < 0) continue;
      auto more = drain(f->fd, *into);
      if (!more) {
        end_group(pid, exited);
        return std::unexpected(
            format("reading the output of claude failed: {}", os_text(more.error())));
      }
      if (!*more) f->reset();
    }
  }
  run.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::expected<std::optional<std::string>, std::int64_t> read_file(
    const std::filesystem::path& path) {
  Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return std::unexpected(errno);
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(errno);
  // A folder, FIFO or device is no configuration file; nothing is read from it.
  if (!S_ISREG(st.st_mode)) return std::unexpected(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::string text;
  std::array<char, 65536> buf{};
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

std::expected<void, std::int64_t> copy_file(const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  auto bytes = read_file(from);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(ENOENT);
  return write_flushed(to, **bytes);
}

std::expected<void, std::int64_t> write_flushed(const std::filesystem::path& path,
                                                std::string_view text) {
  Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (f.fd < 0) return std::unexpected(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return std::unexpected(errno);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, std::int64_t> replace(const std::filesystem::path& from,
                                          const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace kesp::windows::mcp_setup::sys
