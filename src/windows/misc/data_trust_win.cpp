/*
 * Finds out on Windows who owns an entry and who else may change it, and works on the entries of a
 * folder that is held open. entry_facts and check_way_to_data_dir open a handle, load owner and
 * DACL into a Security and judge them with is_service_sid and other_with. TrustDir builds paths
 * from path() and a name, which is sound because its open handle keeps the folder from being
 * renamed or deleted. A name already taken is an ordinary outcome: make_folder and make_file
 * return an empty optional, and move returns false.
 */
#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/os/account.hpp"
#include "core/os/error.hpp"
#include "core/os/handle.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::windows::misc {

namespace {

namespace fs = std::filesystem;
using core::text::format;

// Rights that change an entry, its contents or who may use it.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Rights on a folder above the data folder that let an account take what is below it away:
// rename or delete the folder itself or an entry in it, or give itself those rights. Adding an
// entry is not among them: any user may add to ProgramData.
constexpr ACCESS_MASK kReplaceRights =
    DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

// The account that owns the system's own folders (C:\ is TrustedInstaller's).
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3425870976-2574852373-1911014433-2212962464";

// Names as the system gives them back; a handle opened on a folder is kept as its integer.
HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t integer_of(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

std::string shown(const fs::path& p) { return core::text::narrow(p.wstring()); }

core::api::KespError win_error(std::string_view what, const fs::path& path, DWORD code) {
  return core::api::KespError::from_io_error(
      format("cannot {} {}: {}", what, shown(path),
             core::os::os_error_text(code, format("Windows error {}", code))));
}

// LocalSystem, Administrators, or the service's own user when it runs as another (tests).
bool is_service_sid(PSID sid, const std::optional<std::string>& self) {
  // An entry may come without an owner; it then counts as not the service's.
  if (sid == nullptr) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
    return true;
  // Without a known SID for the current user, the two well-known accounts alone are accepted.
  return self && core::os::sid_text(sid) == self;
}

// The first account besides the service's that `dacl` grants one of `rights`, as a SID text;
// nothing when there is none. Without a DACL everyone has every right. An entry that applies
// only to what is made below counts for a folder, where the service makes its own files.
std::optional<std::string> other_with(PACL dacl, ACCESS_MASK rights, bool folder,
                                      const std::optional<std::string>& self) {
  if (dacl == nullptr) return std::string("Everyone");
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return std::string("an entry that cannot be read");
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (!folder && (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // One shared bit is enough. Read and execute (0x1200A9) has none in common with kChangeRights
    // and passes, while modify (0x1301BF) shares 0x10116, which includes DELETE and
    // FILE_WRITE_DATA.
    if ((allowed->Mask & rights) == 0) continue;
    // The SID is stored inside the entry itself, starting at this field, so its address is the
    // SID. It is valid as long as the DACL is.
    PSID sid = &allowed->SidStart;
    // OWNER RIGHTS and CREATOR OWNER stand for the owner, who is checked on its own.
    if (is_service_sid(sid, self) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid) ||
        IsWellKnownSid(sid, WinCreatorOwnerSid))
      continue;
    // The first hit ends the search, and a SID that cannot be turned into text still counts as a
    // hit.
    return core::os::sid_text(sid).value_or("an account");
  }
  return std::nullopt;
}

// The owner and DACL of an open entry; freed with the object.
struct Security {
  // owner and dacl point into the block that sd holds, so they must not be used once this object
  // is gone. Copying is deleted because two objects would free the same block.
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() {
    if (sd != nullptr) LocalFree(sd);
  }
};

// Returns the error code itself, so callers must use that and not GetLastError. Pass a fresh
// Security: an sd already in it would be overwritten without being freed.
DWORD read_security(HANDLE h, Security& s) {
  return GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                         &s.owner, nullptr, &s.dacl, nullptr, &s.sd);
}

// CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. With follow false a junction or
// symbolic link is opened as an entry, with its own owner and DACL; with follow true its target
// is. On failure this returns INVALID_HANDLE_VALUE, otherwise the caller has to close the handle.
HANDLE open_entry(const fs::path& path, DWORD access, DWORD share, bool follow) {
  return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                     nullptr);
}

std::string fix_text(bool owner) {
  return owner ? "give it to Administrators (icacls FOLDER /setowner Administrators) or use "
                 "another data folder"
               : "take those rights away from that account (icacls FOLDER /remove:g SID) or use "
                 "another data folder";
}

}  // namespace

