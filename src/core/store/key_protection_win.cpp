/*
 * Protects access keys with DPAPI, which holds the key material itself, so no key file is made and
 * the data directory is not used. Both directions get their function from one shared table, filled
 * on first use, and pass the same extra entropy. The stored text is the mark, the scheme and the
 * base64 of the DPAPI output, and buffers that DPAPI returns are released here.
 */
#include <windows.h>
// wincrypt.h needs the types of windows.h
#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/store/key_protection.hpp"

namespace kesp::core::store {
namespace {

// DPAPI in the scope of the service's account. crypt32 is loaded when first needed, so the
// records library adds no link dependency to the programs that never protect a key.
constexpr std::string_view kScheme = "dpapi1:";
// Mixed into the protection: unprotecting needs the same bytes, so a change makes stored values
// unreadable.
constexpr char kEntropy[] = "kesp list access key";

using ProtectFn = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                                DWORD, DATA_BLOB*);

using UnprotectFn = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID,
                                  CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*);

// A pointer left null means that data protection is not available, and callers test for it. The
// library is never unloaded, so the pointers stay valid.
struct Crypt32 {
  ProtectFn protect = nullptr;
  UnprotectFn unprotect_data = nullptr;

  Crypt32() {
    // Searches the system directory only, so a crypt32.dll lying beside the program is not picked
    // up.
    HMODULE dll = LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) return;
    // Cast through the generic function pointer type, which converts to every other.
    protect = reinterpret_cast<ProtectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "CryptProtectData")));
    unprotect_data = reinterpret_cast<UnprotectFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(dll, "CryptUnprotectData")));
  }
};

// The static is built once, even with several threads calling. A failed load is remembered as well
// and not tried again.
const Crypt32& crypt32() {
  static const Crypt32 instance;
  return instance;
}

DATA_BLOB entropy_blob() {
  DATA_BLOB b{};
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
  // Leaves out the terminating zero of the array.
  b.cbData = sizeof kEntropy - 1;
  return b;
}

api::KespError failure(std::string reason) {
  return api::KespError(api::ErrorCode::Internal,
                        "cannot protect the access key: " + std::move(reason));
}

}  // namespace

Result<std::string> KeyProtector::protect(std::string_view plain) const {
  const auto& api = crypt32();
  if (api.protect == nullptr) return err(failure("data protection is not available"));
  DATA_BLOB in{};
  in.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()));
  in.cbData = static_cast<DWORD>(plain.size());
  DATA_BLOB entropy = entropy_blob();
  DATA_BLOB out{};
  // Without the local machine flag the result is bound to the current account. UI_FORBIDDEN makes
  // the call fail rather than show a prompt, which nobody could answer in a service.
  if (!api.protect(&in, L"kesp", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return err(failure("error " + std::to_string(GetLastError())));
  std::string text = std::string(kProtectedKeyMark) + std::string(kScheme) +
                     detail::base64_encode({out.pbData, out.cbData});
  // DPAPI allocated this buffer; its content has been copied into `text` by now.
  LocalFree(out.pbData);
  return text;
}

std::optional<std::string> KeyProtector::unprotect(std::string_view stored) const {
  if (!is_protected(stored)) return std::string(stored);
  std::string_view rest = stored.substr(kProtectedKeyMark.size());
  // A value made under another scheme, such as the key file one, is refused before DPAPI sees it.
  if (!rest.starts_with(kScheme)) return std::nullopt;
  auto blob = detail::base64_decode(rest.substr(kScheme.size()));
  if (!blob) return std::nullopt;
  const auto& api = crypt32();
  if (api.unprotect_data == nullptr) return std::nullopt;
  DATA_BLOB in{};
  in.pbData = blob->data();
  in.cbData = static_cast<DWORD>(blob->size());
  DATA_BLOB entropy = entropy_blob();
  DATA_BLOB out{};
  // Fails for a value of another account or machine and for an altered one; the caller gets
  // nothing in each case.
  if (!api.unprotect_data(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
    return std::nullopt;
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // The buffer holds the plain key, so it is wiped after the copy and before the memory goes back
  // to the heap.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return plain;
}

}  // namespace kesp::core::store
