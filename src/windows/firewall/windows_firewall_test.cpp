/*
 * Runs the firewall backend against a simulated system firewall held in memory and checks its
 * results, its error texts and the rules left behind. A test makes COM calls fail by adding
 * faults, keyed by call name, to the runtime that the backend and its worker threads share. A
 * fault stays set until it is cleared, and listing goes through the same calls, so tests clear
 * faults before they look at what is left. The chunk planning, the parallel retry and the error
 * formatting are tested without a firewall.
 */
#include "windows/firewall/windows_firewall.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "core/text/format.hpp"
#include "windows/firewall/sim_firewall.hpp"

namespace kesp::windows::firewall {
namespace {

namespace model = core::model;
using sim::SimFault;

// Builds a fault: F("INetFwRules::Remove").hr(kEAccessDenied).rule("x").nth(1).effect().
struct F {
  explicit F(std::string call) { f.call = std::move(call); }
  // A fault without this reports E_FAIL, which the tests see as "Unspecified error" and
  // 0x80004005.
  F& hr(std::uint32_t h) {
    f.hresult = h;
    return *this;
  }
  // Limits the fault to calls on the rule of this name; without it a call for another rule fails
  // too.
  F& rule(std::string r) {
    f.rule = std::move(r);
    return *this;
  }
  // Fails the n-th matching call, counted from when the fault is added, so calls made while a test
  // sets up its rules do not count.
  F& nth(std::uint64_t n) {
    f.nth = n;
    return *this;
  }
  // The call does its work and still reports failure, as when a Remove takes the rule but returns
  // an error.
  F& effect() {
    f.take_effect = true;
    return *this;
  }
  operator SimFault() const { return f; }  // NOLINT: reads as a fault where one is wanted
  SimFault f;
};

// Fills in the optional fields too, so a field lost on the way to COM and back shows in a
// comparison. The group "kesp" marks the rule as kesp's; tests that need another program's rule
// overwrite just that field. Protocol 6 is TCP, without which the ports would be refused.
model::FwRule tcp_rule(std::string name) {
  model::FwRule r;
  r.name = std::move(name);
  r.description = "Managed by kesp. kesp-id=x; source=manual";
  r.grouping = "kesp";
  r.application = "C:\\Tools\\curl.exe";
  r.direction = model::Direction::Out;
  r.action = model::Action::Block;
  r.protocol = 6;
  r.local_ports = "1000-2000";
  r.remote_ports = "443";
  r.remote_addresses = "203.0.113.0/24";
  r.enabled = false;
  r.profiles = 5;
  return r;
}

// Has no group, so it does not count as kesp's, and leaves protocol, ports, addresses and
// application at the model's defaults.
model::FwRule any_rule(std::string name) {
  model::FwRule r;
  r.name = std::move(name);
  return r;
}

// A rule of kesp's: "kesp: " and the label, in kesp's group.
model::FwRule kesp_rule(std::string_view label) {
  model::FwRule r = any_rule("kesp: " + std::string(label));
  r.grouping = "kesp";
  return r;
}

// Needs an error whose details hold "hresult" as a string, as com_error makes them.
std::string hresult_of(const core::api::KespError& e) {
  return e.details->at("hresult").get<std::string>();
}

// Holds one backend with its simulated runtime and the warnings it gave. The warning callback
// captures the fixture, so the backend must not outlive it.
class WindowsFirewallTest : public ::testing::Test {
 protected:
  // Tests with a case table call this again for each case: the new store has no rules and the new
  // runtime no faults. The collected warnings are not cleared by it.
  void SetUp() override {
    runtime_ = std::make_shared<sim::SimRuntime>(std::make_shared<sim::MemorySimStore>());
    auto opened =
        WindowsFirewall::open(runtime_, [this](std::string_view m) { warnings_.emplace_back(m); });
    ASSERT_TRUE(opened) << opened.error().message;
    fw_ = std::move(*opened);
  }

