#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "windows/process/run.hpp"

extern char** environ;

namespace kesp::windows::process {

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
                                                   const RunOptions& options) {
  const std::optional<std::string>& working_dir = options.working_dir;
  const std::string& name = options.name;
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

  const auto started = Clock::now();
  const auto deadline = options.limit ? started + *options.limit : Clock::time_point::max();
  ProgramRun run;
  run.pid = static_cast<std::uint32_t>(pid);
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
        return std::unexpected(format("waiting for {} failed: {}", name, os_text(e)));
      }
    }
    if (exited && out_read.fd < 0 && err_read.fd < 0) break;
    // Without a limit nothing is ended: once the program has ended, what its outputs hold is read
    // and a program it started (a service) keeps them if it inherited them.
    if (exited && !options.limit) {
      for (auto [f, into] : {std::pair{&out_read, &run.out}, std::pair{&err_read, &run.err}})
        if (f->fd >= 0) (void)drain(f->fd, *into);
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      end_group(pid, exited);
      // Ended by itself, but something it started still holds the outputs: what came is kept.
      if (exited) break;
      return std::unexpected(timed_out_text(name, *options.limit));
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
      return std::unexpected(format("reading the output of {} failed: {}", name, os_text(e)));
    }
    for (auto [f, into] : {std::pair{&out_read, &run.out}, std::pair{&err_read, &run.err}}) {
      if (f->fd < 0) continue;
      auto more = drain(f->fd, *into);
      if (!more) {
        end_group(pid, exited);
        return std::unexpected(
            format("reading the output of {} failed: {}", name, os_text(more.error())));
      }
      if (!*more) f->reset();
    }
  }
  if (WIFEXITED(status)) {
    run.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    run.exit_code = 128 + static_cast<std::uint32_t>(WTERMSIG(status));
  } else {
    run.exit_code = 1;
  }
  run.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

std::string timed_out_text(std::string_view name, std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0)
    return format("{} did not finish within {} seconds", name, limit.count() / 1000);
  return format("{} did not finish within {} ms", name, limit.count());
}

std::expected<void, std::string> start_program(const std::string& program,
                                               const std::vector<std::string>& args) {
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  // A session of its own, so that it outlives this program and its terminal.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setflags(
      &setup.attr,
      static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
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
      ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_text(rc));
  // Reaped by a thread of its own, so no zombie stays behind and nobody waits here.
  std::thread reaper;
  try {
    reaper = std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
  } catch (const std::system_error&) {
    return {};  // it runs all the same; unreaped, it stays a zombie until this program ends
  }
  reaper.detach();
  return {};
}

}  // namespace kesp::windows::process
