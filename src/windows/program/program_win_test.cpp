/*
 * Runs the real Windows calls against sample programs, temporary copies and the RpcSs service.
 * Most tests use open_program_calls to reach the uncached calls; others go through
 * open_system_info, which adds the cache and the stored boot time. Expectations differ between
 * Windows and wine where the two behave differently, in the trust of a self-signed root and in how
 * services are listed. The samples must lie in pe-samples beside the test binary, and RpcSs must
 * be running or startable.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text/utf8.hpp"
#include "windows/program/program.hpp"
#include "windows/program/windows_system_info.hpp"

namespace kesp::windows::program {
namespace {

namespace fs = std::filesystem;

// The sample programs the build puts beside this test binary.
fs::path sample(const wchar_t* name) {
  std::wstring exe(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  // The returned length does not count the terminator, so this drops the unused rest of the
  // buffer, which would otherwise end up inside the path.
  exe.resize(n);
  return fs::path(exe).parent_path() / L"pe-samples" / name;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one of Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string text(const fs::path& p) { return core::text::narrow(p.wstring()); }

// The process a service runs in (0 when it has none), started first if need be.
DWORD service_pid(const wchar_t* name) {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (scm == nullptr) return 0;
  DWORD pid = 0;
  if (SC_HANDLE svc = OpenServiceW(scm, name, SERVICE_QUERY_STATUS | SERVICE_START)) {
    // The result is ignored: the call fails when the service already runs, and the loop below
    // finds the process id either way.
    StartServiceW(svc, 0, nullptr);
    // Polls up to 100 times with 50 ms pauses, about 5 seconds, and then returns 0, which callers
    // treat as a failure.
    for (int i = 0; i < 100 && pid == 0; ++i) {
      SERVICE_STATUS_PROCESS status{};
      DWORD needed = 0;
      if (QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                               sizeof(status), &needed) == 0) {
        break;
      }
      // Wine's rpcss may stay "start pending" for a while; it has its process by then.
      pid = status.dwProcessId;
      if (pid == 0) Sleep(50);
    }
    CloseServiceHandle(svc);
  }
  CloseServiceHandle(scm);
  return pid;
}

TEST(ProgramSignerWin, SamplesSignedAndUnsigned) {
  const std::unique_ptr<ProgramCalls> calls = open_program_calls();
  const std::string unsigned_exe = text(sample(L"unsigned.exe"));
  const std::string signed_exe = text(sample(L"signed.exe"));
  // A missing sample would also yield no signer, so without this check the test could pass on
  // Windows with nothing to examine.
  ASSERT_TRUE(fs::exists(sample(L"signed.exe"))) << signed_exe;

  EXPECT_EQ(calls->embedded_signer(unsigned_exe), std::nullopt);
  // Wine trusts a self-signed root; Windows does not, and names no signer for it.
  const std::optional<std::string> self_signed =
      under_wine() ? std::optional<std::string>("kesp test signer") : std::nullopt;
  EXPECT_EQ(calls->embedded_signer(signed_exe), self_signed);
  // Neither sample is listed in an installed catalog, so the catalog lookup finds nothing even for
  // the signed one.
  for (const std::string& path : {unsigned_exe, signed_exe}) {
    EXPECT_EQ(calls->catalog_signer(path), std::nullopt) << path;
  }
  EXPECT_EQ(calls->embedded_signer(text(sample(L"missing.exe"))), std::nullopt);
  // The length of 10 keeps the NUL and the text after it in the string. Such a path must be
  // refused, because Windows would stop at the NUL and open C:\a instead.
  EXPECT_EQ(calls->embedded_signer(std::string("C:\\a\0b.exe", 10)), std::nullopt);

  const std::unique_ptr<core::backend::SystemInfo> info = open_system_info();
  EXPECT_EQ(info->signer(signed_exe), self_signed);
  // The repeated question may be answered from the cache and must give the same result.
  EXPECT_EQ(info->signer(signed_exe), self_signed);
  EXPECT_EQ(info->signer(unsigned_exe), std::nullopt);
}

TEST(ProgramSignerWin, AlteredSignedFileHasNoSigner) {
  // The process id in the name keeps test runs at the same time out of each other's directory.
  const fs::path dir =
      fs::temp_directory_path() / ("kesp-altered-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  const fs::path copy = dir / "signed.exe";
  fs::copy_file(sample(L"signed.exe"), copy, fs::copy_options::overwrite_existing);
  {
    // The enclosing block closes the stream before the check, so the changed byte has reached the
    // file and no open handle is in the way.
    std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0x600);
    const int c = f.get();
    // Reading moved the position on by one, so it is set back to overwrite the same byte. A stream
    // also needs a seek between reading and writing.
    f.seekp(0x600);
    // Flipping all eight bits guarantees a different value, whatever the byte was.
    f.put(static_cast<char>(c ^ 0xFF));
  }
  const std::unique_ptr<ProgramCalls> calls = open_program_calls();
  EXPECT_EQ(calls->embedded_signer(text(copy)), std::nullopt);
  std::error_code ec;
  // The overload with an error code does not throw, so a failed cleanup does not fail the test.
  fs::remove_all(dir, ec);
}

TEST(ProgramSignerWin, StampFollowsTheFile) {
  const fs::path dir =
      fs::temp_directory_path() / ("kesp-program-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  const fs::path a = dir / "a.exe";
  const fs::path b = dir / "b.exe";
  fs::copy_file(sample(L"unsigned.exe"), a, fs::copy_options::overwrite_existing);
  fs::copy_file(sample(L"unsigned.exe"), b, fs::copy_options::overwrite_existing);
  const std::unique_ptr<ProgramCalls> calls = open_program_calls();

  const std::optional<FileStamp> first = calls->file_stamp(text(a));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(calls->file_stamp(text(a)), first) << "unchanged";
  // Compares the size joined from two 32-bit halves with the one the standard library reports.
  EXPECT_EQ(first->size, fs::file_size(a));
  EXPECT_NE(first->last_write, 0);
  EXPECT_NE(first->change_time, 0);

  const std::optional<FileStamp> other = calls->file_stamp(text(b));
  ASSERT_TRUE(other.has_value());
  // The copies share a directory and have equal contents, so volume and size cannot tell them
  // apart; the file id must.
  EXPECT_EQ(other->volume_serial, first->volume_serial);
  EXPECT_NE(other->file_id, first->file_id) << "another file";

  // Held open for writing by someone else: the metadata can still be read.
  HANDLE held = CreateFileW(a.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The stamp must also be equal, as opening a file for writing without writing to it changes none
  // of its fields.
  EXPECT_EQ(calls->file_stamp(text(a)), first);
  CloseHandle(held);

  EXPECT_EQ(calls->file_stamp(text(dir / "missing.exe")), std::nullopt);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(ProgramServicesWin, RpcSsHostHoldsRpcSs) {
  const DWORD pid = service_pid(L"RpcSs");
  // 0 stands for a service that could not be opened or started, and the checks below would mean
  // nothing for it.
  ASSERT_NE(pid, 0u);
  const std::unique_ptr<core::backend::SystemInfo> info = open_system_info();
  const std::vector<std::string> names = info->services(pid);
  EXPECT_NE(std::find(names.begin(), names.end(), "RpcSs"), names.end());
  // The order is part of the result: services_of_pid sorts by bytes, which is how std::string
  // compares.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The test binary does not run as a service, so its own process must have an empty list.
  EXPECT_EQ(info->services(GetCurrentProcessId()), std::vector<std::string>{});
}

// The system's service manager, whose size probe answers with too few bytes: the listing must
// then go on in pages (Windows) or with a larger buffer (wine hands out all or nothing).
class SmallFirstBuffer final : public ProgramCalls {
 public:
  // The signer and stamp calls are stubs, since services_of_pid needs only the service manager.
  std::optional<FileStamp> file_stamp(std::string_view) override { return std::nullopt; }
  std::optional<std::string> embedded_signer(std::string_view) override { return std::nullopt; }
  std::optional<std::string> catalog_signer(std::string_view) override { return std::nullopt; }
  std::unique_ptr<ServiceManager> open_service_manager() override {
    // Wraps a real manager and lends it the counter by reference, so this object must outlive the
    // managers it hands out.
    return std::make_unique<Manager>(system_->open_service_manager(), calls_);
  }
  int calls() const { return calls_; }

 private:
  class Manager final : public ServiceManager {
   public:
    Manager(std::unique_ptr<ServiceManager> real, int& calls)
        : real_(std::move(real)), calls_(calls) {}
    ServicePage enum_services(std::uint32_t buffer_bytes, std::uint32_t& resume) override {
      // Counts the size probe as well as the calls with a buffer.
      ++calls_;
      ServicePage page = real_->enum_services(buffer_bytes, resume);
      // Only the probe's answer is changed; later answers keep the byte count of the real manager.
      // With 56-byte elements, 200 bytes are rounded up to 4 elements, 224 bytes in total, which
      // must also hold the name strings.
      if (buffer_bytes == 0) page.bytes_needed = 200;
      return page;
    }

   private:
    std::unique_ptr<ServiceManager> real_;
    int& calls_;
  };

  std::unique_ptr<ProgramCalls> system_ = open_program_calls();
  int calls_ = 0;
};

TEST(ProgramServicesWin, TooSmallABufferStillListsEveryService) {
  const DWORD pid = service_pid(L"RpcSs");
  ASSERT_NE(pid, 0u);
  const std::unique_ptr<ProgramCalls> system = open_program_calls();
  SmallFirstBuffer small;
  const std::vector<std::string> names = services_of_pid(small, pid);
  // One probe and one sufficient call would make 2, so a higher count shows that the listing had
  // to continue.
  EXPECT_GT(small.calls(), 2) << "the first sized call was too small";
  // The listing through the small buffer must match the ordinary one, with no service lost or
  // repeated between calls.
  EXPECT_EQ(names, services_of_pid(*system, pid));
  EXPECT_NE(std::find(names.begin(), names.end(), "RpcSs"), names.end());
}

TEST(ProgramBootTimeWin, StaysPutAndLiesInThePast) {
  const core::time::Timestamp first = boot_time();
  const core::time::Timestamp second = boot_time();
  EXPECT_LE(first, core::time::Timestamp::now());
  // Two readings of one instant through the tick count and the clock: they differ by the tick
  // count's granularity at most, not by the time between the calls.
  EXPECT_LT(std::chrono::abs(second.since(first)), std::chrono::seconds(1));
  const std::unique_ptr<core::backend::SystemInfo> info = open_system_info();
  // The object returns its stored value, so exact equality holds here, unlike for the two separate
  // readings above.
  EXPECT_EQ(info->boot_time(), info->boot_time());
  EXPECT_LT(std::chrono::abs(info->boot_time().since(first)), std::chrono::seconds(1));
}

}  // namespace
}  // namespace kesp::windows::program