  // Worker threads get their COM from the same runtime, so faults set here hit them and their
  // calls are counted here as well.
  sim::SimFaults& faults() { return *runtime_->faults(); }
  // Call counts are kept only while a fault is set; this one never matches.
  void count_calls() { faults().add(F("count-only")); }

  // Lists through the backend, so a fault still set on a listing call shows here. A failed listing
  // fails the test and gives an empty list.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    auto rules = fw_->list_rules();
    EXPECT_TRUE(rules);
    if (rules) {
      for (const auto& r : *rules) out.push_back(r.name);
    }
    return out;
  }

  // Rules of kesp's named "kesp: r0000" on.
  void add_named(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(fw_->add_rule(kesp_rule(numbered(i))));
  }
  // Pads to four digits, 7 giving "r0007", so that every name below 1000 starts with "r0"; a
  // filter further down relies on that.
  static std::string numbered(std::size_t i) { return core::text::format("r{:04}", i); }
  // The names add_named gives its first n rules, in the same order. With 45 rules added,
  // targets(40) leaves r0040 to r0044 alone.
  static std::vector<std::string> targets(std::size_t n) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back("kesp: " + numbered(i));
    return out;
  }

  std::shared_ptr<sim::SimRuntime> runtime_;
  std::unique_ptr<WindowsFirewall> fw_;
  std::vector<std::string> warnings_;
};

// The line break that ends a system message is cut off in both texts. Where the description is
// blank, com_error keeps its "operation: " prefix, while failure_text falls back to the bare code.
TEST(ComErrorTest, MessageAndDetails) {
  auto e = com_error("INetFwRules::_NewEnum", ComFailure{kENotImpl, "Not implemented.\r\n", {}});
  EXPECT_EQ(e.code, core::api::ErrorCode::Backend);
  EXPECT_EQ(e.message, "INetFwRules::_NewEnum: Not implemented.");
  EXPECT_EQ(e.details, (core::json::Value{{"hresult", "0x80004001"}}));
  EXPECT_EQ(com_error("x", ComFailure{0xabcdef, "", {}}).message, "x: ");
  // Short codes are padded with zeros to eight digits.
  EXPECT_EQ(hresult_of(com_error("x", ComFailure{0xabcdef, "", {}})), "0x00ABCDEF");
  EXPECT_EQ(failure_text(ComFailure{kEFail, "Unspecified error\n", {}}),
            "Unspecified error (0x80004005)");
  EXPECT_EQ(failure_text(ComFailure{kEFail, " ", {}}), "0x80004005");
}

TEST_F(WindowsFirewallTest, AddedRulesListBackWithEveryField) {
  model::FwRule full = tcp_rule("kesp: curl [3f2a9c01]");
  model::FwRule plain = any_rule("plain");
  // With the outbound rule above, both directions make the round trip.
  plain.direction = model::Direction::In;
  ASSERT_TRUE(fw_->add_rule(full));
  ASSERT_TRUE(fw_->add_rule(plain));
  ASSERT_TRUE(fw_->add_rule(plain));  // no duplicate check
  auto rules = fw_->list_rules();
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 3U);
  EXPECT_EQ((*rules)[0], full);
  // Windows reports "*" for any port or address; the backend lists those as empty.
  EXPECT_EQ((*rules)[1], plain);
  EXPECT_EQ((*rules)[2], plain);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(WindowsFirewallTest, AddSetsOnlyTheFieldsThatCarryAValue) {
  // Without a fault set the counters would stay at zero and the checks below would prove nothing.
  count_calls();
  ASSERT_TRUE(fw_->add_rule(any_rule("any")));
  EXPECT_EQ(faults().calls("INetFwRule::put_Protocol"), 0U);
  EXPECT_EQ(faults().calls("INetFwRule::put_LocalPorts"), 0U);
  EXPECT_EQ(faults().calls("INetFwRule::put_RemotePorts"), 0U);
  EXPECT_EQ(faults().calls("INetFwRule::put_RemoteAddresses"), 0U);
  EXPECT_EQ(faults().calls("INetFwRule::put_ApplicationName"), 0U);
  // A flag has no empty state, so it is written even for a plain rule.
  EXPECT_EQ(faults().calls("INetFwRule::put_Enabled"), 1U);
  // The counters run on from the first add, which left these two at zero.
  ASSERT_TRUE(fw_->add_rule(tcp_rule("tcp")));
  EXPECT_EQ(faults().calls("INetFwRule::put_Protocol"), 1U);
  EXPECT_EQ(faults().calls("INetFwRule::put_LocalPorts"), 1U);
}

