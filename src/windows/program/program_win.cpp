// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <mscat.h>
#include <objbase.h>
// clang-format on

#include <chrono>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/os/handle.hpp"
#include "core/text/utf8.hpp"
#include "windows/program/program.hpp"
#include "windows/program/windows_system_info.hpp"

namespace kesp::windows::program {

namespace {

// Seconds from 1601-01-01 (the start of Windows file times) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11'644'473'600;
// One tick is 100 nanoseconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The size is 4 bytes for cbStruct plus 260 UTF-16 units of 2 bytes for the path: 4 + 520 = 524.
// Another packing or character size would put the path where the DLL does not expect it.
static_assert(sizeof(CATALOG_INFO) == 524, "CATALOG_INFO as wintrust.dll reads it");

using Handle = core::os::OwnedHandle;

// A path as Windows calls take it; none when it holds a NUL, which they would take as its end.
std::optional<std::wstring> wide_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  return core::text::widen(path);
}

std::int64_t file_time_ticks(const FILETIME& ft) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4,294,967,301.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

// The two catalog functions mingw's import library lacks (Windows 8 and later).
using AcquireContext2Fn = BOOL(WINAPI*)(HCATADMIN*, const GUID*, PCWSTR, PCCERT_STRONG_SIGN_PARA,
                                        DWORD);
using CalcHash2Fn = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);

// Looks both functions up at run time. A pointer stays null when the DLL or the export is missing,
// so callers must test both before use.
struct CatalogFunctions {
  AcquireContext2Fn acquire_context = nullptr;
  CalcHash2Fn calc_hash = nullptr;

  CatalogFunctions() {
    // Searches System32 only, so a DLL of the same name beside the program is not picked up. The
    // module is never freed, which keeps the two pointers valid.
    HMODULE dll = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return;
    // Cast through the generic function pointer type, which converts to every other.
    acquire_context = reinterpret_cast<AcquireContext2Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "CryptCATAdminAcquireContext2")));
    calc_hash = reinterpret_cast<CalcHash2Fn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "CryptCATAdminCalcHashFromFileHandle2")));
  }
};

const CatalogFunctions& catalog_functions() {
  // Initialised on the first call, and by one thread only even if several arrive together.
  static const CatalogFunctions instance;
  return instance;
}

// Checks the prepared trust data and names the signing certificate of the first signer.
std::optional<std::string> verify_and_signer(WINTRUST_DATA& data) {
  // This fails if the thread already uses another COM threading model. The check goes on
  // regardless, and co records whether a matching CoUninitialize is due.
  const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // As the window argument, this value tells WinVerifyTrust that no user is there to answer a
  // dialog.
  const auto no_ui = static_cast<HWND>(INVALID_HANDLE_VALUE);
  // Verification leaves its state open in hWVTStateData. The provider, signer and certificate
  // below point into that state, so the name must be copied out before the close call.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  std::optional<std::string> result;
  // Zero is the only success value; with any other result the file gets no signer, even if it
  // carries a certificate.
  if (WinVerifyTrust(no_ui, &action, &data) == 0) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    // Index 0 with FALSE selects the first signer itself, not a countersigner such as a timestamp.
    CRYPT_PROVIDER_SGNR* signer =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    // Certificate 0 of the chain is the signer's own; higher indexes lead towards the root.
    CRYPT_PROVIDER_CERT* cert =
        signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (cert != nullptr && cert->pCert != nullptr) {
      const DWORD size =
          CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
      // The size includes the terminating NUL, so 1 means an empty name.
      if (size > 1) {
        std::wstring name(size, L'\0');
        const DWORD got = CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                             name.data(), size);
        // Cuts the terminator off again: an 11-character name reports size 12 and ends up with
        // length 11. Left in, the NUL would become part of the signer.
        name.resize(got > 0 ? std::wcslen(name.c_str()) : 0);
        result = signer_display_name(core::text::narrow(name));
      }
    }
  }
  // The close call must follow a failed verification too, because the state is allocated either
  // way.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(no_ui, &action, &data);
  // Balances only a successful CoInitializeEx, which includes the case where COM was already
  // initialised on this thread.
  if (SUCCEEDED(co)) CoUninitialize();
  return result;
}

// Prepares the settings shared by both kinds of check. The caller must still set the union pointer
// that matches union_choice: pFile for a file, pCatalog for a catalog.
WINTRUST_DATA trust_data(DWORD union_choice) {
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = union_choice;
  // Certificates come from the local cache only, so no check waits on the network.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  return data;
}

