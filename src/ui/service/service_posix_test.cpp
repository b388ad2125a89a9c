// The query against the stand-in service manager's record.

#include <gtest/gtest.h>

#include "core/testing/temp_dir.hpp"
#include "ui/service/service.hpp"
#include "windows/service/sim_manager.hpp"

namespace kesp::ui::service {
namespace {

namespace ws = windows::service;

TEST(ServiceQueryStandIn, NotInstalledThenStopped) {
  core::testing::TempDir dir("kesp-ui-service-");
  auto sys = ws::sim::open_manager_at(dir.path() / "services.json");
  // The record in the fresh directory has no service yet, so the same query that later finds one
  // must first answer NotInstalled.
  EXPECT_TRUE(std::holds_alternative<NotInstalled>(query(*sys)));

  auto manager = sys->open_manager(ws::kManagerConnect | ws::kManagerCreateService);
  ASSERT_TRUE(manager);
  const std::string line = ws::service_command_line("/opt/kesp/kesp-service");
  auto created =
      (*manager)->create_service({"kesp", "kesp Firewall Control", line, ws::kDemandStart});
  ASSERT_TRUE(created) << created.error().message;
  // The service handle goes first, then the manager's, so that the query below works through
  // handles of its own and reads what create_service left in the record.
  created->reset();
  manager->reset();

  const QueryAnswer a = query(*sys);
  ASSERT_TRUE(std::holds_alternative<ServiceStatus>(a));
  const auto& st = std::get<ServiceStatus>(a);
  EXPECT_EQ(st.state, ws::ServiceState::Stopped);
  EXPECT_EQ(st.start_type, ws::StartType::Manual);
  // The path comes back quoted and followed by `run`, as service_command_line built it.
  EXPECT_EQ(st.binary, "\"/opt/kesp/kesp-service\" run");
  EXPECT_EQ(st.pid, std::nullopt);
}

}  // namespace
}  // namespace kesp::ui::service