TEST_F(WindowsFirewallTest, RefusedFieldsAndAddsNameTheRule) {
  // The name is refused while the rule object is being filled, before anything is added; hence
  // "invalid rule" here and "cannot add rule" when Add itself fails.
  auto bar = fw_->add_rule(any_rule("a|b"));
  ASSERT_FALSE(bar);
  EXPECT_EQ(bar.error().message, "invalid rule 'a|b': The parameter is incorrect.");
  EXPECT_EQ(hresult_of(bar.error()), "0x80070057");

  model::FwRule ports_on_any = any_rule("ports");
  ports_on_any.local_ports = "80";  // Windows refuses ports without TCP or UDP
  EXPECT_EQ(fw_->add_rule(ports_on_any).error().message,
            "invalid rule 'ports': The parameter is incorrect.");

  faults().add(F("INetFwRules::Add").hr(kEAccessDenied));
  auto refused = fw_->add_rule(any_rule("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot add rule 'x': Access is denied.");
  EXPECT_EQ(hresult_of(refused.error()), "0x80070005");
  faults().clear();
  // None of the three refused rules may have reached the collection.
  EXPECT_TRUE(names().empty());
}

TEST_F(WindowsFirewallTest, UnreadableRulesAreSkippedWithOneWarning) {
  ASSERT_TRUE(fw_->add_rule(any_rule("a")));
  ASSERT_TRUE(fw_->add_rule(any_rule("b")));
  ASSERT_TRUE(fw_->add_rule(any_rule("c")));
  // Name is a required property, so its failure drops rule b. Description and LocalPorts are
  // optional, so rule c survives both faults without a warning.
  faults().add(F("INetFwRule::get_Name").rule("b"));
  faults().add(F("INetFwRule::get_Description").rule("c"));
  faults().add(F("INetFwRule::get_LocalPorts").rule("c"));
  auto rules = fw_->list_rules();
  ASSERT_TRUE(rules);
  ASSERT_EQ(rules->size(), 2U);
  EXPECT_EQ((*rules)[0].name, "a");
  EXPECT_EQ((*rules)[1].name, "c");  // optional properties that fail read as empty
  ASSERT_EQ(warnings_.size(), 1U);
  EXPECT_EQ(warnings_[0], "skipping unreadable firewall rule: Unspecified error (0x80004005)");
  EXPECT_EQ(fw_->skipped_in_last_listing(), 1U);

  faults().clear();
  // Profiles is required as well, so this time rule a is the one left out.
  faults().add(F("INetFwRule::get_Profiles").rule("a"));
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
  faults().clear();
  ASSERT_TRUE(fw_->list_rules());
  EXPECT_EQ(fw_->skipped_in_last_listing(), 0U);  // counted afresh by every listing
}

TEST_F(WindowsFirewallTest, ListingFailuresNameTheStep) {
  struct Case {
    std::string call;
    std::string message;
  };
  // The steps of a listing in the order they run; the error must begin with the step that failed.
  const std::vector<Case> cases = {
      {"INetFwPolicy2::Rules", "INetFwPolicy2::Rules: Unspecified error"},
      {"INetFwRules::_NewEnum", "INetFwRules::_NewEnum: Unspecified error"},
      {"IEnumVARIANT cast", "IEnumVARIANT cast: Unspecified error"},
      {"IEnumVARIANT::Next", "IEnumVARIANT::Next: Unspecified error"},
  };
  add_named(2);
  for (const auto& c : cases) {
    // Drops the fault of the case before, which would otherwise stop the listing at an earlier
    // step.
    faults().clear();
    faults().add(F(c.call));
    auto listed = fw_->list_rules();
    ASSERT_FALSE(listed) << c.call;
    EXPECT_EQ(listed.error().message, c.message);
  }
  // The count is only a size hint.
  faults().clear();
  faults().add(F("INetFwRules::Count"));
  EXPECT_EQ(names().size(), 2U);
}

// After a failed Remove the backend looks the name up again. In the last two cases the rule really
// is gone, but the look-up fails for a reason other than "not found", so the removal must still
// report failure.
TEST_F(WindowsFirewallTest, RemovalCountsOnlyADefiniteNotFoundAsRemoved) {
  struct Case {
    std::string name;
    std::vector<SimFault> faults;
    bool ok;
    std::size_t left;  // rules left of the two
  };
  const std::vector<Case> cases = {
      {"plain removal", {}, true, 1},
      {"Remove fails but the rule is gone",
       {F("INetFwRules::Remove").hr(kEAccessDenied).effect()},
       true,
       1},
      {"Remove fails and the rule is still there",
       {F("INetFwRules::Remove").hr(kEAccessDenied)},
       false,
       2},
      {"re-check fails for another reason",
       {F("INetFwRules::Remove").hr(kEAccessDenied).effect(), F("INetFwRules::Item").hr(kEFail)},
       false,
       1},
      {"rules cannot be read again",
       {F("INetFwRules::Remove").hr(kEAccessDenied).effect(), F("INetFwPolicy2::Rules").nth(2)},
       false,
       1},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_TRUE(fw_->add_rule(kesp_rule("keep")));
    ASSERT_TRUE(fw_->add_rule(kesp_rule("gone")));
    // Added after the rules are in place, so nth(2) on INetFwPolicy2::Rules lets the removal's own
    // read pass and fails the read for the re-check.
    for (const auto& f : c.faults) faults().add(f);
    auto removed = fw_->remove_rule("kesp: gone");
    faults().clear();
    EXPECT_EQ(removed.has_value(), c.ok) << c.name;
    if (!removed) {
      // The error is the one Remove gave, even where the re-check failed with a different code.
      EXPECT_EQ(removed.error().message, "cannot remove rule 'kesp: gone': Access is denied.")
          << c.name;
      EXPECT_EQ(hresult_of(removed.error()), "0x80070005") << c.name;
    }
    EXPECT_EQ(names().size(), c.left) << c.name;
  }
  // A name that no rule has counts as removed.
  EXPECT_TRUE(fw_->remove_rule("kesp: never there"));
}

// Windows removes by name, ignoring case, and may take every rule of the name: another
// program's rules named as kesp's rule is, or in other letter case, stay where they are through
// every kind of removal of kesp's rule, which goes by a name of its own.
TEST_F(WindowsFirewallTest, RemovalsOfKespsRuleLeaveAnotherProgramsRulesOfItsName) {
  const std::string name = "kesp: web-set [a9d0fbee]";
  struct Case {
    const char* what;
    std::function<void(WindowsFirewall&)> remove;
    // The rules of kesp's that should remain, apart from the numbered ones.
    std::vector<std::string> kesp_left;
  };
  const std::vector<Case> cases = {
      {"remove_rule", [&](WindowsFirewall& fw) { ASSERT_TRUE(fw.remove_rule(name)); }, {}},
      {"remove_rules with names only kesp's rules have",
       [&](WindowsFirewall& fw) {
         // Forty names that only kesp's rules have are enough for three workers. The shared name
         // sits among them, so one batch has to deal with both kinds and still give 41 good
         // outcomes.
         std::vector<std::string> names = targets(40);
         names.insert(names.begin() + 20, name);
         for (const auto& st : fw.remove_rules(names)) ASSERT_TRUE(st);
       },
       {}},
      {"replace_rule",
       [&](WindowsFirewall& fw) { ASSERT_TRUE(fw.replace_rule(name, kesp_rule("web-get"))); },
       {"kesp: web-get"}},
  };
  for (const auto& c : cases) {
    SetUp();
    model::FwRule other = tcp_rule(name);
    other.grouping = "Other Vendor";
    model::FwRule upper = other;
    // The same name to Windows, which ignores case, but a different string to a plain comparison.
    upper.name = "KESP: WEB-SET [A9D0FBEE]";
    ASSERT_TRUE(fw_->add_rule(other));
    ASSERT_TRUE(fw_->add_rule(tcp_rule(name)));
    ASSERT_TRUE(fw_->add_rule(tcp_rule(name)));  // twice: each goes
    // Puts kesp's numbered rules between the two foreign ones, so the foreign rules stand at both
    // ends of the list.
    add_named(40);
    ASSERT_TRUE(fw_->add_rule(upper));
    c.remove(*fw_);

    auto rules = *fw_->list_rules();
    std::vector<model::FwRule> theirs;
    std::vector<std::string> kesps;
    for (const auto& r : rules) {
      if (r.grouping == "Other Vendor") {
        // The numbered rules are left out of the comparison, because remove_rule and replace_rule
        // do not touch them while remove_rules takes them all.
        theirs.push_back(r);
      } else if (!r.name.starts_with("kesp: r0")) {
        kesps.push_back(r.name);
      }
    }
    // Compares whole rules, so a foreign rule that was renamed, changed or moved past the other
    // fails as well as a missing one.
    EXPECT_EQ(theirs, (std::vector<model::FwRule>{other, upper})) << c.what;
    EXPECT_EQ(kesps, c.kesp_left) << c.what;
  }
}

// A rule of kesp's that cannot be told apart, or whose removal under its own name fails, stays
// as it was, named as it was, and the removal says so.
TEST_F(WindowsFirewallTest, AKespRuleThatCannotBeRemovedApartStaysAsItWas) {
  const std::string name = "kesp: web-set [a9d0fbee]";
  struct Case {
    const char* what;
    SimFault fault;
  };
  const std::vector<Case> cases = {
      {"renaming refused", F("INetFwRule::put_Name").hr(kEAccessDenied)},
      {"removal refused", F("INetFwRules::Remove").hr(kEAccessDenied)},
  };
  for (const auto& c : cases) {
    SetUp();
    model::FwRule other = tcp_rule(name);
    other.grouping = "Other Vendor";
    ASSERT_TRUE(fw_->add_rule(tcp_rule(name)));
    ASSERT_TRUE(fw_->add_rule(other));
    const auto before = *fw_->list_rules();
    faults().add(c.fault);
    auto removed = fw_->remove_rule(name);
    faults().clear();
    ASSERT_FALSE(removed) << c.what;
    EXPECT_EQ(removed.error().message, "cannot remove rule '" + name + "': Access is denied.")
        << c.what;
    // Covers order, names and fields of both rules, so a leftover temporary name would show.
    EXPECT_EQ(*fw_->list_rules(), before) << c.what;
  }
}

TEST(ChunkPlanTest, WorkerSplit) {
  struct Case {
    std::size_t names, asked, workers, chunk;
  };
  // One worker is asked for per 16 names begun, at least 1 and at most 8, and the chunk size is
  // rounded up. So 40 names ask for 3 workers and 40 / 3 gives chunks of 14; 129 names would ask
  // for 9, are held at 8 and get chunks of 17.
  const std::vector<Case> cases = {
      {0, 1, 1, 0},    {1, 1, 1, 1},    {16, 1, 1, 16},    {17, 2, 2, 9},     {40, 3, 3, 14},
      {100, 7, 7, 15}, {129, 8, 8, 17}, {1000, 8, 8, 125}, {5000, 8, 8, 625},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workers_asked(c.names), c.asked) << c.names;
    const ChunkPlan p = plan_chunks(c.names, workers_asked(c.names));
    EXPECT_EQ(p.workers, c.workers) << c.names;
    EXPECT_EQ(p.chunk, c.chunk) << c.names;
  }
  EXPECT_EQ(plan_chunks(3, 0).workers, 1U);   // 0 asked counts as 1
  EXPECT_EQ(plan_chunks(3, 20).workers, 3U);  // at most one per name
  // There are names enough for 20 workers here, so it is the limit of 8 that decides.
  EXPECT_EQ(plan_chunks(500, 20).workers, 8U);
}

