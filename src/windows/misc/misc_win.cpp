/*
 * Implements the data folder's setup and the process queries with the Windows API. One security
 * descriptor, built from a fixed SDDL string, serves both ways in: a new folder is created with
 * it, and an existing one gets its DACL after the owner has been settled. The folder is then held
 * open while foreign entries are moved aside. Failed calls mostly come back as an error made from
 * the Windows error code.
 */
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "core/os/error.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/misc/misc.hpp"

namespace kesp::windows::misc {

namespace {

using core::text::format;

// P keeps out entries from the parent folder, and OICI hands each entry down to files and folders
// below; 0x1200a9 is the read and execute right for Users.
constexpr const wchar_t* kDataDirSddl =
    L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

core::api::KespError win_error(DWORD code) {
  return core::api::KespError::from_io_error(
      core::os::os_error_text(code, format("Windows error {}", code)));
}

// The descriptor of the SDDL above; freed by its owner with LocalFree.
struct Descriptor {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ~Descriptor() {
    if (sd != nullptr) LocalFree(sd);
  }
};

// The call allocates `d.sd`, which the caller's Descriptor frees when it goes out of scope.
core::Status make_descriptor(Descriptor& d) {
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataDirSddl, SDDL_REVISION_1, &d.sd,
                                                            nullptr))
    return core::err(win_error(GetLastError()));
  return {};
}

// An owner that cannot be read counts as foreign, so create_data_dir then tries to take the folder
// over.
bool owned_by_system(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  // `owner` points into `sd`, so it must be compared before `sd` is freed.
  const bool ok = owner != nullptr && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                       IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  LocalFree(sd);
  return ok;
}

core::Status take_ownership(const std::wstring& path) {
  BYTE sid_buf[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid_buf;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid_buf, &size))
    return core::err(win_error(GetLastError()));
  // The call wants a non-const string, hence the copy.
  std::wstring mutable_path = path;
  const DWORD rc =
      SetNamedSecurityInfoW(mutable_path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                            sid_buf, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return core::err(win_error(rc));
  return {};
}

}  // namespace

std::filesystem::path data_dir() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", buf, MAX_PATH + 1);
  std::optional<std::string> value;
  // On success `n` is the length without the terminator; for a value that does not fit it is the
  // size needed. With MAX_PATH 260, a value of 260 characters gives 260 and is used, one of 300
  // gives 301 and falls back like an unset one (0).
  if (n > 0 && n <= MAX_PATH) value = core::text::narrow(std::wstring_view(buf, n));
  return data_dir_from(value, std::filesystem::path(L"C:\\ProgramData"));
}

core::Status protect_data_dir(const std::filesystem::path& dir) {
  Descriptor d;
  if (auto st = make_descriptor(d); !st) return st;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted))
    return core::err(win_error(GetLastError()));
  std::wstring path = dir.wstring();
  // `dacl` points into the descriptor `d` owns, so `d` has to live past this call. The PROTECTED
  // flag is what stops inheritance from the parent.
  const DWORD rc = SetNamedSecurityInfoW(
      path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  if (rc != ERROR_SUCCESS) return core::err(win_error(rc));
  return {};
}

core::Result<std::vector<SetAside>> create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // `ec` is not looked at: if the parent is still missing, CreateDirectoryW below fails.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (auto st = check_way_to_data_dir(dir); !st) return core::err(st.error());
  const std::wstring path = dir.wstring();
  Descriptor d;
  if (auto st = make_descriptor(d); !st) return core::err(st.error());
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), d.sd, FALSE};
  const bool made = CreateDirectoryW(path.c_str(), &sa) != 0;  // born protected
  // This error also comes when a plain file has the name; the attribute check below turns that
  // away.
  if (!made && GetLastError() != ERROR_ALREADY_EXISTS) return core::err(win_error(GetLastError()));
  // For a link this gives the attributes of the link itself, not of its target.
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return core::err(win_error(GetLastError()));
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return core::err(core::api::KespError::from_io_error(
        format("data directory '{}' is a link or no folder", core::text::narrow(path))));
  // Held open while it is taken over and looked into: nobody can rename it meanwhile, and
  // afterwards only the system may.
  auto top = TrustDir::open(dir);
  if (!top) return core::err(top.error());
  if (!made) {
    // Someone else made it first: it becomes ours, or the start fails.
    if (!owned_by_system(path)) {
      if (auto st = take_ownership(path); !st) return core::err(st.error());
    }
    // Follows the change of owner, because an owner can rewrite the DACL and a foreign one could
    // undo these rights.
    if (auto st = protect_data_dir(dir); !st) return core::err(st.error());
  }
  // Runs once owner and rights are set; earlier, another account could still add entries behind
  // the look.
  auto moved = set_aside_untrusted(*top, aside_stamp(core::time::Timestamp::now()));
  if (!moved) return core::err(moved.error());
  return unreported_set_asides(*top);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::optional<std::string> current_exe_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (n == 0) return std::nullopt;
    // A path that was cut gives n == size, so only a smaller `n` is complete. The buffer doubles
    // from 260 to 520 and on to 33280, the last size tried.
    if (n < size) {
      buffer.resize(n);
      return core::text::narrow(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;  // longer than any Windows path
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kesp::windows::misc
