#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/commands/reset.hpp"
#include "cli/commands/testing/reset_fixture.hpp"
#include "core/audit/day_files.hpp"
#include "core/store/state_store.hpp"
#include "core/text/format.hpp"

namespace kesp::cli::commands::reset {
namespace {

namespace fs = std::filesystem;
namespace model = core::model;
using fixture::answered;
using fixture::read_text;
using fixture::ResetCommand;
using fixture::rule;

constexpr uid_t kOther = 65534;

// What a folder holds, every entry with its content, to tell that nothing was written.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = fs::relative(it->path(), dir).generic_string();
    out[name] = it->is_regular_file() ? read_text(it->path()) : std::string("(folder)");
  }
  return out;
}

class ResetTrust : public ResetCommand {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "entries of another account need root";
    ResetCommand::SetUp();
  }

  // A state file as someone else would write it: the firewall off and inbound allowed on every
  // network, for a restore to apply, and kesp on.
  std::string hostile_state() {
    model::State s;
    s.settings.profile = model::Profile::Low;
    auto policies = fw_->read_policies();
    EXPECT_TRUE(policies);
    std::vector<model::NetworkPolicy> open = policies.value_or(std::vector<model::NetworkPolicy>{});
    for (auto& p : open) {
      p.firewall_enabled = false;
      p.default_inbound_action = model::Action::Allow;
    }
    s.snapshot = model::Snapshot{{}, open, std::nullopt};
    const fs::path made = dir_.path() / "made";
    fs::create_directories(made);
    EXPECT_TRUE(core::store::FileStore(made).save_state(s));
    std::string text = read_text(made / "state.json");
    fs::remove_all(made);
    return text;
  }
};

// Without the service, the reset reads nothing another account owns or may write and opens
// nothing through a link, as the service's start: such a state file applies no snapshot and is
// not written, and a data folder such is the service's only once the service took it over, so
// nothing in it is written either. kesp's rules go all the same.
TEST_F(ResetTrust, WhatTheStartWouldSetAsideIsNeitherReadNorWritten) {
  struct Case {
    std::string what;
    bool whole_folder;  // the folder itself is passed over
    std::string why;
    std::function<void(const fs::path& data, const fs::path& elsewhere)> plant;
  };
  const auto chown_other = [](const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), kOther, kOther), 0);
  };
  const std::vector<Case> cases = {
      {"a folder another account owns", true, "owned by another account",
       [&](const fs::path& data, const fs::path&) { chown_other(data); }},
      {"a folder others may write", true, "writable by other accounts",
       [](const fs::path& data, const fs::path&) {
         fs::permissions(data, fs::perms::all, fs::perm_options::replace);
       }},
      {"a folder that is a link", true, "a link",
       [](const fs::path& data, const fs::path& elsewhere) {
         fs::rename(data, elsewhere / "real");
         fs::create_directory_symlink(elsewhere / "real", data);
       }},
      {"a state file another account owns", false, "owned by another account",
       [&](const fs::path& data, const fs::path&) { chown_other(data / "state.json"); }},
      {"a state file others may write", false, "writable by other accounts",
       [](const fs::path& data, const fs::path&) {
         fs::permissions(data / "state.json", fs::perms::others_write, fs::perm_options::add);
       }},
      {"a state file that is a link", false, "a link",
       [](const fs::path& data, const fs::path& elsewhere) {
         fs::rename(data / "state.json", elsewhere / "state.json");
         fs::create_symlink(elsewhere / "state.json", data / "state.json");
       }},
      {"a state file with a second hard link", false, "a file with 2 hard links",
       [](const fs::path& data, const fs::path& elsewhere) {
         fs::create_hard_link(data / "state.json", elsewhere / "state.json");
       }},
      {"a temporary state file another account owns", false, "owned by another account",
       [&](const fs::path& data, const fs::path&) {
         std::ofstream(data / "state.json.tmp") << "{}";
         chown_other(data / "state.json.tmp");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "elsewhere");
    fs::remove_all(data());
    const fs::path elsewhere = dir_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(data());
    const std::string planted = hostile_state();
    std::ofstream(data() / "state.json") << planted;
    c.plant(data(), elsewhere);
    const auto policies = fw_->read_policies();
    ASSERT_TRUE(policies);
    const auto before = contents(data());
    add(rule("kesp: web", "kesp"));
    out_.str("");

    auto r = run(answered());
    ASSERT_FALSE(r);
    EXPECT_EQ(*fw_->read_policies(), *policies);  // no snapshot applied
    EXPECT_EQ(names(), std::vector<std::string>{});
    const std::string state = core::store::path_text(state_file());
    const std::string request = core::store::path_text(data() / core::store::kResetRequestFile);
    if (c.whole_folder) {
      EXPECT_EQ(r.error().message(),
                core::text::format("{} passed over ({}): nothing in it was read or written, and "
                                   "nothing was disabled",
                                   core::store::path_text(data()), c.why));
      EXPECT_EQ(contents(data()), before);
      EXPECT_EQ(out_.str().find("kesp stays disabled"), std::string::npos) << out_.str();
    } else {
      // The service's next start sets it aside; the request keeps kesp off from then on.
      EXPECT_EQ(r.error().message(),
                core::text::format("{} was not read: no snapshot in it was applied, and it was "
                                   "not disabled; kesp-service sets it aside and stays disabled "
                                   "from its next start ({})",
                                   state, request));
      EXPECT_NE(out_.str().find(" passed over: " + c.why +
                                "; the reset neither reads nor "
                                "writes it\n"),
                std::string::npos)
          << out_.str();
      EXPECT_EQ(read_text(state_file()), planted);
      EXPECT_TRUE(fs::exists(data() / core::store::kResetRequestFile));
      EXPECT_NE(out_.str().find("kesp stays disabled until 'kesp enable'."), std::string::npos)
          << out_.str();
    }
  }
}