// Forty names make chunks that start at 0, 14 and 28. The first worker throws, the second gives
// too few outcomes and the third fails on one name, which makes 14 + 14 + 1 = 29 retries.
TEST(ParallelApplyTest, FailedOrMissingChunksAreRetriedOnTheCallingThread) {
  std::vector<std::string> names;
  names.reserve(40);
  for (int i = 0; i < 40; ++i) names.push_back(std::to_string(i));
  const auto caller = std::this_thread::get_id();
  std::mutex m;
  std::vector<std::string> retried;
  auto worker = [&](std::span<const std::string> chunk) -> std::vector<Status> {
    EXPECT_NE(std::this_thread::get_id(), caller);
    // An exception that left a std::thread would end the process, so parallel_apply has to catch
    // it and treat the chunk as failed.
    if (chunk.front() == "0") throw std::runtime_error("worker died");
    if (chunk.front() == "14") return {};  // wrong count
    std::vector<Status> out;
    out.reserve(chunk.size());
    for (const auto& n : chunk) {
      // The rest of this chunk succeeds, so this name alone is retried from it.
      if (n == "30") {
        out.emplace_back(core::err(core::api::ErrorCode::Backend, "worker failed"));
      } else {
        out.emplace_back();
      }
    }
    return out;
  };
  auto retry = [&](const std::string& n) -> Status {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    std::lock_guard lock(m);
    retried.push_back(n);
    // A name that fails its retry is not tried again; the retry's error becomes its outcome.
    if (n == "5") return core::err(core::api::ErrorCode::Backend, "still failing " + n);
    return {};
  };
  auto out = parallel_apply(names, workers_asked(names.size()), worker, retry);
  ASSERT_EQ(out.size(), 40U);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].has_value(), i != 5) << i;
  EXPECT_EQ(out[5].error().message, "still failing 5");
  // Chunks 0-13 (died) and 14-27 (wrong count) entirely, and 30 of the last chunk.
  EXPECT_EQ(retried.size(), 29U);
  // Retries run in name order, so the single name of the last chunk comes last.
  EXPECT_EQ(retried.back(), "30");
}

