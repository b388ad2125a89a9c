// Test support: `kesp reset` in the test's process, on a simulated firewall in memory and a data
// folder of its own, beside a service that answers as each test says.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands/reset.hpp"
#include "cli/output.hpp"
#include "core/audit/day_files.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/json/writer.hpp"
#include "core/store/state_store.hpp"
#include "core/testing/temp_dir.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"

namespace kesp::cli::commands::reset::fixture {

namespace fs = std::filesystem;
namespace json = core::json;
namespace model = core::model;
namespace sim = windows::firewall::sim;

// Sets only the name and the group; all other fields keep the defaults of FwRule.
inline model::FwRule rule(std::string name, std::string group) {
  model::FwRule r;
  r.name = std::move(name);
  r.grouping = std::move(group);
  return r;
}

// Only builds the value. It has no effect until a test hands it to the simulated firewall, whose
// faults are reached through faults() of the fixture.
inline sim::SimFault fault(std::string call, std::string rule_name, std::uint64_t nth,
                           std::string description) {
  sim::SimFault f;
  f.call = std::move(call);
  f.rule = std::move(rule_name);
  f.nth = nth;
  f.description = std::move(description);
  return f;
}

// A file that is missing or cannot be opened reads as an empty string, so a test that expects no
// text cannot tell it from an empty file. The stream is in text mode, so on Windows CRLF arrives
// as LF.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --yes, the question being the dispatcher's.
inline ResetArgs answered(bool test = false) {
  ResetArgs a;
  a.test = test;
  a.yes = true;
  return a;
}

// The answer of the fixture's service to each method that has no scripted reply, so by default a
// test runs as if the service were down.
inline CliError unreachable() {
  return CliError::unavailable("kesp service is not reachable on pipe 'kesp': gone");
}

// A test prepares firewall rules, state and replies, calls run(), and then looks at names(),
// load(), calls_, audit_lines() and the two captured streams. Everything the command reaches
// outside itself goes through env_, whose functions read the members at the time of the call, so
// changes made after SetUp still count.
class ResetCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // One runtime backs both fw_ and the firewalls the command opens. That is how the command sees
    // rules added through fw_, and how names() sees what the command removed.
    runtime_ = std::make_shared<sim::SimRuntime>(std::make_shared<sim::MemorySimStore>());
    auto fw = windows::firewall::WindowsFirewall::open(runtime_);
    // A fatal failure in SetUp makes the framework skip the test body, so fw_ is not used while
    // empty.
    ASSERT_TRUE(fw);
    fw_ = std::move(*fw);
    env_.open_firewall = [this]() -> core::Result<std::unique_ptr<core::backend::FirewallBackend>> {
      // Checked on every opening, so a test makes the firewall fail by setting open_error_ at any
      // point before run().
      if (open_error_) return core::err(*open_error_);
      auto opened = windows::firewall::WindowsFirewall::open(runtime_);
      if (!opened) return core::err(opened.error());
      return std::unique_ptr<core::backend::FirewallBackend>(std::move(*opened));
    };
    env_.call = [this](std::string_view method,
                       const json::Value& params) -> CliResult<json::Value> {
      // Recorded before the reply is looked up, so calls that fail as unreachable are in calls_
      // too.
      calls_.push_back(std::string(method) + " " + json::dump(params));
      auto it = replies_.find(std::string(method));
      if (it == replies_.end()) return std::unexpected(unreachable());
      return it->second;
    };
    env_.set_audit_policy = [](bool) -> core::Status {
      // Fails the test if the command gets here, then reports success so that the run can finish
      // and show the rest.
      ADD_FAILURE() << "the audit policy is not reached";
      return {};
    };
    // Differs from data(), which run() fills in when a test names no folder.
    env_.default_data_dir = dir_.path() / "default";
    // A fixed clock gives the audit file a known name; audit_lines() asks the same clock to find
    // it.
    env_.now = [] { return core::time::Timestamp::from_civil(2026, 12, 18, 8); };
    env_.pid = 4242;
    output::redirect(&out_, &err_);
  }
  void TearDown() override { output::restore_streams(); }

  void add(const model::FwRule& r) { ASSERT_TRUE(fw_->add_rule(r)); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto rules = fw_->list_rules();
    EXPECT_TRUE(rules);
    if (rules) {
      for (const auto& r : *rules) out.push_back(r.name);
    }
    return out;
  }
  sim::SimFaults& faults() { return *runtime_->faults(); }
  fs::path data() const { return dir_.path() / "data"; }
  fs::path state_file() const { return data() / "state.json"; }

  // A data directory as the service leaves it after `profile set high`.
  model::State managed_state() {
    for (const auto& r : core::backend::profile::high_rules("kesp")) add(r);
    model::State s;
    s.settings.profile = model::Profile::High;
    s.settings.learning = true;
    // The policies are read before the loop below blocks outbound traffic, so the snapshot holds
    // the earlier values, the ones a restore has to bring back. Taking it after the loop would
    // record the blocked state instead.
    s.snapshot = model::Snapshot{{}, *fw_->read_policies(), std::nullopt};
    auto policies = fw_->read_policies();
    EXPECT_TRUE(policies);
    for (auto p : policies.value_or(std::vector<model::NetworkPolicy>{})) {
      p.default_outbound_action = model::Action::Block;
      EXPECT_TRUE(fw_->write_policies(p));
    }
    fs::create_directories(data());
    EXPECT_TRUE(core::store::FileStore(data()).save_state(s));
    return s;
  }
  // Reads the file again through a new store, so it shows what is on disk after the run. If
  // loading fails, the test is marked as failed and a default state is returned.
  model::State load() {
    auto s = core::store::FileStore(data()).load_state();
    EXPECT_TRUE(s);
    return s.value_or(model::State{});
  }
  std::string audit_lines() {
    return read_text(data() / "audit" / core::audit::day_file_name(env_.now()));
  }

  CliStatus run(ResetArgs args, bool json_mode = false) {
    if (!args.data_dir) args.data_dir = data().string();
    CliContext ctx;
    ctx.json = json_mode;
    ctx.reason = reason_;
    return run_with(ctx, args, env_);
  }

  // Declared first and so destroyed last: the folder outlives the other members.
  core::testing::TempDir dir_{"kesp-reset-command-test-"};
  std::shared_ptr<sim::SimRuntime> runtime_;
  std::unique_ptr<windows::firewall::WindowsFirewall> fw_;
  ResetEnv env_;
  std::optional<core::api::KespError> open_error_;
  std::map<std::string, CliResult<json::Value>> replies_;
  std::vector<std::string> calls_;
  std::optional<std::string> reason_;
  std::ostringstream out_;
  std::ostringstream err_;
};

}  // namespace kesp::cli::commands::reset::fixture
