// The query's Win32 glue against the system's service manager (wine's here). The service name is
// swapped for one that cannot exist, so a kesp service installed by another test does not count.

#include <gtest/gtest.h>
#include <windows.h>

#include "core/uuid/uuid.hpp"
#include "ui/service/service.hpp"

namespace kesp::ui::service {
namespace {

namespace ws = windows::service;

// Forwards to the manager it owns, but open_service ignores the name it is given and asks for
// name_, so the system's real manager answers about the absent service. create_service is not
// renamed and passes its spec through.
class RenamedManager final : public ws::ManagerHandle {
 public:
  RenamedManager(std::unique_ptr<ws::ManagerHandle> inner, std::string name)
      : inner_(std::move(inner)), name_(std::move(name)) {}
  ws::OsResult<std::unique_ptr<ws::ServiceHandle>> open_service(std::string_view,
                                                                std::uint32_t access) override {
    return inner_->open_service(name_, access);
  }
  ws::OsResult<std::unique_ptr<ws::ServiceHandle>> create_service(
      const ws::CreateSpec& spec) override {
    return inner_->create_service(spec);
  }

 private:
  std::unique_ptr<ws::ManagerHandle> inner_;
  std::string name_;
};

class RenamedSystem final : public ws::ServiceSystem {
 public:
  explicit RenamedSystem(std::string name) : name_(std::move(name)) {}
  ws::OsResult<std::unique_ptr<ws::ManagerHandle>> open_manager(std::uint32_t access) override {
    auto m = ws::system_manager().open_manager(access);
    // The system's own error is handed on, so a manager that cannot be opened stays distinct from
    // a service that is not there.
    if (!m) return std::unexpected(m.error());
    // name_ is copied rather than moved, so a second open_manager call gets the same name.
    return std::make_unique<RenamedManager>(std::move(*m), name_);
  }
  // The rest are stubs: registering succeeds without doing anything, sleep returns at once, and
  // now() stays at the clock's epoch, so time never advances for the caller.
  ws::OsResult<void> register_event_source() override { return {}; }
  void remove_event_source() override {}
  std::chrono::steady_clock::time_point now() override { return {}; }
  void sleep(std::chrono::milliseconds) override {}

 private:
  std::string name_;
};

TEST(ServiceQueryWin, AServiceThatDoesNotExistIsNotInstalled) {
  // A fresh UUID in each run keeps the name from matching a service that is really installed.
  RenamedSystem sys("kesp-ui-absent-" + core::uuid::Uuid::new_v4().to_string());
  const QueryAnswer a = query(sys);
  EXPECT_TRUE(std::holds_alternative<NotInstalled>(a))
      << (std::holds_alternative<QueryFailed>(a) ? std::get<QueryFailed>(a).message : "");
}

}  // namespace
}  // namespace kesp::ui::service