TEST_F(WindowsFirewallTest, RemoveRulesSpreadsOverWorkersAndKeepsNameOrder) {
  add_named(45);
  count_calls();
  // No nth here: the worker's attempt and the retry on the calling thread both fail. The two names
  // lie in the first and the third chunk, which shows that outcomes land at the right index across
  // chunks.
  faults().add(F("INetFwRules::Remove").hr(kEAccessDenied).rule("kesp: r0007"));
  faults().add(F("INetFwRules::Remove").hr(kEAccessDenied).rule("kesp: r0033"));
  auto out = fw_->remove_rules(targets(40));
  ASSERT_EQ(out.size(), 40U);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].has_value(), i != 7 && i != 33) << i;
  }
  EXPECT_EQ(out[7].error().message, "cannot remove rule 'kesp: r0007': Access is denied.");
  EXPECT_EQ(out[33].error().message, "cannot remove rule 'kesp: r0033': Access is denied.");
  // The calling thread's own start of COM came before counting began, and its retries use the
  // policy it already has, so these are the workers' calls alone.
  EXPECT_EQ(faults().calls("CoInitializeEx"), 3U);  // chunks of 14, 14, 12
  EXPECT_EQ(faults().calls("NetFwPolicy2"), 3U);
  faults().clear();
  EXPECT_EQ(names().size(), 7U);  // r0007, r0033 and r0040..r0044
}