// A data folder whose way another account may change can be swapped for theirs at any moment:
// the reset passes it over whole, as the service's start refuses it.
TEST_F(ResetTrust, AFolderWhoseParentOthersMayChangeIsPassedOver) {
  fs::create_directories(data());
  std::ofstream(data() / "state.json") << hostile_state();
  fs::permissions(data().parent_path(), fs::perms::all, fs::perm_options::replace);
  const auto policies = fw_->read_policies();
  ASSERT_TRUE(policies);
  const auto before = contents(data());
  add(rule("kesp: web", "kesp"));

  auto r = run(answered());
  fs::permissions(data().parent_path(), fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(" passed over (unsafe data folder "), std::string::npos)
      << r.error().message();
  EXPECT_NE(r.error().message().find("writable by other users and not sticky"), std::string::npos)
      << r.error().message();
  EXPECT_EQ(*fw_->read_policies(), *policies);
  EXPECT_EQ(contents(data()), before);
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// A folder others may write that holds no state file is what it was before: a folder without
// one, where nothing was disabled (as a folder the administrator made under one open to all).
TEST_F(ResetTrust, AFolderOthersMayWriteWithoutAStateFileHasNone) {
  fs::create_directories(data());
  fs::permissions(data(), fs::perms::all, fs::perm_options::replace);
  add(rule("kesp: web", "kesp"));
  auto r = run(answered());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code_text(), "E_NOT_FOUND");
  EXPECT_TRUE(fs::is_empty(data()));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// The audit entry goes only into a folder and day file the service would keep.
TEST_F(ResetTrust, AnAuditFolderOrDayFileOfAnotherAccountGetsNoEntry) {
  const std::string day = core::audit::day_file_name(env_.now());
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"an audit folder another account owns",
       [](const fs::path& audit) { ASSERT_EQ(::chown(audit.c_str(), kOther, kOther), 0); }},
      {"an audit folder others may write",
       [](const fs::path& audit) {
         fs::permissions(audit, fs::perms::all, fs::perm_options::replace);
       }},
      {"a day file others may write",
       [&](const fs::path& audit) {
         std::ofstream(audit / day) << "";
         fs::permissions(audit / day, fs::perms::others_write, fs::perm_options::add);
       }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    fs::remove_all(data());
    managed_state();
    fs::create_directories(data() / "audit");
    plant(data() / "audit");
    out_.str("");
    ASSERT_TRUE(run(answered()));
    EXPECT_NE(out_.str().find("- audit entry not written\n"), std::string::npos) << out_.str();
    EXPECT_FALSE(load().settings.enabled);  // the rest of the reset is done
    EXPECT_EQ(fs::exists(data() / "audit" / day) ? read_text(data() / "audit" / day) : "", "");
  }
}

}  // namespace
}  // namespace kesp::cli::commands::reset