// Attributes, owner, DACL and link count are read through one handle, so they describe the same
// entry even if the name is given to another one meanwhile.
core::Result<EntryFacts> entry_facts(const fs::path& path) {
  auto failed = [&](DWORD code) { return core::err(win_error("look at", path, code)); };
  // The entry itself: a junction or symbolic link is opened, not followed.
  const core::os::OwnedHandle h(open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           false));
  if (!h.valid()) return failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return failed(GetLastError());
  Security s;
  if (const DWORD rc = read_security(h.get(), s); rc != ERROR_SUCCESS) return failed(rc);
  const auto self = core::os::current_user_sid();
  EntryFacts f;
  const DWORD attrs = info.dwFileAttributes;
  // The reparse test comes first because a junction carries the directory attribute too and would
  // otherwise pass as a plain folder. What is neither link nor folder is a File only if it lies on
  // a disk.
  f.kind = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
           : (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
           : GetFileType(h.get()) == FILE_TYPE_DISK    ? EntryKind::File
                                                       : EntryKind::Other;
  f.owned_by_service = is_service_sid(s.owner, self);
  f.writable_by_others =
      other_with(s.dacl, kChangeRights, f.kind == EntryKind::Folder, self).has_value();
  f.hard_links = info.nNumberOfLinks;
  return f;
}

// Checks the folders above dir, not dir itself: whoever controls one of them could swap the data
// folder however well that is protected. The first step with a reason ends the check.
core::Status check_way_to_data_dir(const fs::path& dir) {
  const auto self = core::os::current_user_sid();
  std::vector<fs::path> steps;
  // For C:\ProgramData\kesp this collects C:\ProgramData and then C:\. The break is needed since
  // the parent of a root is the root again; a relative path ends when its parent is empty.
  for (fs::path p = dir.parent_path(); !p.empty(); p = p.parent_path()) {
    steps.push_back(p);
    if (p == p.root_path() || p == p.parent_path()) break;
  }
  // From the root down, so a step is looked at after those above it have passed, and the message
  // names the topmost problem.
  std::reverse(steps.begin(), steps.end());
  for (const fs::path& step : steps) {
    // The entry on the way, then what a junction there leads to.
    for (const bool follow : {false, true}) {
      const core::os::OwnedHandle h(
          open_entry(step, READ_CONTROL | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, follow));
      // A step that cannot be opened is an error, not a pass.
      if (!h.valid()) return core::err(win_error("read", step, GetLastError()));
      Security s;
      if (const DWORD rc = read_security(h.get(), s); rc != ERROR_SUCCESS)
        return core::err(win_error("read", step, rc));
      std::optional<std::string> why;
      const auto owner = core::os::sid_text(s.owner);
      // The owner comes first, because an owner may rewrite the DACL whatever it says now. The
      // DACL is then read with folder set to false: an inherit-only entry gives rights on things
      // made below, not on this step.
      if (!is_service_sid(s.owner, self) &&
          !(owner && core::text::widen(*owner) == kTrustedInstaller)) {
        why = format("owned by {}, not by LocalSystem, Administrators or TrustedInstaller; {}",
                     owner.value_or("an unknown account"), fix_text(true));
      } else if (auto other = other_with(s.dacl, kReplaceRights, false, self)) {
        why = format("open to {} to rename, delete or re-permit what is in it; {}", *other,
                     fix_text(false));
      }
      if (why)
        return core::err(core::api::KespError(
            core::api::ErrorCode::Internal,
            format("unsafe data folder '{}': '{}' above it is {}", shown(dir), shown(step), *why)));
    }
  }
  return {};
}

core::Result<TrustDir> TrustDir::open(const fs::path& path) {
  // Kept open without letting anyone delete or rename it meanwhile, nor a handle that could
  // already do so: the path names this folder for as long as it is open.
  HANDLE h = open_entry(path, FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, false);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A handle with delete access elsewhere conflicts with the sharing asked for above. It gets a
    // message of its own since closing the other program is what helps.
    if (code == ERROR_SHARING_VIOLATION)
      return core::err(core::api::KespError::from_io_error(format(
          "'{}' is held open by another program that may delete or rename it", shown(path))));
    return core::err(win_error("open", path, code));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = GetFileInformationByHandle(h, &info) != 0;
  // The path was opened without following, so a link shows itself by its attribute here. Failing
  // to read the attributes is treated the same way.
  if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // Until a TrustDir takes it, nothing owns the raw handle, so this path has to close it by
    // hand.
    CloseHandle(h);
    return core::err(
        core::api::KespError::from_io_error(format("'{}' is a link or no folder", shown(path))));
  }
  return TrustDir(path, integer_of(h));
}

// Returns bare names without "." and "..", sorted so that entries are handled in the same order
// whatever order the file system lists them in.
core::Result<std::vector<fs::path>> TrustDir::names() const {
  std::vector<fs::path> out;
  WIN32_FIND_DATAW found{};
  const fs::path pattern = path() / L"*";
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // The search finds nothing when a place has no entries and not even "."; that is an empty
    // list, not a failure.
    if (code == ERROR_FILE_NOT_FOUND) return out;
    return core::err(win_error("list", path(), code));
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") out.emplace_back(name);
  } while (FindNextFileW(find, &found));
  // Must be read before FindClose, which may change the last error. Any end other than
  // ERROR_NO_MORE_FILES means a partial listing, which is reported as an error so that no entry is
  // missed unnoticed.
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return core::err(win_error("list", path(), code));
  std::sort(out.begin(), out.end());
  return out;
}

core::Result<EntryFacts> TrustDir::facts(const fs::path& name) const {
  return entry_facts(path() / name);
}

