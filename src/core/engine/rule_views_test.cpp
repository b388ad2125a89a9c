/*
 * Checks how the engine turns firewall rules into rule views, and how listing and lookup filter,
 * sort, page and find them. The tests with fixed tables put rules straight into a memory firewall
 * and compare single fields of the views. The randomized part keeps changing the firewall, the
 * managed rules and the guard lists, then asks the same question of the engine and of a plain
 * scan, which must agree on total and items. The last test walks by name through the ways managed
 * rules and the firewall change, including groups whose save fails or is still in flight. Both
 * sides read shared engine state, so each comparison has to follow directly on the listing it
 * checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/api/rule_results.hpp"
#include "core/engine/engine.hpp"
#include "core/engine/rules_test_fixture.hpp"
#include "core/engine/testing/plain_listings.hpp"
#include "core/json/value.hpp"
#include "core/memory/memory_firewall.hpp"
#include "core/path/path.hpp"
#include "core/text/unicode.hpp"

namespace kesp::core::engine {
namespace {

using api::ErrorCode;
using backend::testing::FwOp;
using model::FwRule;
using testing::RulesFixture;
using testing::scanned_listing;
using testing::sequential_id;
using testing::with;

// The default group together with the exact "kesp: " prefix makes a rule count as kesp's. Tests
// vary one of the two, or leave the tag out of the description, to reach the other cases.
FwRule kesp_rule(std::string name, std::string description, std::string group = "kesp") {
  FwRule r;
  r.name = std::move(name);
  r.grouping = std::move(group);
  r.description = std::move(description);
  return r;
}

// Covers two fields the view works out from the raw rule. A variable that cannot be expanded
// counts as a missing program, and both 256 and -1 are shown as "any", while a number such as 47
// is kept.
TEST(RuleView, ProgramExistsAndProtocol) {
  RulesFixture f;
  f.h.files->add_file("C:\\Tools\\tool.exe");
  struct Case {
    std::optional<std::string> app;
    std::int32_t protocol;
    // Three answers are possible: found, not found, and no value when the rule names no program at
    // all.
    std::optional<bool> exists;
    model::Protocol shown;
  };
  const std::vector<Case> cases = {
      {"C:\\Tools\\tool.exe", 256, true, model::Protocol::any()},
      {"C:\\Tools\\none.exe", 6, false, model::Protocol::tcp()},
      {"%KESP_NO_SUCH_VARIABLE%\\tool.exe", 47, false, model::Protocol::from_ip_number(47)},
      {std::nullopt, -1, std::nullopt, model::Protocol::any()},
  };
  for (const auto& c : cases) {
    FwRule r;
    r.name = "x";
    r.application = c.app;
    r.protocol = c.protocol;
    const auto v = f.e().rule_view(r);
    EXPECT_EQ(v.program_exists, c.exists) << c.app.value_or("none");
    EXPECT_EQ(v.protocol, c.shown);
    EXPECT_EQ(v.owner, model::Owner::Foreign);
    // A foreign rule carries no id of its own, so its view id is computed from the rule's content.
    EXPECT_EQ(v.id, backend::foreign_fingerprint(r));
  }
}

// None of these rules has a managed record in the state, so everything the views show comes from
// the name, the group and the tag in the description.
TEST(RuleView, KespRulesFromTheirTags) {
  RulesFixture f;
  const auto id = sequential_id(77);
  const std::string tag = backend::description(id, backend::RuleSource::manual(), "");
  // Just the first " :: " separates tag from text. With "first :: second" appended, the later
  // separator stays part of the description.
  auto v = f.e().rule_view(kesp_rule("kesp: a [x]", tag + " :: first :: second"));
  EXPECT_EQ(v.description, "first :: second");
  EXPECT_EQ(v.id, id.to_string());
  EXPECT_EQ(v.origin, model::Origin::Manual);
  // A revision is kept in the managed record and not in the tag, so a tagged rule without a record
  // has an origin but no revision.
  EXPECT_FALSE(v.revision.has_value());
  EXPECT_EQ(f.e().rule_view(kesp_rule("kesp: a [x]", tag)).description, "");

  // Prefix and group say kesp, yet there is no tag to read an id from. The view then gets a
  // made-up id, "unmanaged:" followed by 16 characters.
  auto unmanaged = f.e().rule_view(kesp_rule("kesp: lost", "no tag here"));
  EXPECT_TRUE(unmanaged.id.starts_with("unmanaged:"));
  EXPECT_EQ(unmanaged.id.size(), std::string("unmanaged:").size() + 16);
  EXPECT_FALSE(unmanaged.revision.has_value());
  EXPECT_FALSE(unmanaged.origin.has_value());

  // The tag of a derived rule carries two ids, its own (6) and that of its wildcard (5); the view
  // must not mix them up.
  const auto wid = sequential_id(5);
  auto derived = f.e().rule_view(kesp_rule(
      "kesp: d", backend::description(sequential_id(6), backend::RuleSource::wildcard(wid), "")));
  EXPECT_EQ(derived.origin, model::Origin::Wildcard);
  EXPECT_EQ(derived.wildcard_id, wid);
  EXPECT_EQ(derived.name, "kesp: d");

  // The group is written in capitals here and still gives the test owner, so groups are compared
  // without regard to case, unlike the name prefix.
  auto updater = f.e().rule_view(kesp_rule(
      "kesp: u",
      backend::description(backend::kListUpdaterId, backend::RuleSource::list_updater(), ""),
      "KESP-TEST"));
  EXPECT_EQ(updater.origin, model::Origin::FilterList);
  EXPECT_EQ(updater.owner, model::Owner::KespTest);
}

// With a record in the state the view shows the name the caller chose, while the firewall name is
// a different text built from it.
TEST(RuleView, AKnownManagedRuleShowsItsRecord) {
  RulesFixture f;
  auto created = f.e().create_rule_checked(RulesFixture::spec("Mine"), std::nullopt, true,
                                           RulesFixture::cli());
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "Mine");
  EXPECT_NE(created->firewall_name, "Mine");
  EXPECT_TRUE(created->until_restart);
  auto timed = f.e().create_rule_checked(RulesFixture::spec("T"), 60, false, RulesFixture::cli());
  // The exact comparison works because the harness clock does not advance between the call and the
  // check.
  EXPECT_EQ(timed->expires_at, f.h.clock.wall().plus_seconds(60));
  EXPECT_FALSE(timed->until_restart);
}

// The same rule is put on both guard lists, so the switch alone decides which one the view
// reports. Once the disabled list is emptied and the guard is off, the pending entry left behind
// must not show.
TEST(RuleView, GuardReviewFollowsTheGuardSwitch) {
  RulesFixture f;
  FwRule r;
  r.name = "Other";
  f.e().state.guard.pending.push_back({r.fingerprint(), r, 1, f.h.clock.wall()});
  f.e().state.guard.disabled.push_back({r.fingerprint(), r, 1, f.h.clock.wall()});
  f.e().state.guard.enabled = true;
  auto on = f.e().rule_view(r);
  ASSERT_TRUE(on.review);
  EXPECT_EQ(on.review->state, model::ReviewState::Pending);
  EXPECT_EQ(on.review->id, "review:" + r.fingerprint());
  f.e().state.guard.enabled = false;
  EXPECT_EQ(f.e().rule_view(r).review->state, model::ReviewState::Disabled);
  f.e().state.guard.disabled.clear();
  EXPECT_FALSE(f.e().rule_view(r).review.has_value());
}

// Seven rules, three of them kesp's and four foreign, are enough to show the order, each filter
// and the edges of paging.
TEST(ListRules, FiltersSortAndPaging) {
  RulesFixture f;
  f.add_foreign("b-other", "C:\\Apps\\B.exe");
  f.add_foreign("A-other");
  FwRule svc;
  svc.name = "svc rule";
  svc.service = "dnscache";
  f.fw->held_rules().push_back(svc);
  f.fw->held_rules().push_back(kesp_rule(
      "kesp: Zed", backend::description(sequential_id(1), backend::RuleSource::manual(), "")));
  f.fw->held_rules().push_back(kesp_rule("KESP: case", "x"));  // not kesp's: prefix is exact
  f.fw->held_rules().push_back(kesp_rule("kesp: test", "x", "kesp-test"));
  f.fw->held_rules().push_back(kesp_rule("kesp: Zed", "second with the same name"));

  auto all = f.e().list_rules({});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->total, 7U);
  // Name and description are joined so that one comparison checks the order and also that an
  // untagged description is hidden for kesp's rules ("kesp: test" shows nothing) but shown for
  // foreign ones ("KESP: case" shows x).
  std::vector<std::string> names;
  for (const auto& v : all->items) names.push_back(v.firewall_name + "|" + v.description);
  // Kesp's rules come first, then the foreign ones, each part sorted by name without regard to
  // case: "A-other" before "b-other", "test" before "Zed".
  EXPECT_EQ(names, (std::vector<std::string>{"kesp: test|", "kesp: Zed|", "kesp: Zed|", "A-other|",
                                             "b-other|", "KESP: case|x", "svc rule|"}));
  EXPECT_EQ(all->items[1].id, sequential_id(1).to_string());  // the backend's order kept

  // The rule in the group "kesp-test" counts under this filter too, which makes three.
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.owner = model::OwnerFilter::Kesp; }))->total, 3U);
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.owner = model::OwnerFilter::Foreign; }))->total,
            4U);
  // The word occurs in the service field alone and in another case, so the text filter has to look
  // beyond names.
  auto by_text = f.e().list_rules(with([](auto& p) { p.text = "DNSCACHE"; }));
  ASSERT_EQ(by_text->total, 1U);
  EXPECT_EQ(by_text->items[0].firewall_name, "svc rule");
  // Slash direction and case both differ from the stored "C:\Apps\B.exe", and the filter still
  // matches.
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.program = "c:/apps"; }))->total, 1U);
  // The second "kesp: Zed" has no tag and so no origin, which leaves one match.
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.origin = model::Origin::Manual; }))->total, 1U);

  // Of 7 rules an offset of 5 leaves 2, fewer than the limit of 10.
  EXPECT_EQ(f.e()
                .list_rules(with([](auto& p) {
                  p.limit = 10;
                  p.offset = 5;
                }))
                ->items.size(),
            2U);
  // An offset past the end is no error: the page is empty while the total still counts all 7
  // matches.
  auto past = f.e().list_rules(with([](auto& p) { p.offset = 9; }));
  EXPECT_EQ(past->total, 7U);
  EXPECT_TRUE(past->items.empty());
  // A limit of 0 is raised to 1 and does not mean "no limit".
  EXPECT_EQ(f.e().list_rules(with([](auto& p) { p.limit = 0; }))->items.size(), 1U);
}

// A lookup must pass the backend's error on too; answering "not found" would claim the rule is
// absent when the firewall could not be read.
TEST(ListRules, BackendFailureIsReturned) {
  RulesFixture f;
  f.plan->fail_every(FwOp::ListRules);
  EXPECT_EQ(f.e().list_rules({}).error().code, ErrorCode::Backend);
  EXPECT_EQ(f.e().get_rule("x").error().code, ErrorCode::Backend);
}

TEST(GetRule, FindsByIdInAnyCaseAmongAllRules) {
  RulesFixture f;
  // Starting at 10000 gives all numbers five digits, so sorting by text equals sorting by number
  // and "zzz last" ends up in place 5002.
  for (int i = 0; i < 5001; ++i) f.add_foreign("rule " + std::to_string(10000 + i));
  f.add_foreign("zzz last");
  const auto last = f.e().rule_view(f.fw->held_rules().back());
  // The listing's first 5000 do not hold it; the lookup still finds it.
  auto got = f.e().get_rule(last.id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->firewall_name, "zzz last");
  std::string upper = last.id;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(f.e().get_rule(upper)->firewall_name, "zzz last");
  auto missing = f.e().get_rule("foreign:0000000000000000");
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().details["kind"], "rule");
}

// ---- the listing's index against a plain scan of the firewall

// Random rules of every kind, random changes to the firewall and to the state behind the
// engine's back, and random filters: the index answers as the scan does.
class RandomListings {
 public:
  // Keeps references, so the engine and the firewall state must outlive this object. The seed
  // fixes the sequence of choices, which lets a failing seed be run again.
  RandomListings(Engine& e, memory::MemoryFirewallState& fw, std::uint32_t seed)
      : e_(e), fw_(fw), rng_(seed) {}

  // Groups with a save in flight. Only a firewall that tells versions knows the listing a group
  // found; without them the listing in flight is made from the present one, restored rules last.
  bool groups = false;

  // Returns an index from 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest
  // size_t; callers check for empty lists first.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // True in the given percentage of calls: pick(100) yields 0 to 99, so coin(70) is true for 0 to
  // 69.
  bool coin(int percent = 50) { return static_cast<int>(pick(100)) < percent; }

  // Words that differ only in case provoke ties in sorting and matches in filters. The empty word
  // and letters such as ß and İ, whose case mappings can change the length, reach the edges of the
  // text handling.
  std::string word() {
    static const std::vector<std::string> words = {"alpha", "Alpha",  "ALPHA", "beta",     "Äpfel",
                                                   "äpfel", "zed",    "Zed",   "a",        "",
                                                   "tool",  "Tool x", "ß",     "İstanbul", "dns"};
    return words[pick(words.size())];
  }

  // About one rule in three is built as another program's; the rest look like kesp's, with small
  // shares of a wrong prefix, another group or a missing tag so that the ownership rules are tried
  // as well.
  model::FwRule random_rule() {
    model::FwRule r;
    const std::size_t kind = pick(6);
    // Most tags point at an id handed out by fill, so views join with managed records. The other
    // ids come from the same range of 50 and may or may not have a record.
    const uuid::Uuid id =
        coin(70) && !ids_.empty() ? ids_[pick(ids_.size())] : sequential_id(900000 + pick(50));
    if (kind < 2) {
      r.name = word() + " " + word();
      r.grouping = coin() ? "Tools" : word();
      r.description = coin() ? word() : "";
    } else {
      r.name = std::string(coin(90) ? "kesp: " : "KESP: ") + word() + " " + word();
      r.grouping = coin(80) ? "kesp" : (coin() ? "KESP-test" : "other");
      backend::RuleSource source = backend::RuleSource::manual();
      // Values 4 and 5 fall to the default and keep the manual source, so a third of these rules
      // are manual.
      switch (pick(6)) {
        case 0:
          source = backend::RuleSource::wildcard(sequential_id(800000 + pick(3)));
          break;
        case 1:
          source = backend::RuleSource::profile();
          break;
        case 2:
          source = backend::RuleSource::list("l1");
          break;
        case 3:
          source = backend::RuleSource::hash("abc");
          break;
        default:
          break;
      }
      r.description = coin(85) ? backend::description(id, source, "") : word();
      if (coin()) r.description += " :: " + word();
    }
    if (coin(70))
      r.application = std::string(coin() ? "C:\\Apps\\" : "%ProgramFiles%\\") + word() + ".exe";
    if (coin(20)) r.service = word();
    r.direction = coin() ? model::Direction::In : model::Direction::Out;
    r.action = coin() ? model::Action::Allow : model::Action::Block;
    r.enabled = coin(80);
    return r;
  }

  // Ids are drawn from only 50 values, so two records may share one; the index must then choose
  // the same record as the scan.
  model::ManagedRule random_managed() {
    model::ManagedRule m;
    m.id = sequential_id(900000 + pick(50));
    m.spec.name = word() + " managed";
    m.origin = static_cast<model::Origin>(pick(7));
    m.revision = 1 + pick(3);
    if (coin(30))
      m.expires_at =
          time::Timestamp::from_unix(1'700'000'000 + static_cast<std::int64_t>(pick(1000)));
    if (coin(20)) m.until_boot = time::Timestamp::from_unix(1'600'000'000);
    return m;
  }

  // Managed rules go in first, because random_rule takes the ids for its tags from ids_.
  void fill(std::size_t rules) {
    for (std::size_t i = 0; i < 20; ++i) {
      e_.state.rules.push_back(random_managed());
      ids_.push_back(e_.state.rules.back().id);
    }
    for (std::size_t i = 0; i < rules; ++i) fw_.held_rules().push_back(random_rule());
  }

  // One change somewhere the listing reads from. Changes through the firewall's calls are
  // followed as edits; those made around them are listed again.
  void change() {
    // A live reference to the table, taken through the const overload; only the case that edits
    // around the backend uses the mutable one. Cases that hand a held rule back to the backend
    // copy it first where the call may move or alter the entry.
    const auto& held = std::as_const(fw_).held_rules();
    switch (pick(14)) {
      case 10:
        if (!held.empty()) {
          const std::string name = held[pick(held.size())].name;
          (void)e_.deps.backend->replace_rule(name, random_rule());
        }
        break;
      case 11:
        // Taken from the end, as a failed group's undo takes a create back.
        if (!e_.state.rules.empty()) e_.state.rules.erase(e_.state.rules.end() - 1);
        break;
      case 12:
        if (!e_.state.rules.empty()) ++e_.state.rules[pick(e_.state.rules.size())].revision;
        break;
      case 13: {
        // More edits than are followed one by one.
        const std::size_t n = coin() ? 3 : 70;
        for (std::size_t i = 0; i < n; ++i) (void)e_.deps.backend->add_rule(random_rule());
        break;
      }
      case 9:
        // Rules equal to one held: all are listed, and a removal by its name takes them all.
        if (!held.empty()) {
          const model::FwRule copy = held[pick(held.size())];
          for (int i = coin() ? 1 : 10; i > 0; --i) (void)e_.deps.backend->add_rule(copy);
        }
        break;
      case 0:
        (void)e_.deps.backend->add_rule(random_rule());
        break;
      case 1:
        if (!held.empty()) (void)e_.deps.backend->remove_rule(held[pick(held.size())].name);
        break;
      case 2:
        if (!held.empty()) {
          const model::FwRule r = held[pick(held.size())];
          (void)e_.deps.backend->set_enabled_matching(r, !r.enabled);
        }
        break;
      case 3:
        // Renames a rule directly in the table, with no backend call that could announce the edit.
        if (!held.empty()) fw_.held_rules()[pick(held.size())].name = word();
        break;
      case 4:
        if (!e_.state.rules.empty()) e_.state.rules[pick(e_.state.rules.size())].spec.name = word();
        break;
      case 5:
        if (!e_.state.rules.empty())
          e_.state.rules.erase(e_.state.rules.begin() +
                               static_cast<std::ptrdiff_t>(pick(e_.state.rules.size())));
        break;
      case 6:
        e_.state.rules.push_back(random_managed());
        break;
      case 7: {
        // The state put back as a whole, as a failed save's undo does.
        model::State copy = e_.state;
        // Swapping the ends changes the order of the records without changing their number, which
        // a check of the size alone would miss.
        if (!copy.rules.empty()) std::swap(copy.rules.front(), copy.rules.back());
        e_.state = std::move(copy);
        break;
      }
      default: {
        if (held.empty()) break;
        // Guard entries pile up over a run and may describe rules that have since changed, so
        // their fingerprints need not match anything still held.
        const model::FwRule& r = held[pick(held.size())];
        auto& guard = e_.state.guard;
        guard.enabled = coin();
        if (coin())
          guard.pending.push_back({r.fingerprint(), r, 1, time::Timestamp::from_unix(0)});
        else
          guard.disabled.push_back({r.fingerprint(), r, 1, time::Timestamp::from_unix(0)});
        break;
      }
    }
  }

  // Filters are mostly left unset, since many at once would match nothing. The limits and offsets
  // include edges: 0 for the limit, and 1000 as an offset that usually lies past the end.
  api::RulesListParams random_params() {
    api::RulesListParams p;
    p.owner = static_cast<model::OwnerFilter>(pick(3));
    if (coin(25)) p.text = coin() ? word() : text::to_lower(word());
    if (coin(15)) p.program = coin() ? "c:/apps" : word();
    if (coin(15)) p.direction = coin() ? model::Direction::In : model::Direction::Out;
    if (coin(15)) p.action = coin() ? model::Action::Allow : model::Action::Block;
    if (coin(15)) p.enabled = coin();
    if (coin(20)) p.origin = static_cast<model::Origin>(pick(7));
    if (coin(10)) p.wildcard_id = sequential_id(800000 + pick(3));
    if (coin(70)) p.limit = std::vector<std::uint64_t>{0, 1, 5, 50, 6000}[pick(5)];
    if (coin(50)) p.offset = std::vector<std::uint64_t>{0, 1, 7, 40, 1000}[pick(5)];
    return p;
  }

  // Each step compares one random listing with the scan. In about 40 percent of the steps nothing
  // is changed first, so an index that was kept has to answer new filters. An ASSERT returns from
  // this function only, so the calling test carries on.
  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      if (coin(60)) change();
      const api::RulesListParams p = random_params();
      if (groups && coin(10)) {
        // A group whose save is in flight: listings show the engine as the group found it,
        // whatever changed in the firewall meanwhile.
        const api::RulesListResult saved = scanned_listing(e_, p);
        ASSERT_TRUE(e_.list_rules(p).has_value());
        // The expected answer is scanned before the group opens, because the scan reads the live
        // state and could not reproduce it afterwards.
        e_.begin_writes();
        for (int i = 0; i < 3; ++i) change();
        // Makes sure the state differs even when the three random changes touched only the
        // firewall or did nothing.
        e_.state.rules.push_back(random_managed());
        // No value means the save is parked and still to be written, which is the window the
        // checks inside need.
        if (!e_.end_writes_parked().has_value()) {
          auto during = e_.list_rules(p);
          ASSERT_TRUE(during.has_value());
          ASSERT_EQ(during->total, saved.total) << "step " << step;
          ASSERT_EQ(during->items, saved.items) << "step " << step;
          // On a simulated failure write_parked is not called and the error is passed in its
          // place. The comparison after this block then checks that the index followed the group's
          // undo.
          const bool fails = coin(20);
          auto finished = e_.finish_writes(
              fails ? err(api::KespError(ErrorCode::Internal, "disk full")) : e_.write_parked());
          ASSERT_EQ(finished.has_value(), !fails);
        }
      }
      auto got = e_.list_rules(p);
      ASSERT_TRUE(got.has_value());
      const api::RulesListResult want = scanned_listing(e_, p);
      ASSERT_EQ(got->total, want.total) << "step " << step;
      ASSERT_EQ(got->items, want.items) << "step " << step;
    }
  }

 private:
  Engine& e_;
  memory::MemoryFirewallState& fw_;
  std::mt19937 rng_;
  // Filled once by fill and not pruned, so tags can go on naming managed rules that were deleted
  // later.
  std::vector<uuid::Uuid> ids_;
};

// Runs six seeds, with tables of 70 rules (40 + 30 * 1) up to 220 (40 + 30 * 6), once for each
// kind of firewall.
TEST(ListRules, IndexAnswersAsAScanOverRandomTables) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    // The memory firewall tells its version: the index is kept between listings.
    testing::EngineHarness h;
    EngineDeps d = h.deps();
    // The handle to the firewall's state has to be taken before the dependencies are moved into
    // the engine.
    auto fw = testing::EngineHarness::firewall_state(d);
    auto started = Engine::start("kesp", std::move(d));
    ASSERT_TRUE(started.has_value());
    RandomListings versioned(*started, *fw, seed);
    versioned.groups = true;
    versioned.fill(40 + 30 * seed);
    versioned.run(150);

    // A firewall that tells none is listed every time.
    RulesFixture f;
    // The offset of 100 gives this run other random choices than the versioned one.
    RandomListings listed(f.e(), *f.fw, seed + 100);
    listed.fill(60);
    listed.run(100);
  }
}

// The index is kept while the firewall's version and the managed rules' stamp stay; every road
// by which either changes is seen by the next listing, also those that change the managed rules
// alone (a load, a drift adoption) and those that turn the firewall's listing back (a failed
// group's undo, the saved view shown while a save is in flight).
TEST(ListRules, EveryRoadOfAChangeIsSeenByTheNextListing) {
  testing::EngineHarness h;
  EngineDeps d = h.deps();
  auto fw = testing::EngineHarness::firewall_state(d);
  // Starts from an empty table, because the helper below demands that exactly one rule is listed.
  fw->held_rules().clear();
  auto started = Engine::start("kesp", std::move(d));
  ASSERT_TRUE(started.has_value());
  Engine& e = *started;
  const Caller caller = RulesFixture::cli();
  auto created = e.create_rule_checked(RulesFixture::spec("One"), std::nullopt, false, caller);
  ASSERT_TRUE(created);
  const std::string id = created->id;
  // Reports through EXPECT and ADD_FAILURE, as ASSERT cannot be used in a function that returns a
  // value; a failed check then yields an empty view.
  auto only = [&]() -> api::RuleView {
    auto listed = e.list_rules({});
    EXPECT_TRUE(listed.has_value());
    if (!listed || listed->items.size() != 1) {
      ADD_FAILURE() << "not one rule";
      return {};
    }
    return listed->items[0];
  };
  auto rename = [&](const std::string& name) {
    model::RulePatch patch;
    patch.name = name;
    return e.update_rule(id, patch, std::nullopt, caller);
  };
  EXPECT_EQ(only().name, "One");

  // A load: the managed rules put in whole, the firewall untouched.
  model::State stored = e.state;
  // The firewall still holds the rule under the name made from "One"; only the record says
  // "Loaded", so the listing has to notice a change of the state alone.
  stored.rules[0].spec.name = "Loaded";
  ASSERT_TRUE(h.store.save_state(stored));
  auto loaded = h.store.load_state();
  ASSERT_TRUE(loaded);
  e.state = std::move(*loaded);
  EXPECT_EQ(only().name, "Loaded");

  // A group whose save fails: what a listing in it showed is taken back.
  e.begin_writes();
  ASSERT_TRUE(rename("Undone"));
  // Listing inside the open group matters: it makes the index take in the new name, which the
  // failed save then has to take out again.
  EXPECT_EQ(only().name, "Undone");
  h.faults->save_state = true;
  EXPECT_FALSE(e.end_writes());
  // Switched off again at once, or the later saves in this test would fail as well.
  h.faults->save_state = false;
  EXPECT_EQ(only().name, "Loaded");
  const std::string loaded_fw_name = only().firewall_name;

  // A drift pass that takes in a change made outside kesp: the managed rule alone changes.
  ASSERT_EQ(fw->held_rules().size(), 1U);
  const std::uint64_t revision = only().revision.value_or(0);
  EXPECT_TRUE(only().enabled);
  // The view takes "enabled" from the firewall at once, while the revision stays until the drift
  // pass updates the record.
  fw->held_rules()[0].enabled = false;
  EXPECT_FALSE(only().enabled);
  EXPECT_EQ(only().revision, revision);
  ASSERT_TRUE(e.reconcile_drift());
  EXPECT_EQ(only().revision, revision + 1);

  // A save in flight: the saved view until it lands, then the group's changes, or the saved
  // view again when it failed.
  e.begin_writes();
  ASSERT_TRUE(rename("Parked"));
  // The rename is already in the firewall at this point, yet both names in the listing must still
  // be the saved ones.
  ASSERT_FALSE(e.end_writes_parked().has_value());
  EXPECT_EQ(only().name, "Loaded");
  EXPECT_EQ(only().firewall_name, loaded_fw_name);
  ASSERT_TRUE(e.finish_writes(e.write_parked()));
  EXPECT_EQ(only().name, "Parked");
  // The firewall name is built from the rule's name, so it changes only once the group has landed.
  EXPECT_NE(only().firewall_name, loaded_fw_name);

  e.begin_writes();
  ASSERT_TRUE(rename("Failed"));
  ASSERT_FALSE(e.end_writes_parked().has_value());
  EXPECT_EQ(only().name, "Parked");
  EXPECT_FALSE(e.finish_writes(err(api::KespError(ErrorCode::Internal, "disk full"))));
  EXPECT_EQ(only().name, "Parked");
  // Lookup by id must agree with the listing after the undo.
  EXPECT_EQ(e.get_rule(id)->name, "Parked");
}

}  // namespace
}  // namespace kesp::core::engine
