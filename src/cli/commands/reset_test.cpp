/*
 * Checks the whole course of a reset against a simulated firewall, a temporary data folder and
 * canned service replies: what is asked of the service, what becomes of the state file, which
 * rules go, and what is printed, audited and returned. A typical test seeds state and rules, fills
 * `replies_`, calls `run` and compares `calls_`, `out_`, `names()` and `load()`. A `DataDirLock`
 * held by the test plays the running service, so replies and lock together choose the path:
 * disabled over IPC, silent, lost in mid-call, or not there. Fixture members live through a whole
 * test, so loops clear those they compare.
 */
#include "cli/commands/reset.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/testing/reset_fixture.hpp"
#include "cli/output.hpp"
#include "core/audit/day_files.hpp"
#include "core/backend/profile_restore.hpp"
#include "core/json/codec.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/store/firewall_intent.hpp"
#include "core/store/state_store.hpp"
#include "core/testing/temp_dir.hpp"
#include "core/text/format.hpp"
#include "ipc/client/client.hpp"
#include "windows/firewall/sim_firewall.hpp"
#include "windows/firewall/windows_firewall.hpp"
#include "windows/misc/data_dir_lock.hpp"

namespace kesp::cli::commands::reset {
namespace {

namespace fs = std::filesystem;
namespace json = core::json;
namespace model = core::model;
namespace sim = windows::firewall::sim;
using fixture::answered;
using fixture::fault;
using fixture::read_text;
using fixture::ResetCommand;
using fixture::rule;
using fixture::unreachable;

// With no replies set, both calls are still tried, in this order; their failure and a free lock
// send the reset down the local path. The restore takes the two profile rules first, so the
// removal counts only "kesp: web", and "foreign" and "Kesp: web" are left: hence 2/2.
TEST_F(ResetCommand, AStoppedServiceIsResetLocally) {
  model::State before = managed_state();
  add(rule("foreign", "Core Networking"));
  // The group is matched without regard to case, the name prefix with regard to it. This rule is
  // therefore kesp's although its group reads "KESP", while "Kesp: web" in group "kesp" is foreign
  // and has to survive.
  add(rule("kesp: web", "KESP"));
  add(rule("Kesp: web", "kesp"));
  reason_ = "leaving";
  ASSERT_TRUE(run(answered()));
  EXPECT_EQ(calls_, (std::vector<std::string>{
                        R"(profile.release {"reason":"leaving"})",
                        R"(service.set_enabled {"enabled":false,"reason":"leaving"})"}));
  EXPECT_EQ(out_.str(),
            "- service not running\n"
            "- " +
                state_file().string() +
                " set to enabled=false\n"
                "- original firewall state restored (3 policies, 2 profile rules removed)\n"
                "removed 1 rule(s) of group 'kesp'; foreign rules before/after: 2/2\n"
                "kesp stays disabled until 'kesp enable'.\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"foreign", "Kesp: web"}));
  EXPECT_EQ(*fw_->read_policies(), before.snapshot->policies);
  // Whole states are compared, so a setting lost while the file is rewritten shows up too. The
  // snapshot may go only because everything in it was restored; a partial restore keeps it.
  model::State want = before;
  want.settings.enabled = false;
  want.settings.profile.reset();
  want.snapshot.reset();
  EXPECT_EQ(load(), want);  // the other members stay
  // `removed` is 1 here, not 3: the two profile rules fell to the restore and are not part of the
  // group's removal. The line can be compared whole because time and pid are fixed in the fixture.
  EXPECT_EQ(audit_lines(),
            R"({"time":"2026-12-18T08:00:00Z","client":{"kind":"cli","name":"kesp","pid":4242},)"
            R"("action":"reset","object":{"type":"system","id":"kesp"},"reason":"leaving",)"
            R"("details":{"removed":1,"failed":[]}})"
            "\n");
}

// Once the service has disabled itself, the state file is its own business, and the reset only
// removes rules. The two profile rules of `managed_state` are still there and go with "kesp: web",
// which makes three.
TEST_F(ResetCommand, ARunningServiceDisablesItselfAndKeepsItsState) {
  const model::State before = managed_state();
  add(rule("kesp: web", "kesp"));
  // This service's release gives nothing back; its profile rules go as rules of the group.
  replies_.emplace("profile.release", json::Value::object());
  replies_.emplace("service.set_enabled", json::Value::object());
  // Held until the test ends, as a service holds its data folder for as long as it runs.
  auto held = windows::misc::DataDirLock::acquire(data());
  ASSERT_TRUE(held);
  ASSERT_TRUE(run(answered()));
  EXPECT_EQ(out_.str(),
            "- profile released via IPC; original firewall state restored\n"
            "- service disabled via IPC\n"
            "removed 3 rule(s) of group 'kesp'; foreign rules before/after: 0/0\n"
            "kesp stays disabled until 'kesp enable'.\n");
  EXPECT_EQ(load(), before);  // the service's own file
}

// A service that is alive and stays enabled would take the removed rules as deletions, so the
// reset has to end before its first change. Nothing is printed, the three rules stand, the state
// is as it was, and not even the audit folder is made.
TEST_F(ResetCommand, ARunningServiceThatCannotBeDisabledStopsTheReset) {
  const model::State before = managed_state();
  add(rule("kesp: web", "kesp"));
  auto held = windows::misc::DataDirLock::acquire(data());
  ASSERT_TRUE(held);
  // Nothing on this pipe: the service listens on another one, which --pipe names. Both texts
  // fit a service in a console as well as the installed one.
  const std::string stop_it =
      "stop it ('kesp service stop', or Ctrl+C where it runs in a console) and reset again";
  // Each pair is the reply to the disable and the error it leads to. An unreachable pipe under a
  // held lock points to `--pipe`; any other refusal is quoted in brackets, here "busy".
  const std::vector<std::pair<CliResult<json::Value>, std::string>> cases = {
      {std::unexpected(unreachable()),
       "kesp-service is running on " + data().string() +
           " but not on pipe 'kesp': name its pipe with --pipe ('kesp --pipe NAME reset'), or " +
           stop_it},
      {std::unexpected(
           CliError::service(core::api::KespError(core::api::ErrorCode::Internal, "busy"))),
       "kesp-service is running on " + data().string() + " and could not be disabled (busy); " +
           stop_it},
  };
  for (const auto& [disable, text] : cases) {
    // `emplace` leaves an existing key as it is, so the reply of the last pass has to go first.
    replies_.erase("service.set_enabled");
    if (!disable) replies_.emplace("service.set_enabled", disable);
    auto r = run(answered());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
    EXPECT_EQ(r.error().message(), text);
  }
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(names().size(), 3U);
  EXPECT_EQ(load(), before);
  EXPECT_FALSE(fs::exists(data() / "audit"));
}

// Silence under a held lock lies between running and stopped: the service cannot be told and its
// state file must not be written, yet the rules still go and the policies come back. What is left
// to do is handed over in the request file, and the run ends in a Local error although most of its
// work is done.
TEST_F(ResetCommand, AServiceThatDoesNotAnswerIsLeftAloneAndItsRulesStillGo) {
  const model::State before = managed_state();
  auto held = windows::misc::DataDirLock::acquire(data());
  ASSERT_TRUE(held);
  const CliError silent =
      CliError::service(ipc::transport_error(ipc::did_not_answer_text(kServiceCallLimit)));
  const std::string shown_dir = core::store::path_text(data());
  const std::string shown_state = core::store::path_text(state_file());
  const fs::path request = data() / core::store::kResetRequestFile;
  // Silent at the release: the disable is not asked for. Silent at the disable only: the release
  // note stays.
  struct Case {
    bool release_answers;
    std::vector<std::string> calls;
    // Printed ahead of the time-out note; empty where the release itself got no answer.
    std::string first_note;
  };
  // `managed_state` ran once, before the loop. The first pass therefore finds two profile rules to
  // remove and the second finds none, which is why the restore note below says 2 and then 0.
  for (const Case& c :
       {Case{false, {"profile.release"}, ""},
        Case{true, {"profile.release", "service.set_enabled"}, "- profile not managed\n"}}) {
    SCOPED_TRACE(c.release_answers);
    replies_.clear();
    calls_.clear();
    out_.str("");
    add(rule("kesp: web", "kesp"));
    // NotManaged is an answer, so the reset goes on to the disable. After silence it does not ask
    // again, as a second call could wait out the whole limit once more.
    replies_.emplace("profile.release",
                     c.release_answers
                         ? CliResult<json::Value>(std::unexpected(CliError::service(
                               core::api::KespError(core::api::ErrorCode::NotManaged, "no"))))
                         : CliResult<json::Value>(std::unexpected(silent)));
    replies_.emplace("service.set_enabled", std::unexpected(silent));
    auto r = run(answered());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
    // One text serves twice, as the returned error and as a note in the output, so it is built
    // once and compared in both places.
    const std::string left = core::text::format(
        "{} left unchanged: kesp-service holds {} and does not answer; it disables itself, "
        "keeping its rules, when it answers again ({})",
        shown_state, shown_dir, core::store::path_text(request));
    EXPECT_EQ(r.error().message(), left);
    std::vector<std::string> methods;
    methods.reserve(calls_.size());
    // An entry of `calls_` is the method, a space and the JSON parameters: `profile.release
    // {"reason":...}` is cut to `profile.release`. Without a space `find` gives `npos` and the
    // entry is kept whole.
    for (const auto& call : calls_) methods.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(methods, c.calls);
    // The network comes back all the same: the policies from a read of the state file.
    EXPECT_EQ(out_.str(), c.first_note +
                              "- the service did not answer within 10 s; the reset goes on "
                              "without it\n- " +
                              left + "\n- original firewall state restored (3 policies, " +
                              (c.release_answers ? "0" : "2") +
                              " profile rules removed)\n"
                              "removed 1 rule(s) of group 'kesp'; foreign rules before/after: "
                              "0/0\nkesp stays disabled until 'kesp enable'.\n");
    EXPECT_EQ(*fw_->read_policies(), before.snapshot->policies);
    EXPECT_EQ(names(), std::vector<std::string>{});
    EXPECT_EQ(load(), before);  // the service's own file
    auto asked = json::parse(read_text(request));
    ASSERT_TRUE(asked) << read_text(request);
    EXPECT_EQ(json::dump(*asked), R"({"requested_at":"2026-12-18T08:00:00Z","pid":4242})");
    // The next pass must find only a request it wrote itself, and after the loop a folder is made
    // under this very name.
    fs::remove(request);
  }

  // A request that cannot be written: the service would take the removal as deletions, so the
  // reset says so and does not claim that kesp stays disabled.
  fs::create_directories(request / "in the way");
  replies_.clear();
  out_.str("");
  add(rule("kesp: web", "kesp"));
  // No reply is set for the disable: a release without an answer already ends the asking.
  replies_.emplace("profile.release", std::unexpected(silent));
  auto r = run(answered());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("does not answer, and the reset request cannot be written: "
                                     "it is passed over; "),
            std::string::npos)
      << r.error().message();
  EXPECT_NE(out_.str().find("- " + core::store::path_text(request) +
                            " passed over: a folder where a file belongs; the reset neither reads "
                            "nor writes it\n"),
            std::string::npos)
      << out_.str();
  EXPECT_EQ(out_.str().find("kesp stays disabled"), std::string::npos) << out_.str();
}

// A service killed during the reset closes the connection of the call it was answering: the
// reset does what it would do without a service, once the service's lock has gone with it, and
// ends as that does. The intent record of the service's writes is emptied, so that its next
// start puts none of them back.
TEST_F(ResetCommand, AServiceKilledDuringTheResetIsResetLocally) {
  // A closed connection is not silence. The reset waits for the lock to come free and then writes
  // the state file itself, where a service that is merely silent would have it left unchanged.
  const CliError lost = CliError::service(ipc::transport_error("connection closed by the service"));
  for (const bool at_release : {true, false}) {
    SCOPED_TRACE(at_release ? "killed during the release" : "killed during the disable");
    managed_state();
    // The record names the very rule this pass adds and the reset removes, so one left standing
    // could bring that rule back.
    std::ofstream(data() / core::store::kFirewallIntentFile) << R"(["rule","kesp: web"])"
                                                             << "\n";
    replies_.clear();
    calls_.clear();
    out_.str("");
    add(rule("kesp: web", "kesp"));
    if (at_release) {
      replies_.emplace("profile.release", std::unexpected(lost));
    } else {
      replies_.emplace("profile.release", json::Value::object());
      replies_.emplace("service.set_enabled", std::unexpected(lost));
    }
    // The dying service holds its lock a moment longer.
    auto taken = windows::misc::DataDirLock::acquire(data());
    ASSERT_TRUE(taken);
    // The `optional` lets the thread give up the lock while the variable itself stays in scope.
    // From the thread's start to the join only the thread touches it.
    std::optional<windows::misc::DataDirLock> held(std::move(*taken));
    std::thread ends([&held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      held.reset();
    });
    auto r = run(answered());
    // Joined ahead of the checks, and with no ASSERT since the thread began: an early return would
    // destroy a thread that is still joinable, which ends the process.
    ends.join();
    EXPECT_TRUE(r) << r.error().message();
    // Neither "service not running" nor "kesp-service is running on" fits a service that was there
    // and then went.
    EXPECT_EQ(out_.str().find("running"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("- the service closed the connection (connection closed by the "
                              "service); the reset goes on without it\n- " +
                              state_file().string() + " set to enabled=false\n"),
              std::string::npos)
        << out_.str();
    EXPECT_FALSE(load().settings.enabled);
    EXPECT_EQ(names(), std::vector<std::string>{});
    EXPECT_EQ(read_text(data() / core::store::kFirewallIntentFile), "");
  }
}

// The firewall of a reset, which calls `at_removal` when the group's rules are removed.
class WatchedFirewall final : public core::backend::FirewallBackend {
 public:
  WatchedFirewall(std::unique_ptr<core::backend::FirewallBackend> inner,
                  std::function<void()> at_removal)
      : inner_(std::move(inner)), at_removal_(std::move(at_removal)) {}
  std::string_view name() const override { return inner_->name(); }
  core::Result<std::vector<model::FwRule>> list_rules() override { return inner_->list_rules(); }
  core::Status add_rule(const model::FwRule& rule) override { return inner_->add_rule(rule); }
  core::Status remove_rule(std::string_view name) override { return inner_->remove_rule(name); }
  // The callback comes before the forwarding, so it sees the data folder as it is while the
  // group's rules still stand. Removing a single rule by name, above, does not call it.
  std::vector<core::Status> remove_rules(std::span<const std::string> names) override {
    at_removal_();
    return inner_->remove_rules(names);
  }
  core::Result<std::size_t> set_enabled_matching(const model::FwRule& rule, bool enabled) override {
    return inner_->set_enabled_matching(rule, enabled);
  }
  core::Result<std::vector<model::NetworkPolicy>> read_policies() override {
    return inner_->read_policies();
  }
  core::Status write_policies(const model::NetworkPolicy& policy) override {
    return inner_->write_policies(policy);
  }

 private:
  std::unique_ptr<core::backend::FirewallBackend> inner_;
  std::function<void()> at_removal_;
};

// The reset's request stands from before its first change until all is done, so that a reset
// cut off anywhere on the way is finished by the next start of the service or the next reset. A
// rule that could not be removed keeps it standing for that start.
TEST_F(ResetCommand, ItsRequestStandsUntilTheResetIsDone) {
  const fs::path request = data() / core::store::kResetRequestFile;
  // Empty means that the callback never ran. Comparing with true or false below fails on that too,
  // so a reset that skipped the removal could not pass unnoticed.
  std::optional<bool> asked;
  std::optional<bool> enabled;
  // `inner` is a copy of the opener taken before the assignment; calling `env_.open_firewall` from
  // within would call this lambda again without end. The watcher writes its findings straight into
  // the two locals above.
  env_.open_firewall =
      [this, inner = env_.open_firewall, &asked,
       &enabled]() -> core::Result<std::unique_ptr<core::backend::FirewallBackend>> {
    auto fw = inner();
    if (!fw) return fw;
    return std::make_unique<WatchedFirewall>(std::move(*fw), [&, this] {
      asked = fs::exists(data() / core::store::kResetRequestFile);
      enabled = load().settings.enabled;
    });
  };
  // The refused pass has to come last, since its fault is added to the simulated firewall and not
  // taken back in the loop.
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a rule refused" : "all removed");
    managed_state();
    add(rule("kesp: a", "kesp"));
    if (refused) faults().add(fault("INetFwRules::Remove", "kesp: a", 0, "refused"));
    asked.reset();
    enabled.reset();
    auto r = run(answered());
    EXPECT_EQ(r.has_value(), !refused);
    // What the callback saw fixes the order: the request is written and state.json disabled before
    // the first rule of the group goes. A reset that ends at the removal thus leaves both behind
    // for whoever finishes it.
    EXPECT_EQ(asked, true);
    EXPECT_EQ(enabled, false);
    // The request goes only with a complete reset; here the one refused rule is enough to keep it.
    EXPECT_EQ(fs::exists(request), refused);
  }
}

// A reset cut off before it wrote state.json, or after it removed some of the rules, left its
// request: the next reset says so and finishes it, and then removes the request.
TEST_F(ResetCommand, AResetCutOffIsFinishedByTheNext) {
  const fs::path request = data() / core::store::kResetRequestFile;
  // The flag says how far the earlier reset got: still enabled, or already disabled. Both passes
  // expect the same output, so "set to enabled=false" is printed even where the file said so
  // before.
  for (const bool state_written : {false, true}) {
    SCOPED_TRACE(state_written ? "cut off after state.json" : "cut off before state.json");
    fs::create_directories(data());
    model::State s;
    s.settings.enabled = !state_written;
    ASSERT_TRUE(core::store::FileStore(data()).save_state(s));
    std::ofstream(request) << R"({"requested_at":"2026-12-18T07:59:00Z","pid":4141})"
                           << "\n";
    add(rule("kesp: left", "kesp"));
    out_.str("");
    ASSERT_TRUE(run(answered()));
    EXPECT_EQ(out_.str(),
              "- service not running\n- an earlier kesp reset was cut off before it finished (" +
                  request.string() + "); this one finishes it\n- " + state_file().string() +
                  " set to enabled=false\n"
                  "removed 1 rule(s) of group 'kesp'; foreign rules before/after: 0/0\n"
                  "kesp stays disabled until 'kesp enable'.\n");
    EXPECT_FALSE(load().settings.enabled);
    EXPECT_EQ(names(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(request));
  }
}

// A lock held by another is a sign of a service; a lock that cannot even be opened says nothing
// about one. The reset can then neither write the state nor count on a service, so it stops with
// the rules untouched and nothing printed.
TEST_F(ResetCommand, ALockThatCannotBeTakenStopsTheReset) {
  // A folder where the lock file belongs cannot be opened as the lock.
  fs::create_directories(data() / "kesp-service.lock");
  add(rule("kesp: a", "kesp"));
  auto r = run(answered());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
  // `rfind` from position 0 can match only at the start, which makes this a prefix test. The rest,
  // the path and the system's reason, is left open.
  EXPECT_EQ(r.error().message().rfind("I/O error: cannot open '", 0), 0U) << r.error().message();
  EXPECT_EQ(names(), std::vector<std::string>{"kesp: a"});
  EXPECT_EQ(out_.str(), "");
}

// `answered(true)` picks the group kesp-test, for which the service is not asked and the state
// file not changed. "test rule" is in that group but lacks the "kesp: " prefix, so it is the one
// foreign rule; "kesp: a" and the two profile rules stay without being counted as foreign.
TEST_F(ResetCommand, TheTestGroupOnly) {
  const model::State before = managed_state();
  add(rule("kesp: a", "kesp"));
  add(rule("kesp: t", "KESP-test"));
  add(rule("test rule", "kesp-test"));
  ASSERT_TRUE(run(answered(true)));
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(out_.str(),
            "removed 1 rule(s) of group 'kesp-test'; foreign rules before/after: 1/1\n");
  EXPECT_EQ(load(), before);
  EXPECT_EQ(names().size(), 4U);  // the two profile rules, "kesp: a", "test rule"
  EXPECT_NE(audit_lines().find(R"("object":{"type":"system","id":"kesp-test"})"), std::string::npos)
      << audit_lines();
}

// A refused rule does not stop the others: "kesp: a" goes in the first pass and "kesp: b" is
// reported. The second pass finds only "kesp: b", still refused, hence its empty "removed" list.
TEST_F(ResetCommand, ARuleThatCannotBeRemoved) {
  fs::create_directories(data());
  ASSERT_TRUE(core::store::FileStore(data()).save_state(model::State{}));
  auto held = windows::misc::DataDirLock::acquire(data());
  ASSERT_TRUE(held);
  add(rule("kesp: a", "kesp"));
  add(rule("kesp: b", "kesp"));
  sim::SimFault denied = fault("INetFwRules::Remove", "kesp: b", 0, "Access is denied.");
  // Even with the access-denied code the run ends as a Local error with exit code 1, not as an
  // Admin error.
  denied.hresult = windows::firewall::kEAccessDenied;
  faults().add(denied);
  replies_.emplace("service.set_enabled", json::Value::object());
  for (const bool json_mode : {false, true}) {
    out_.str("");
    auto r = run(answered(), json_mode);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
    EXPECT_EQ(r.error().exit_code(), 1);
    EXPECT_EQ(r.error().message(), "1 rule(s) could not be removed");
    if (!json_mode) {
      EXPECT_EQ(out_.str(),
                "- service disabled via IPC\n"
                "removed 1 rule(s) of group 'kesp'; foreign rules before/after: 0/0\n"
                "  failed: kesp: b: cannot remove rule 'kesp: b': Access is denied.\n"
                "kesp stays disabled until 'kesp enable'.\n");
    } else {
      // In JSON the notes become an array without their dashes, and the closing line about `kesp
      // enable` is left out. The returned error is the same in both modes.
      EXPECT_EQ(out_.str(), R"({
  "report": {
    "groups": [
      "kesp"
    ],
    "removed": [],
    "foreign_before": 0,
    "foreign_after": 0,
    "failed": [
      "kesp: b: cannot remove rule 'kesp: b': Access is denied."
    ]
  },
  "notes": [
    "service disabled via IPC"
  ]
}
)");
    }
  }
  // This is the entry of the JSON pass: with "kesp: a" already gone, it counts 0 removed.
  EXPECT_NE(audit_lines().find(R"("details":{"removed":0,"failed":["kesp: b: cannot remove)"),
            std::string::npos);
}

// Two faults in one run, one in the restore and one in the removal. Neither keeps the later steps
// from running, and the error names both, joined by "; ", with the rules first.
TEST_F(ResetCommand, APartialRestoreKeepsTheSnapshotAndEndsInAnError) {
  const model::State before = managed_state();
  add(rule("kesp: b", "kesp"));
  faults().add(fault("INetFwPolicy2::put_DefaultOutboundAction", {}, 1, "refused"));
  faults().add(fault("INetFwRules::Remove", "kesp: b", 0, "refused"));
  auto r = run(answered());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
  EXPECT_EQ(r.error().message(),
            "1 rule(s) could not be removed; original firewall state restored partly: policy "
            "domain: set DefaultOutboundAction of the domain profile: refused");
  EXPECT_NE(out_.str().find("- original firewall state restored partly: policy domain: "),
            std::string::npos)
      << out_.str();
  // Disabling and forgetting the profile do not wait for a full restore. The snapshot does, since
  // it is the only source a later release could restore from.
  const model::State after = load();
  EXPECT_FALSE(after.settings.enabled);
  EXPECT_FALSE(after.settings.profile);        // `kesp enable` does not switch it back on
  EXPECT_EQ(after.snapshot, before.snapshot);  // `kesp profile release` can try again
}

// No lock is held here: an answer on the pipe is enough to count as a running service. NotManaged
// means there was nothing to release and the reset succeeds; another error is noted, the disable
// still follows, and the run fails at the end.
TEST_F(ResetCommand, WhatTheServiceSaysAboutTheRelease) {
  struct Case {
    CliError error;
    // For an unexpected error the note has the form `diagnostic` gives, while `failure` carries
    // only the plain message.
    std::string note;
    // Empty where the reset is to succeed.
    std::optional<std::string> failure;
  };
  for (
      const Case& c : std::vector<Case>{
          {CliError::service(core::api::KespError(core::api::ErrorCode::NotManaged,
                                                  "the profile is not managed by kesp")),
           "profile not managed", std::nullopt},
          {CliError::service(core::api::KespError(core::api::ErrorCode::Backend, "refused")),
           R"(could not release the profile via IPC: Service(KespError { code: Backend, message: "refused", details: None }))",
           "the profile could not be released via IPC: refused"},
      }) {
    out_.str("");
    replies_.clear();
    replies_.emplace("profile.release", std::unexpected(c.error));
    replies_.emplace("service.set_enabled", json::Value::object());
    auto r = run(answered());
    EXPECT_EQ(out_.str().rfind("- " + c.note + "\n- service disabled via IPC\n", 0), 0U)
        << out_.str();
    if (c.failure) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), *c.failure);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

// A file that does not parse cannot be changed in one member, and writing a new one would lose
// what it holds. So it stays byte for byte, the rules go anyway, and the run ends in an error that
// begins with its path.
TEST_F(ResetCommand, AStateFileThatCannotBeReadStaysAndTheRulesStillGo) {
  fs::create_directories(data());
  std::ofstream(state_file()) << "{broken";
  add(rule("kesp: a", "kesp"));
  auto r = run(answered());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Local);
  EXPECT_EQ(r.error().message().rfind(state_file().string() + " left unchanged: ", 0), 0U)
      << r.error().message();
  EXPECT_NE(out_.str().find("- " + state_file().string() + " left unchanged: "), std::string::npos);
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(read_text(state_file()), "{broken");
  // Left as it was, it disables nothing, and no request of this reset stays to disable it later.
  EXPECT_EQ(out_.str().find("kesp stays disabled"), std::string::npos) << out_.str();
  EXPECT_FALSE(fs::exists(data() / core::store::kResetRequestFile));
}

// By the time this listing fails the rule is already gone. The report and the audit entry must
// therefore still come out, and only the returned error tells of the failure.
TEST_F(ResetCommand, AFailedSecondListingKeepsTheReport) {
  fs::create_directories(data());
  ASSERT_TRUE(core::store::FileStore(data()).save_state(model::State{}));
  add(rule("x", "other"));
  add(rule("kesp: t", "kesp-test"));
  // The third enumeration: the first lists, the second tells kesp's rules from others' of
  // their names.
  faults().add(fault("INetFwRules::_NewEnum", {}, 3, "gone"));
  auto r = run(answered(true), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("cannot list the rules after the removal: ", 0), 0U)
      << r.error().message();
  auto printed = json::parse(out_.str());
  ASSERT_TRUE(printed);
  EXPECT_EQ((*printed)["report"]["removed"], json::Value::array({"kesp: t"}));
  // The listing after the removal gave nothing, so this number cannot stem from it; the report
  // still says 1, for the rule "x".
  EXPECT_EQ((*printed)["report"]["foreign_after"], 1);
  EXPECT_EQ((*printed)["notes"].size(), 1U);
  EXPECT_NE(audit_lines().find(R"("details":{"removed":1,"failed":[]})"), std::string::npos);
}

// The firewall is opened ahead of all else. Without it the service is not asked to disable itself
// and the data folder is not made, so a failed attempt leaves no half-done reset. The backend's
// error is passed on with its own text.
TEST_F(ResetCommand, NothingHappensWithoutTheFirewall) {
  open_error_ = core::api::KespError(core::api::ErrorCode::Backend, "cannot open firewall policy");
  auto r = run(answered());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CliError::Kind::Service);
  EXPECT_EQ(r.error().message(), "cannot open firewall policy");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(fs::exists(data()));
}

