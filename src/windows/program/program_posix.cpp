/*
 * Answers the questions about programs on systems without Windows signatures or services:
 * everything comes back empty except the boot time, which is worked out from the kernel's clock.
 */
#include <time.h>

#include <chrono>
#include <memory>

#include "windows/program/program.hpp"

namespace kesp::windows::program {

namespace {

class NoProgramCalls final : public ProgramCalls {
 public:
  std::optional<FileStamp> file_stamp(std::string_view) override { return std::nullopt; }
  std::optional<std::string> embedded_signer(std::string_view) override { return std::nullopt; }
  std::optional<std::string> catalog_signer(std::string_view) override { return std::nullopt; }
  // Null stands for no service manager, so callers must test the pointer before using it.
  std::unique_ptr<ServiceManager> open_service_manager() override { return nullptr; }
};

// No signatures and no service manager here; only the boot time is real.
class PosixSystemInfo final : public core::backend::SystemInfo {
 public:
  // Qualified because the member function of the same name hides the free one. The value is then
  // fixed for this object's life.
  PosixSystemInfo() : boot_time_(program::boot_time()) {}

  std::optional<std::string> signer(std::string_view) override { return std::nullopt; }
  std::vector<std::string> services(std::uint32_t) override { return {}; }
  core::time::Timestamp boot_time() override { return boot_time_; }

 private:
  core::time::Timestamp boot_time_;
};

}  // namespace

core::time::Timestamp boot_time() {
  timespec since_boot{};
  // CLOCK_BOOTTIME keeps counting while the machine sleeps, as the Windows tick count does.
  if (clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) return core::time::Timestamp::now();
  const auto elapsed =
      std::chrono::seconds(since_boot.tv_sec) + std::chrono::nanoseconds(since_boot.tv_nsec);
  // At 12:00:00 with 90 seconds elapsed this gives 11:58:30.
  return core::time::Timestamp::now().minus(elapsed);
}

std::unique_ptr<core::backend::SystemInfo> open_system_info() {
  return std::make_unique<PosixSystemInfo>();
}

std::unique_ptr<ProgramCalls> open_program_calls() { return std::make_unique<NoProgramCalls>(); }

}  // namespace kesp::windows::program
