/*
 * Starts Windows programs with CreateProcessW, either collecting both outputs until the end or
 * returning right after the start. A collected run builds the command line, opens two pipes and a
 * NUL input, limits inheritance to those three handles, and creates the process suspended so that
 * it can join a job before it runs. One loop on the calling thread then empties the pipes without
 * blocking, polls for the exit and checks the deadline. Handle objects own the system handles, so
 * each early error return closes what was opened so far.
 */
#include <windows.h>

#include <algorithm>
#include <array>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/process/command_line.hpp"
#include "windows/process/run.hpp"

namespace kesp::windows::process {

namespace {

using core::text::format;
using Clock = std::chrono::steady_clock;

// Serves both as the buffer size asked of CreatePipe and as the largest single read in drain.
constexpr DWORD kPipeSize = 65536;

// Closed on every path.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  // Clearing the handle makes a second reset, or the destructor after a reset, do nothing.
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
  // Both values mean failure: CreateFileW returns INVALID_HANDLE_VALUE, while CreateJobObjectW
  // returns null.
  bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
};

std::string win_text(DWORD code) { return core::os::os_error_text(code); }

// A pipe whose read end stays here and whose write end the child inherits.
bool make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!CreatePipe(&r, &w, &sa, kPipeSize)) return false;
  // Handed over before the next call can fail, so the caller's Handle objects close both ends in
  // that case too.
  read_end.h = r;
  write_end.h = w;
  // The security attributes made both ends inheritable; this takes the flag off the end that is
  // read here.
  return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Reads what the pipe holds now (up to the retained size). False once the writer has gone.
std::expected<bool, DWORD> drain(HANDLE pipe, std::string& into, bool& got) {
  std::array<char, kPipeSize> buf{};
  for (;;) {
    DWORD available = 0;
    // ReadFile on an empty pipe would block until the program writes, and the caller could then
    // check neither the exit nor the deadline. Peeking first means only bytes already there are
    // asked for.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) return false;
      return std::unexpected(e);
    }
    if (available == 0) return true;
    DWORD n = 0;
    if (!ReadFile(pipe, buf.data(), std::min<DWORD>(available, kPipeSize), &n, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE) return false;
      return std::unexpected(e);
    }
    // Set for dropped bytes as well, so the caller keeps reading at full speed once the retained
    // size is reached.
    got = got || n > 0;
    // The limit is 16777216 bytes: with 16777000 held and 1000 read, 216 are kept and the rest is
    // dropped.
    if (into.size() < kMaxOutput)
      into.append(buf.data(), std::min<std::size_t>(n, kMaxOutput - into.size()));
  }
}

// The child inherits exactly these handles, whatever else this process holds as inheritable.
struct InheritList {
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~InheritList() {
    if (list != nullptr) DeleteProcThreadAttributeList(list);
  }
  bool init(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports how many bytes a list with one
    // attribute needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage.resize(size);
    auto* candidate = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(candidate, 1, 0, &size)) return false;
    // Set only once the list is initialised, because the destructor deletes whatever this points
    // to.
    list = candidate;
    return UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
};

}  // namespace