// Sixteen names are the most that one worker is planned for, so no thread starts and COM is not
// initialised again.
TEST_F(WindowsFirewallTest, RemoveRulesRunsSmallBatchesOnTheCallingThread) {
  add_named(16);
  count_calls();
  // An empty batch gives an empty list of outcomes.
  EXPECT_TRUE(fw_->remove_rules({}).empty());
  auto out = fw_->remove_rules(targets(16));
  ASSERT_EQ(out.size(), 16U);
  for (const auto& o : out) EXPECT_TRUE(o);
  EXPECT_EQ(faults().calls("CoInitializeEx"), 0U);
  EXPECT_TRUE(names().empty());
}

TEST_F(WindowsFirewallTest, WorkersWithoutComOrPolicyAreRetried) {
  for (const std::string call : {"CoInitializeEx", "NetFwPolicy2"}) {
    SetUp();
    add_named(20);
    // Set after SetUp, so it hits a worker and not the opening of the backend. Twenty names make
    // two workers of ten; whichever comes first loses its whole chunk, and the calling thread
    // removes those rules.
    faults().add(F(call).nth(1));
    auto out = fw_->remove_rules(targets(20));
    ASSERT_EQ(out.size(), 20U);
    for (const auto& o : out) EXPECT_TRUE(o) << call;
    faults().clear();
    EXPECT_TRUE(names().empty()) << call;
  }
}

