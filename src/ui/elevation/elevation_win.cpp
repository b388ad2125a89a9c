/*
 * Starts a program through the shell's "runas" verb, waits for it to end and hands back how it
 * ended. Each way out returns a pair of result and process id, and the id is filled in only after
 * a process handle was obtained.
 */
#include <windows.h>
// after windows.h
#include <shellapi.h>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "ui/elevation/elevation.hpp"
#include "windows/misc/com_scope.hpp"

namespace kesp::ui::elevation {

namespace {

using core::text::format;

// The system's text for a Win32 error, from its HRESULT, trailing white space removed.
std::string system_text(DWORD code) {
  return core::os::system_message(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code)));
}

}  // namespace

ElevatedRun run_elevated_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& folder, void* owner_window) {
  const std::string shown = core::text::to_valid_utf8(program);
  // These strings need names of their own: info holds bare pointers into them until
  // ShellExecuteExW has returned.
  const std::wstring file = core::text::widen(shown);
  const std::wstring params = core::text::widen(parameters(args));
  const std::wstring directory = core::text::widen(folder);
  const windows::misc::ComScope com;

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The first flag makes the shell fill hProcess, which this function must then close. The last
  // one keeps the shell from showing its own error box, so the returned text is the report.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = static_cast<HWND>(owner_window);
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = params.c_str();
  // The program's own folder, not whatever folder kesp-ui happened to start in.
  info.lpDirectory = folder.empty() ? nullptr : directory.c_str();
  info.nShow = SW_HIDE;  // the console of kesp stays hidden
  if (!ShellExecuteExW(&info)) {
    const DWORD err = GetLastError();
    // A declined elevation prompt arrives as this error, but counts as an outcome and not as a
    // failure.
    if (err == ERROR_CANCELLED) return {logic::Cancelled{}, std::nullopt};
    return {std::unexpected(format("cannot start {}: {}", shown, system_text(err))), std::nullopt};
  }
  HANDLE process = info.hProcess;
  if (process == nullptr || process == INVALID_HANDLE_VALUE) {
    return {std::unexpected(format("{} started without a process handle", shown)), std::nullopt};
  }
  const std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(GetProcessId(process));
  const DWORD waited = WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  const BOOL read = GetExitCodeProcess(process, &code);
  // Taken before CloseHandle, which may overwrite the thread's last error. The checks come after
  // the close so that none of their returns leaks the handle.
  const DWORD read_error = GetLastError();
  CloseHandle(process);
  if (waited != WAIT_OBJECT_0) {
    return {std::unexpected(std::string("waiting for the elevated program failed")), pid};
  }
  if (!read) {
    return {std::unexpected(format("cannot read the exit code: {}", system_text(read_error))), pid};
  }
  return {logic::Exited{static_cast<std::uint32_t>(code)}, pid};
}

}  // namespace kesp::ui::elevation