std::expected<ProgramRun, std::string> run_program(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const RunOptions& options) {
  const std::optional<std::string>& working_dir = options.working_dir;
  const std::string& name = options.name;
  const auto cannot_run = [&](const std::string& why) {
    return std::unexpected(format("cannot run {}: {}", program, why));
  };
  // 1. The application and its command line; a script goes through the system's cmd.exe.
  std::wstring application;
  std::expected<std::string, std::string> line;
  if (is_script(program)) {
    line = script_command_line(program, args);
    // The full path from the system directory keeps cmd.exe from being searched for elsewhere. The
    // length n leaves out the terminator; a value of MAX_PATH or more means the buffer was too
    // small.
    std::array<wchar_t, MAX_PATH> dir{};
    const UINT n = GetSystemDirectoryW(dir.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return cannot_run(win_text(GetLastError()));
    application = std::wstring(dir.data(), n) + L"\\cmd.exe";
  } else {
    line = program_command_line(program, args);
    application = core::text::widen(program);
  }
  if (!line) return cannot_run(line.error());
  // CreateProcessW may write into its command line, so it needs a modifiable buffer of its own.
  std::wstring command_line = core::text::widen(*line);

  // 2. Its standard handles.
  Handle out_read;
  Handle out_write;
  Handle err_read;
  Handle err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
    return cannot_run(win_text(GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (!nul.valid()) return cannot_run(win_text(GetLastError()));
  // The attribute list keeps a pointer to this array, not a copy, so the array must outlive it.
  // Declared before inherit_list, it is destroyed after it.
  std::array<HANDLE, 3> handles{nul.h, out_write.h, err_write.h};
  InheritList inherit_list;
  if (!inherit_list.init(handles.data(), handles.size()))
    return cannot_run(win_text(GetLastError()));

  STARTUPINFOEXW si{};
  // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, makes
  // CreateProcessW look at the attribute list.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = out_write.h;
  si.StartupInfo.hStdError = err_write.h;
  si.lpAttributeList = inherit_list.list;

  // 3. Started suspended inside a job, so that the time limit ends what it starts as well.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &info, sizeof info))
      job.reset();
  }
  const std::wstring cwd = working_dir ? core::text::widen(*working_dir) : std::wstring();
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                      nullptr, working_dir ? cwd.c_str() : nullptr, &si.StartupInfo, &pi))
    return cannot_run(win_text(GetLastError()));
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Joined while still suspended: a process started before this point would be outside the job. If
  // there is no job or joining fails, the run goes on without one.
  const bool in_job = job.valid() && AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  thread.reset();
  // While a write end stays open here, the pipe never reports ERROR_BROKEN_PIPE, and drain could
  // not tell that the program's side has closed.
  out_write.reset();
  err_write.reset();
  nul.reset();

  // The job reaches the processes the program started; without it only the program itself is
  // ended. The code 1 given here never reaches the result: callers return an error or have already
  // stored the real exit code.
  const auto end_it = [&] {
    if (in_job) {
      TerminateJobObject(job.h, 1);
    } else {
      TerminateProcess(process.h, 1);
    }
  };

  // 4. Both outputs drained while it runs; a wake at least every 10 ms while they are quiet.
  const auto deadline = options.limit ? Clock::now() + *options.limit : Clock::time_point::max();
  ProgramRun run;
  run.pid = static_cast<std::uint32_t>(pi.dwProcessId);
  bool exited = false;
  bool drained_after_exit = false;
  DWORD exit_code = 1;
  for (;;) {
    bool got = false;
    for (auto [pipe, into] : {std::pair{&out_read, &run.out}, std::pair{&err_read, &run.err}}) {
      if (!pipe->valid()) continue;
      auto more = drain(pipe->h, *into, got);
      if (!more) {
        end_it();
        return std::unexpected(
            format("reading the output of {} failed: {}", name, win_text(more.error())));
      }
      // An invalid read handle marks this stream as finished, which the exit test below relies on.
      if (!*more) pipe->reset();
    }
    if (!exited) {
      const DWORD w = WaitForSingleObject(process.h, 0);
      if (w == WAIT_OBJECT_0) {
        // Asked only after the wait has confirmed the end, since a running process reports
        // STILL_ACTIVE (259), which could also be a real exit code.
        if (!GetExitCodeProcess(process.h, &exit_code)) {
          const DWORD e = GetLastError();
          end_it();
          return std::unexpected(format("waiting for {} failed: {}", name, win_text(e)));
        }
        exited = true;
      } else if (w != WAIT_TIMEOUT) {
        const DWORD e = GetLastError();
        end_it();
        return std::unexpected(format("waiting for {} failed: {}", name, win_text(e)));
      }
    }
    if (exited && !out_read.valid() && !err_read.valid()) break;
    // Without a limit nothing is ended: once the program has ended and its outputs were read
    // once more, a program it started (a service) keeps them if it inherited them.
    if (exited && !options.limit) {
      // The exit may be noticed just after the pipes were read, with output written in between.
      // One more pass through the loop collects it before leaving.
      if (drained_after_exit) break;
      drained_after_exit = true;
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      end_it();
      // Ended by itself, but something it started still holds the outputs: what came is kept.
      if (exited) break;
      return std::unexpected(timed_out_text(name, *options.limit));
    }
    // After any data the loop reads again at once; it pauses only when both pipes were quiet.
    if (!got) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      // The cast cuts off fractions, so one is added to avoid a zero wait just before the
      // deadline: 3.7 ms left waits 4 ms, 250 ms left waits 10.
      const auto wait = static_cast<DWORD>(std::min<std::int64_t>(left.count() + 1, 10));
      // The handle of an ended process stays signalled, so waiting on it would return at once and
      // spin while something else holds the outputs.
      if (exited) {
        Sleep(wait);
      } else {
        WaitForSingleObject(process.h, wait);
      }
    }
  }
  run.exit_code = static_cast<std::uint32_t>(exit_code);
  run.success = exit_code == 0;
  return run;
}

std::string timed_out_text(std::string_view name, std::chrono::milliseconds limit) {
  // 60000 ms gives "60 seconds", while 1500 ms is not a whole number of seconds and stays "1500
  // ms".
  if (limit.count() % 1000 == 0)
    return format("{} did not finish within {} seconds", name, limit.count() / 1000);
  return format("{} did not finish within {} ms", name, limit.count());
}

std::expected<void, std::string> start_program(const std::string& program,
                                               const std::vector<std::string>& args) {
  auto line = program_command_line(program, args);
  if (!line) return std::unexpected(line.error());
  std::wstring command_line = core::text::widen(*line);
  const std::wstring application = core::text::widen(program);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi))
    return std::unexpected(win_text(GetLastError()));
  // Closing these handles does not end the program; it only gives up this process's hold on it.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace kesp::windows::process