TEST_F(WindowsFirewallTest, SetEnabledMatchingChangesEveryRuleWithTheFingerprint) {
  // Added before and after an unrelated rule, so a search that stopped at the first match would
  // miss the second.
  model::FwRule twin = tcp_rule("twin");
  ASSERT_TRUE(fw_->add_rule(twin));
  ASSERT_TRUE(fw_->add_rule(any_rule("other")));
  ASSERT_TRUE(fw_->add_rule(twin));
  auto changed = fw_->set_enabled_matching(twin, true);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2U);
  EXPECT_EQ(*fw_->set_enabled_matching(twin, true), 0U);  // the fingerprint covers enabled
  auto rules = *fw_->list_rules();
  EXPECT_TRUE(rules[0].enabled);
  EXPECT_TRUE(rules[1].enabled);
  EXPECT_TRUE(rules[2].enabled);

  // The rules are enabled now, so the fingerprint has to say so to match them again.
  twin.enabled = true;
  // The first twin is switched off, the second is refused.
  faults().add(F("INetFwRule::put_Enabled").hr(kEAccessDenied).nth(2));
  auto failed = fw_->set_enabled_matching(twin, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "cannot change rule 'twin': Access is denied.");
  faults().clear();
  rules = *fw_->list_rules();
  EXPECT_FALSE(rules[0].enabled);  // set before the failure, stays set
  EXPECT_TRUE(rules[2].enabled);

  // Breaks the enumeration off before its end. The third rule is the only one that still matches,
  // and it must not have been changed.
  faults().add(F("IEnumVARIANT::Next").nth(3));
  EXPECT_FALSE(fw_->set_enabled_matching(rules[2], false));
  faults().clear();
  EXPECT_TRUE((*fw_->list_rules())[2].enabled);  // nothing changed before the enumeration ended
}