// Doubt counts as present: if access to the name is denied, it may well be taken. Just the two
// "not found" codes mean that the name is free.
bool TrustDir::has(const fs::path& name) const {
  if (GetFileAttributesW((path() / name).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD code = GetLastError();
  return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
}

// Applies the same checks as for the top folder: a link is refused, and the result blocks renaming
// and deleting while it is open.
core::Result<TrustDir> TrustDir::open_folder(const fs::path& name) const {
  return open(path() / name);
}

// Has three outcomes: the new folder opened, an empty optional when the name is taken, or an
// error. An existing folder is not opened, so a caller cannot mistake one made by somebody else
// for its own.
core::Result<std::optional<TrustDir>> TrustDir::make_folder(const fs::path& name,
                                                            bool private_to_service) const {
  const fs::path full = path() / name;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The DACL gives full access to LocalSystem and Administrators. P keeps entries of the parent
  // from being inherited, and OICI passes these two on to files and folders made inside. Given at
  // creation, it leaves no moment in which the folder has wider rights.
  if (private_to_service &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                            SDDL_REVISION_1, &sd, nullptr))
    return core::err(win_error("create", full, GetLastError()));
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), sd, FALSE};
  const BOOL made = CreateDirectoryW(full.c_str(), sd != nullptr ? &sa : nullptr);
  // Saved before LocalFree, which may change the last error.
  const DWORD code = GetLastError();
  if (sd != nullptr) LocalFree(sd);
  if (!made) {
    if (code == ERROR_ALREADY_EXISTS) return std::optional<TrustDir>();
    return core::err(win_error("create", full, code));
  }
  auto opened = open_folder(name);
  if (!opened) return core::err(opened.error());
  return std::optional<TrustDir>(std::move(*opened));
}

// With no flags MoveFileExW neither replaces an existing target nor copies to another volume. A
// taken name gives false, so the caller can choose another one; an entry already there stays as it
// is.
core::Result<bool> TrustDir::move(const fs::path& name, const TrustDir& to,
                                  const fs::path& new_name) const {
  if (MoveFileExW((path() / name).c_str(), (to.path() / new_name).c_str(), 0)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  return core::err(win_error("move", path() / name, code));
}

// CREATE_NEW fails if the name exists, even as a link, so the file is new for certain. With append
// access but no FILE_WRITE_DATA, writes go to the end and cannot alter earlier text. Others may
// read the file while it is open, but not write or delete it.
core::Result<std::optional<AppendFile>> TrustDir::make_file(const fs::path& name) const {
  const fs::path full = path() / name;
  HANDLE h = CreateFileW(full.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
      return std::optional<AppendFile>();
    return core::err(win_error("create", full, code));
  }
  return std::optional<AppendFile>(AppendFile(full, integer_of(h)));
}

// Reads the whole file without following a link. Sharing allows readers alone, so an AppendFile
// open on the same name must be closed first or the open fails.
core::Result<std::string> TrustDir::read_file(const fs::path& name) const {
  const fs::path full = path() / name;
  const core::os::OwnedHandle h(CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return core::err(win_error("read", full, GetLastError()));
  std::string text;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return core::err(win_error("read", full, GetLastError()));
    // A successful read of 0 bytes marks the end of the file.
    if (n == 0) return text;
    text.append(buf, n);
  }
}

// A file that is already gone counts as removed, so repeating the call does no harm.
core::Status TrustDir::remove_file(const fs::path& name) const {
  if (!DeleteFileW((path() / name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return core::err(win_error("remove", path() / name, GetLastError()));
  return {};
}

// The source is left with INVALID_HANDLE_VALUE, so its destructor closes nothing and the handle
// has one owner.
OpenEntry::OpenEntry(OpenEntry&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, integer_of(INVALID_HANDLE_VALUE))) {}

OpenEntry& OpenEntry::operator=(OpenEntry&& other) noexcept {
  // Without this test a self-assignment would close the handle and then go on using it. Otherwise
  // the handle held so far is closed before the new one is taken over.
  if (this != &other) {
    if (handle_ != integer_of(INVALID_HANDLE_VALUE)) CloseHandle(handle_of(handle_));
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, integer_of(INVALID_HANDLE_VALUE));
  }
  return *this;
}

OpenEntry::~OpenEntry() {
  if (handle_ != integer_of(INVALID_HANDLE_VALUE)) CloseHandle(handle_of(handle_));
}

// Writes in pieces of at most 1 MiB, so that the size fits a DWORD: 2.5 MiB takes three calls when
// each writes in full. On an error the pieces already written stay in the file, so a reader may
// find a text cut short.
core::Status AppendFile::append(std::string_view text) {
  while (!text.empty()) {
    DWORD n = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1U << 20U));
    // A write that reports success but 0 bytes is treated as a failure; otherwise the loop would
    // not end.
    if (!WriteFile(handle_of(native()), text.data(), size, &n, nullptr) || n == 0)
      return core::err(win_error("write", path(), GetLastError()));
    // Drops what was really written, which may be less than asked for; the next round goes on from
    // there.
    text.remove_prefix(n);
  }
  return {};
}

}  // namespace kesp::windows::misc
