/*
 * Runs the simulated firewall through WindowsFirewall on top of a file store and checks what
 * separate programs see of one another. Each test gets a new temporary directory and opens one or
 * more firewalls on the same path, so the file is the only thing they share. The cases cover
 * interleaved use, forked processes that add rules at once, a file that cannot be parsed, and the
 * choice of path from the environment.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/json/value.hpp"
#include "core/text/format.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace kesp::windows::firewall {
namespace {

namespace model = core::model;

class SimFileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kesp-simfw-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // SetUp does not create "sub", so the store has to make the directory on its first write, and
    // a test can tell by its absence that nothing was written.
    path_ = dir_ / "sub" / "firewall.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Each call stands for another program: its own store object, cache and lock.
  std::unique_ptr<WindowsFirewall> open_program() {
    auto runtime = std::make_shared<sim::SimRuntime>(sim::open_file_store(path_));
    auto fw = WindowsFirewall::open(runtime, [](std::string_view) {});
    EXPECT_TRUE(fw);
    return fw ? std::move(*fw) : nullptr;
  }

  static model::FwRule rule(std::string name) {
    model::FwRule r;
    r.name = std::move(name);
    r.grouping = "Custom";
    return r;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
};

TEST_F(SimFileStoreTest, ProgramsShareOneFirewall) {
  auto service = open_program();
  auto other = open_program();
  // A missing file is an empty firewall with the three networks.
  EXPECT_TRUE(service->list_rules()->empty());
  EXPECT_EQ(*service->read_policies(), model::initial_network_policies());

  // Looking makes nothing: a `kesp reset` that finds no firewall leaves no file of one.
  EXPECT_FALSE(std::filesystem::exists(path_.parent_path()));
  ASSERT_TRUE(other->add_rule(rule("Block Telemetry")));
  // The rule came in through the other object, so this fails if a store keeps answering from what
  // it read before.
  ASSERT_EQ(service->list_rules()->size(), 1U);
  model::FwRule own = rule("kesp: x [00000000]");
  own.grouping = "kesp";
  ASSERT_TRUE(service->add_rule(own));
  auto seen = other->list_rules();
  ASSERT_EQ(seen->size(), 2U);
  EXPECT_EQ((*seen)[1].name, "kesp: x [00000000]");

  auto changed = other->set_enabled_matching((*seen)[0], false);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1U);
  EXPECT_FALSE(service->list_rules()->at(0).enabled);

  model::NetworkPolicy off{model::NetworkKind::Public, false, model::Action::Allow,
                           model::Action::Allow};
  ASSERT_TRUE(other->write_policies(off));
  // Index 2 is Public, because read_policies returns Domain, Private and Public in that order.
  EXPECT_EQ(service->read_policies()->at(2), off);

  ASSERT_TRUE(service->remove_rule("KESP: X [00000000]"));  // names compare without case
  auto left = other->list_rules();
  ASSERT_EQ(left->size(), 1U);
  EXPECT_EQ((*left)[0].name, "Block Telemetry");
}

TEST_F(SimFileStoreTest, ConcurrentProcessesLoseNoChange) {
  constexpr int kChildren = 4;
  constexpr int kRulesEach = 25;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child opens the store after the fork, so no store object is shared with the parent or
      // its siblings.
      auto runtime = std::make_shared<sim::SimRuntime>(sim::open_file_store(path_));
      auto fw = WindowsFirewall::open(runtime, [](std::string_view) {});
      int failures = fw ? 0 : 1;
      for (int i = 0; fw && i < kRulesEach; ++i) {
        if (!(*fw)->add_rule(rule(core::text::format("c{}-{}", c, i)))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The names c0-0 to c3-24 are all different, so 4 * 25 = 100 rules must remain; a smaller number
  // means one process overwrote another's change.
  EXPECT_EQ(open_program()->list_rules()->size(), static_cast<std::size_t>(kChildren * kRulesEach));
}

TEST_F(SimFileStoreTest, DamagedFileIsABackendError) {
  std::filesystem::create_directories(path_.parent_path());
  std::ofstream(path_) << "{not json";
  // Opening succeeds even with the damaged file; the error shows up at the first read.
  auto fw = open_program();
  auto listed = fw->list_rules();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().code, core::api::ErrorCode::Backend);
  EXPECT_TRUE(listed.error().message.starts_with("INetFwRules::_NewEnum: simulated firewall "))
      << listed.error().message;
  EXPECT_EQ(listed.error().details->at("hresult"), "0x80004005");
}

TEST(SimStorePathTest, EnvironmentNamesTheFile) {
  ::setenv("KESP_SIM_FIREWALL", "/tmp/elsewhere/fw.json", 1);
  EXPECT_EQ(sim::default_store_path(), std::filesystem::path("/tmp/elsewhere/fw.json"));
  ::setenv("KESP_SIM_FIREWALL", "", 1);
  EXPECT_EQ(sim::default_store_path().filename(), "kesp-sim-firewall.json");
  ::unsetenv("KESP_SIM_FIREWALL");
}

}  // namespace
}  // namespace kesp::windows::firewall