std::optional<std::string> embedded_signer(std::string_view path) {
  const std::optional<std::wstring> wide = wide_path(path);
  if (!wide) return std::nullopt;
  // WinVerifyTrust gets pointers to this structure and to the wide path, so both must live until
  // verify_and_signer returns.
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = wide->c_str();
  WINTRUST_DATA data = trust_data(WTD_CHOICE_FILE);
  data.pFile = &file;
  return verify_and_signer(data);
}

// One attempt with one hash algorithm (null: the default one).
std::optional<std::string> catalog_signer_with(const wchar_t* algorithm, const std::wstring& path,
                                               HANDLE file) {
  const CatalogFunctions& fns = catalog_functions();
  if (fns.acquire_context == nullptr || fns.calc_hash == nullptr) return std::nullopt;
  HCATADMIN admin = nullptr;
  if (fns.acquire_context(&admin, nullptr, algorithm, nullptr, 0) == 0) return std::nullopt;
  std::optional<std::string> result;
  DWORD hash_size = 0;
  // Without a buffer the call only reports the hash length, 32 bytes for SHA-256. If it fails,
  // hash_size stays 0 and the lookup is skipped.
  fns.calc_hash(admin, file, &hash_size, nullptr, 0);
  std::vector<BYTE> hash(hash_size);
  if (hash_size > 0 && fns.calc_hash(admin, file, &hash_size, hash.data(), 0) != 0) {
    hash.resize(hash_size);
    // Finds the first installed catalog that lists this hash; further catalogs are not tried.
    HCATINFO catalog = CryptCATAdminEnumCatalogFromHash(admin, hash.data(), hash_size, 0, nullptr);
    if (catalog != nullptr) {
      CATALOG_INFO info{};
      info.cbStruct = sizeof(info);
      if (CryptCATCatalogInfoFromContext(catalog, &info, 0) != 0) {
        // The tag names the file's entry inside the catalog. It is kept in a variable because
        // member only points to its characters.
        const std::wstring tag = core::text::widen(catalog_member_tag(hash));
        WINTRUST_CATALOG_INFO member{};
        member.cbStruct = sizeof(member);
        member.dwCatalogVersion = 0;
        member.pcwszCatalogFilePath = info.wszCatalogFile;
        member.pcwszMemberTag = tag.c_str();
        member.pcwszMemberFilePath = path.c_str();
        member.hMemberFile = file;
        member.pbCalculatedFileHash = hash.data();
        member.cbCalculatedFileHash = hash_size;
        member.hCatAdmin = admin;
        WINTRUST_DATA data = trust_data(WTD_CHOICE_CATALOG);
        data.pCatalog = &member;
        // Runs while the catalog context, the admin context and the file handle are still open,
        // since member refers to the admin context and the file.
        result = verify_and_signer(data);
      }
      // Released before the admin context that it was obtained from.
      CryptCATAdminReleaseCatalogContext(admin, catalog, 0);
    }
  }
  CryptCATAdminReleaseContext(admin, 0);
  return result;
}

