#include <windows.h>
// after windows.h
#include <aclapi.h>

#include <optional>
#include <string>

#include "core/os/account.hpp"
#include "core/os/error.hpp"
#include "core/os/handle.hpp"
#include "core/text/format.hpp"
#include "core/text/utf8.hpp"
#include "windows/misc/data_trust.hpp"

namespace kesp::windows::misc {

namespace {

// Rights that change an entry, its contents or who may use it.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// LocalSystem, Administrators, or the service's own user when it runs as another (tests).
bool is_service_sid(PSID sid, const std::optional<std::string>& self) {
  if (sid == nullptr) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
    return true;
  return self && core::os::sid_text(sid) == self;
}

bool others_may_change(PACL dacl, const std::optional<std::string>& self) {
  if (dacl == nullptr) return true;  // no DACL: everyone has every right
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kChangeRights) == 0) continue;
    PSID sid = &allowed->SidStart;
    // OWNER RIGHTS stands for the owner, who is checked on its own.
    if (!is_service_sid(sid, self) && !IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) return true;
  }
  return false;
}

}  // namespace

core::Result<EntryFacts> entry_facts(const std::filesystem::path& path) {
  auto failed = [&](DWORD code) {
    return core::err(core::api::KespError::from_io_error(core::text::format(
        "cannot look at {}: {}", core::text::narrow(path.wstring()),
        core::os::os_error_text(code, core::text::format("Windows error {}", code)))));
  };
  // The entry itself: a junction or symbolic link is opened, not followed.
  const core::os::OwnedHandle h(
      CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return failed(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return failed(GetLastError());
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return failed(rc);
  const auto self = core::os::current_user_sid();
  EntryFacts f;
  const DWORD attrs = info.dwFileAttributes;
  f.kind = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
           : (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
           : GetFileType(h.get()) == FILE_TYPE_DISK    ? EntryKind::File
                                                       : EntryKind::Other;
  f.owned_by_service = is_service_sid(owner, self);
  f.writable_by_others = others_may_change(dacl, self);
  f.hard_links = info.nNumberOfLinks;
  LocalFree(sd);
  return f;
}

}  // namespace kesp::windows::misc