// Without a state file and without a service that disabled itself, nothing was disabled: a
// service on another folder starts enabled and takes its rules, now gone, as deleted. The rules
// still go, and the reset says where it looked and ends in an error.
TEST_F(ResetCommand, WithoutAStateFileNothingIsDisabledAndTheResetSaysWhereItLooked) {
  struct Case {
    std::string what;
    bool make_folder;
    bool service_disables;
    // Turns off `needs_state`, so that a missing state file is no error.
    bool before_uninstall;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"an empty folder", true, false, false, true},
      {"no folder", false, false, false, true},
      {"a service that disabled itself", true, true, false, false},
      {"the reset before an uninstall", true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replies_.clear();
    out_.str("");
    if (c.service_disables) replies_.emplace("service.set_enabled", json::Value::object());
    env_.needs_state = !c.before_uninstall;
    ResetArgs args = answered();
    // The case's name is also its folder's name, so no case sees what another left behind.
    const fs::path folder = dir_.path() / c.what;
    args.data_dir = folder.string();
    if (c.make_folder) fs::create_directories(folder);
    add(rule("kesp: a", "kesp"));
    auto r = run(args);
    const std::string missing = core::text::format(
        "no state file at {}: nothing was disabled (name the service's data folder with "
        "--data-dir)",
        core::store::path_text(folder / "state.json"));
    const std::string removed =
        "removed 1 rule(s) of group 'kesp'; foreign rules before/after: 0/0\n";
    if (c.fails) {
      ASSERT_FALSE(r);
      // The missing file has a code of its own, with its path in the details for callers that read
      // JSON; the exit code stays 1.
      EXPECT_EQ(r.error().code_text(), "E_NOT_FOUND");
      EXPECT_EQ(r.error().exit_code(), 1);
      EXPECT_EQ(r.error().message(), missing);
      EXPECT_EQ(json::dump(r.error().details()),
                json::dump(json::Value{{"kind", "state file"},
                                       {"id", core::store::path_text(folder / "state.json")}}));
      EXPECT_EQ(out_.str(),
                core::text::format("- service not running\n- {}\n{}", missing, removed));
    } else {
      EXPECT_TRUE(r) << r.error().message();
      EXPECT_EQ(out_.str(), std::string(c.service_disables ? "- service disabled via IPC\n"
                                                           : "- service not running\n") +
                                removed + "kesp stays disabled until 'kesp enable'.\n");
    }
    EXPECT_EQ(names(), std::vector<std::string>{});
    // A reset that found nothing of kesp's there writes nothing there.
    EXPECT_EQ(fs::exists(folder), c.make_folder);
    if (c.make_folder) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}

// A plain file named "audit" keeps the folder from being made. The rules are settled by then, so a
// lost audit entry becomes a note and the reset still succeeds.
TEST_F(ResetCommand, AnAuditFolderThatCannotBeMadeIsOnlyNoted) {
  fs::create_directories(data());
  ASSERT_TRUE(core::store::FileStore(data()).save_state(model::State{}));
  auto held = windows::misc::DataDirLock::acquire(data());
  ASSERT_TRUE(held);
  std::ofstream(data() / "audit") << "a file";
  replies_.emplace("service.set_enabled", json::Value::object());
  ASSERT_TRUE(run(answered()));
  EXPECT_NE(out_.str().find("- audit entry not written: I/O error: "), std::string::npos)
      << out_.str();
}

TEST(ResetDiagnostic, EachKind) {
  json::Value details = json::Value::object();
  details["hint"] = "h";
  const std::vector<std::pair<CliError, std::string>> cases = {
      {CliError::service(core::api::KespError(core::api::ErrorCode::NotFound, "no \"x\"")),
       R"(Service(KespError { code: NotFound, message: "no \"x\"", details: None }))"},
      {CliError::service(
           core::api::KespError(core::api::ErrorCode::InvalidArgument, "bad", details)),
       R"(Service(KespError { code: InvalidArgument, message: "bad", details: Some({"hint":"h"}) }))"},
      {CliError::unavailable("a\\b\n"), R"(Unavailable("a\\b\n"))"},
      {CliError::usage("u"), R"(Usage("u"))"},
      {CliError::admin("a"), R"(Admin("a"))"},
      {CliError::local("l\x01"), R"(Local("l\u{1}"))"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(diagnostic(error), text);
}

}  // namespace
}  // namespace kesp::cli::commands::reset