TEST_F(WindowsFirewallTest, ReplaceChecksTheNewRuleFirstAndRestoresOnAFailedAdd) {
  // A rule with its fields filled in, so that putting it back is checked field by field.
  const model::FwRule old_rule = tcp_rule("kesp: old [00000001]");
  ASSERT_TRUE(fw_->add_rule(any_rule("before")));
  ASSERT_TRUE(fw_->add_rule(old_rule));

  auto invalid = fw_->replace_rule(old_rule.name, any_rule("bad|name"));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid rule 'bad|name': The parameter is incorrect.");
  EXPECT_EQ(names(), (std::vector<std::string>{"before", old_rule.name}));

  // Only the first Add fails, the one for the new rule; the Add that puts the old rule back goes
  // through.
  faults().add(F("INetFwRules::Add").hr(kEAccessDenied).nth(1));
  auto refused = fw_->replace_rule(old_rule.name, tcp_rule("kesp: new [00000001]"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot add rule 'kesp: new [00000001]': Access is denied.");
  faults().clear();
  auto rules = *fw_->list_rules();
  ASSERT_EQ(rules.size(), 2U);
  EXPECT_EQ(rules[1], old_rule);

  // If the old rule cannot be removed, the new one must not be added beside it; the count stays at
  // two.
  faults().add(F("INetFwRules::Remove").hr(kEAccessDenied));
  EXPECT_FALSE(fw_->replace_rule(old_rule.name, tcp_rule("kesp: new [00000001]")));
  faults().clear();
  EXPECT_EQ(fw_->list_rules()->size(), 2U);

  ASSERT_TRUE(fw_->replace_rule(old_rule.name, tcp_rule("kesp: new [00000001]")));
  EXPECT_EQ(names(), (std::vector<std::string>{"before", "kesp: new [00000001]"}));
}

TEST_F(WindowsFirewallTest, PoliciesReadAndWriteByNetwork) {
  auto initial = fw_->read_policies();
  ASSERT_TRUE(initial);
  EXPECT_EQ(*initial, model::initial_network_policies());

  const model::NetworkPolicy priv{model::NetworkKind::Private, false, model::Action::Allow,
                                  model::Action::Block};
  // Writes the one network the policy names; the entries on either side must read as before.
  ASSERT_TRUE(fw_->write_policies(priv));
  auto now = *fw_->read_policies();
  ASSERT_EQ(now.size(), 3U);
  EXPECT_EQ(now[0], initial->at(0));
  EXPECT_EQ(now[1], priv);
  EXPECT_EQ(now[2], initial->at(2));

  // Networks are read in list order, so the second read belongs to the private one, and the error
  // names it.
  faults().add(F("INetFwPolicy2::get_DefaultInboundAction").nth(2));
  EXPECT_EQ(fw_->read_policies().error().message,
            "read DefaultInboundAction of the private profile: Unspecified error");
  faults().clear();
  faults().add(F("INetFwPolicy2::put_FirewallEnabled").hr(kEAccessDenied));
  // Differs from the stored policy in the inbound action alone. The refused write of the enabled
  // flag would have changed nothing, so the final comparison shows whether the action was written.
  model::NetworkPolicy pub = initial->at(2);
  pub.default_inbound_action = model::Action::Allow;
  EXPECT_EQ(fw_->write_policies(pub).error().message,
            "set FirewallEnabled of the public profile: Access is denied.");
  faults().clear();
  // The actions were written before the failure.
  EXPECT_EQ(fw_->read_policies()->at(2), pub);
}

TEST(WindowsFirewallOpenTest, ComAndPolicyFailures) {
  auto runtime = std::make_shared<sim::SimRuntime>(std::make_shared<sim::MemorySimStore>());
  // COM is already running on this thread in another mode, which leaves it usable, so opening goes
  // on.
  runtime->faults()->add(F("CoInitializeEx").hr(kRpcEChangedMode).nth(1));
  EXPECT_TRUE(WindowsFirewall::open(runtime));  // another apartment is accepted

  // The first fault is used up and still set; this one counts its calls from here, so it hits the
  // next open.
  runtime->faults()->add(F("CoInitializeEx").hr(kEAccessDenied).nth(1));
  auto no_com = WindowsFirewall::open(runtime);
  ASSERT_FALSE(no_com);
  EXPECT_EQ(no_com.error().message, "CoInitializeEx: Access is denied.");

  runtime->faults()->clear();
  runtime->faults()->add(F("NetFwPolicy2").hr(kENotImpl));
  auto no_policy = WindowsFirewall::open(runtime);
  ASSERT_FALSE(no_policy);
  EXPECT_EQ(no_policy.error().message, "cannot open firewall policy: Not implemented");
  EXPECT_EQ(hresult_of(no_policy.error()), "0x80004001");
}

}  // namespace
}  // namespace kesp::windows::firewall