std::optional<std::string> catalog_signer(std::string_view path) {
  const std::optional<std::wstring> wide = wide_path(path);
  if (!wide) return std::nullopt;
  // Hashing needs read access to the contents, unlike the stamp. Full sharing lets others write,
  // rename or delete the file meanwhile. If the open is refused, the result is no signer.
  const Handle file(CreateFileW(wide->c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  // Tries SHA-256 first and then the default algorithm, as a catalog may list the file under
  // either. The casts give both elements one type, which the braced list needs.
  for (const wchar_t* algorithm :
       {static_cast<const wchar_t*>(L"SHA256"), static_cast<const wchar_t*>(nullptr)}) {
    if (auto found = catalog_signer_with(algorithm, *wide, file.get())) return found;
  }
  return std::nullopt;
}

std::optional<FileStamp> file_stamp(std::string_view path) {
  const std::optional<std::wstring> wide = wide_path(path);
  if (!wide) return std::nullopt;
  // Attributes only, beside any other opener: even a running or locked program can be asked.
  const Handle file(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // Both queries are needed: the first has the volume, file id and size, the second the change
  // time. If either fails there is no stamp at all, so a half-filled one is never compared.
  if (GetFileInformationByHandle(file.get(), &info) == 0 ||
      GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof(basic)) == 0) {
    return std::nullopt;
  }
  FileStamp s;
  s.volume_serial = info.dwVolumeSerialNumber;
  s.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.last_write = basic.LastWriteTime.QuadPart;
  s.change_time = basic.ChangeTime.QuadPart;
  return s;
}

// Owns the manager handle and closes it once; copying is disabled because a copy would close it
// again.
class ScmServices final : public ServiceManager {
 public:
  explicit ScmServices(SC_HANDLE manager) : manager_(manager) {}
  ~ScmServices() override { CloseServiceHandle(manager_); }
  ScmServices(const ScmServices&) = delete;
  ScmServices& operator=(const ScmServices&) = delete;

  ServicePage enum_services(std::uint32_t buffer_bytes, std::uint32_t& resume_handle) override {
    // Whole elements, so the entries inside are aligned.
    std::vector<ENUM_SERVICE_STATUS_PROCESSW> buffer(
        (buffer_bytes + sizeof(ENUM_SERVICE_STATUS_PROCESSW) - 1) /
        sizeof(ENUM_SERVICE_STATUS_PROCESSW));
    // The size passed on is the rounded one. With 56-byte elements in a 64-bit build, a request
    // for 300 bytes gives 6 elements and 336 bytes. A request for 0 stays 0 and serves as the size
    // probe.
    const auto size = static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUS_PROCESSW));
    DWORD needed = 0;
    DWORD returned = 0;
    // A separate DWORD, because DWORD is unsigned long and cannot bind to a std::uint32_t
    // reference.
    DWORD resume = resume_handle;
    const BOOL ok =
        EnumServicesStatusExW(manager_, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE,
                              buffer.empty() ? nullptr : reinterpret_cast<LPBYTE>(buffer.data()),
                              size, &needed, &returned, &resume, nullptr);
    ServicePage page;
    // Reads the error before any other call can replace it.
    page.error = ok != 0 ? kErrorSuccess : static_cast<std::uint32_t>(GetLastError());
    page.bytes_needed = needed;
    resume_handle = resume;
    // With more data pending, the entries returned so far are valid and are kept. After any other
    // error the page carries none.
    if (ok != 0 || page.error == kErrorMoreData) {
      for (DWORD i = 0; i < returned && i < buffer.size(); ++i) {
        const wchar_t* name = buffer[i].lpServiceName;
        if (name == nullptr) continue;
        const std::wstring_view w(name);
        // Names point into the local buffer, so they are copied before it goes away. wchar_t has
        // 16 bits here, so each unit carries over unchanged.
        page.entries.push_back(
            {std::u16string(w.begin(), w.end()), buffer[i].ServiceStatusProcess.dwProcessId});
      }
    }
    return page;
  }

 private:
  SC_HANDLE manager_;
};

// Forwards to the free functions above. The program:: qualifier is needed, since the bare name
// would find the method itself and recurse.
class Win32ProgramCalls final : public ProgramCalls {
 public:
  std::optional<FileStamp> file_stamp(std::string_view path) override {
    return program::file_stamp(path);
  }
  std::optional<std::string> embedded_signer(std::string_view path) override {
    return program::embedded_signer(path);
  }
  std::optional<std::string> catalog_signer(std::string_view path) override {
    return program::catalog_signer(path);
  }
  std::unique_ptr<ServiceManager> open_service_manager() override {
    // Asks only for the right to enumerate, so the handle cannot be used to change services.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) return nullptr;
    return std::make_unique<ScmServices>(manager);
  }
};

}  // namespace

// Subtracts the uptime from the current time, reading the two one right after the other to keep
// the error small. A later change of the system clock therefore shifts the result of a later call.
core::time::Timestamp boot_time() {
  const ULONGLONG uptime_ms = GetTickCount64();
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks = file_time_ticks(now);
  // Splits the ticks into whole seconds, moved to the 1970 epoch, and a remainder in nanoseconds.
  // 116,444,736,000,000,005 ticks give second 0 and 5 * 100 = 500 ns.
  const core::time::Timestamp current =
      core::time::Timestamp::from_unix(ticks / kTicksPerSecond - kFileTimeEpochOffset,
                                       static_cast<std::uint32_t>((ticks % kTicksPerSecond) * 100));
  return current.minus(std::chrono::milliseconds(static_cast<std::int64_t>(uptime_ms)));
}

// Computes the boot time once here and hands it over, so the returned object keeps reporting the
// same value.
std::unique_ptr<core::backend::SystemInfo> open_system_info() {
  return std::make_unique<WindowsSystemInfo>(std::make_unique<Win32ProgramCalls>(), boot_time());
}

// Gives direct access without the signer cache, so each call asks the system again.
std::unique_ptr<ProgramCalls> open_program_calls() { return std::make_unique<Win32ProgramCalls>(); }

}  // namespace kesp::windows::program
