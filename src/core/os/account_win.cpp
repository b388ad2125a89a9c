/*
 * Turns process tokens into SID texts, and SID texts into account names. Both token lookups go
 * through process_token_user, then token_user, then sid_text, and an empty optional from any step
 * is passed straight up. Each function closes or frees what it opened once the result is in a
 * std::string.
 */
#include <windows.h>
// after windows.h
#include <sddl.h>

#include <vector>

#include "core/os/account.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::os {

namespace {

std::optional<std::string> token_user(HANDLE token) {
  DWORD len = 0;
  // Sizing call: with no buffer it fails but writes the needed byte count, so len, not the return
  // value, is tested.
  GetTokenInformation(token, TokenUser, nullptr, 0, &len);
  if (len == 0) return std::nullopt;
  std::vector<unsigned char> buf(len);
  if (!GetTokenInformation(token, TokenUser, buf.data(), len, &len)) return std::nullopt;
  // The buffer comes from operator new, aligned for any object.
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.data());
  // User.Sid points into buf, so it must become text before buf goes away.
  return sid_text(user->User.Sid);
}

std::optional<std::string> process_token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  auto user = token_user(token);
  CloseHandle(token);
  return user;
}

}  // namespace

std::optional<std::string> sid_text(void* sid) {
  LPWSTR text = nullptr;
  if (sid == nullptr || !ConvertSidToStringSidW(static_cast<PSID>(sid), &text)) return std::nullopt;
  std::string out = text::narrow(text);
  LocalFree(text);
  return out;
}

std::optional<std::string> process_user_sid(std::uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return std::nullopt;
  auto user = process_token_user(process);
  CloseHandle(process);
  return user;
}

// GetCurrentProcess returns a pseudo handle, which needs no CloseHandle.
std::optional<std::string> current_user_sid() { return process_token_user(GetCurrentProcess()); }

std::optional<std::string> account_name(std::string_view sid) {
  PSID binary = nullptr;
  const std::wstring wide = text::widen(sid);
  if (!ConvertStringSidToSidW(wide.c_str(), &binary)) return std::nullopt;
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_len = 256;
  DWORD domain_len = 256;
  SID_NAME_USE use{};
  const BOOL found = LookupAccountSidW(nullptr, binary, name, &name_len, domain, &domain_len, &use);
  LocalFree(binary);
  if (!found) return std::nullopt;
  // An account without a domain gets no leading backslash.
  std::string out = domain_len > 0 ? text::narrow(domain) + "\\" : std::string();
  out += text::narrow(name);
  return out;
}

}  // namespace kesp::core::os
