// The filter-list methods through the dispatcher: their refusals, views, audit entries, the keys,
// and that a failed save takes every list change back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backend/testing/faulty_firewall.hpp"
#include "core/backend/testing/renamed_firewall.hpp"
#include "core/crypto/sha256.hpp"
#include "core/dispatch/testing/dispatch_fixture.hpp"
#include "core/json/writer.hpp"
#include "core/lists/list_store.hpp"
#include "core/store/key_protection.hpp"
#include "core/testing/temp_dir.hpp"

namespace kesp::core::dispatch {
namespace {

using model::ClientKind;
using testing::DispatchFixture;
using testing::error_code_of;
using testing::error_details_of;

// Sends requests to an engine held by the fixture and looks past the reply into engine state, the
// saved store, the firewall rules and the audit log, to see what a request left behind. Tests on
// the shared fixture start the engine and say hello as a CLI client before their first call. Tests
// that need another backend, a key protector, a stored state or a failing disk set the engine up
// themselves, because the first three must be in place before it starts. Calls that must succeed
// mostly go through ok, expected refusals straight through f.call. Several tests write engine
// fields directly to reach a situation without a download.
struct Lists : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(f.start());
    ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  }

  // A failed call is reported with its method and parameters, then gives a null value, so the test
  // runs on and its later comparisons fail too.
  json::Value ok(std::string_view method, std::string_view params = {}) {
    auto r = f.call(method, params);
    EXPECT_FALSE(r.error) << method << " " << params << ": " << (r.error ? r.error->message : "");
    return r.result ? *r.result : json::Value();
  }

  // The entry appended last (entries of one time come oldest first).
  audit::AuditEntry last_audit() {
    // The newest time comes first, but entries that share a time run oldest to newest. The entry
    // wanted is therefore the last one of the leading group: with times 5, 5, 3 the loop stops at
    // index 1.
    const auto all = f.audit_entries();
    std::size_t i = 0;
    while (i + 1 < all.size() && all[i + 1].time == all[0].time) ++i;
    // With an empty log the index stays 0, and at() then throws instead of reading past the end.
    return all.at(i);
  }

  DispatchFixture f;
};

// "Mine" gets the id "mine" and is added disabled, because several rows need a list that exists
// but may not be updated.
TEST_F(Lists, EveryRefusalWithItsCodeMessageAndField) {
  ok("lists.add", R"({"name":"Mine","url":"https://example.org/x","kind":"ip","enabled":false})");
  struct Row {
    const char* method;
    std::string params;
    const char* code;
    std::string message;
    const char* field;  // "" when the refusal has no details
  };
  const std::vector<Row> rows = {
      {"lists.remove", R"({"id":"nope"})", "E_NOT_FOUND",
       api::KespError::not_found("list", "nope").message, nullptr},
      {"lists.configure", R"({"id":"nope"})", "E_NOT_FOUND",
       api::KespError::not_found("list", "nope").message, nullptr},
      {"lists.set_enabled", R"({"id":"nope","enabled":true})", "E_NOT_FOUND",
       api::KespError::not_found("list", "nope").message, nullptr},
      {"lists.add", R"({"name":"a|b","url":"https://x","kind":"ip"})", "E_INVALID_ARGUMENT",
       "name must have 1 to 80 characters, without '|' or control characters", "name"},
      {"lists.add", R"({"name":"a","url":"http://x","kind":"ip"})", "E_INVALID_ARGUMENT",
       "only https:// addresses are allowed", "url"},
      {"lists.add", R"({"name":"a","url":"https://u@x/","kind":"ip"})", "E_INVALID_ARGUMENT",
       "addresses with user information are not allowed", "url"},
      {"lists.add", R"({"name":"a","url":"https://x","kind":"ip","auth_key":"a b"})",
       "E_INVALID_ARGUMENT", "the key must have 1 to 200 printable characters without spaces",
       "auth_key"},
      {"lists.add", R"({"name":"a","url":"https://x/{auth_key}","kind":"ip","auth_key":"a/b"})",
       "E_INVALID_ARGUMENT", "the auth key contains characters not allowed in an address",
       "auth_key"},
      {"lists.add", R"({"name":"a","url":"https://x","kind":"ip","keep_days":5})",
       "E_INVALID_ARGUMENT", "only hash lists can accumulate", "keep_days"},
      {"lists.remove", R"({"id":"feodo"})", "E_INVALID_ARGUMENT",
       "built-in lists cannot be removed; disable them instead", "id"},
      {"lists.configure", R"({"id":"mine","auth_key":"","clear_auth_key":true})",
       "E_INVALID_ARGUMENT", "the key must have 1 to 200 printable characters without spaces",
       "auth_key"},
      {"lists.configure", R"({"id":"malwarebazaar","auth_key":"a+b"})", "E_INVALID_ARGUMENT",
       "the auth key contains characters not allowed in an address", "auth_key"},
      {"lists.configure", R"({"id":"mine","keep_days":10})", "E_INVALID_ARGUMENT",
       "only hash lists can accumulate", "keep_days"},
      {"lists.configure", R"({"id":"malwarebazaar","keep_days":0})", "E_INVALID_ARGUMENT",
       "must be between 1 and 365", "keep_days"},
      {"lists.update", R"({"id":"mine"})", "E_INVALID_ARGUMENT",
       "list 'mine' is disabled; enable it first", "id"},
      {"lists.update", R"({"content":"1.2.3.4"})", "E_INVALID_ARGUMENT",
       "a list id is required with content", "id"},
      {"lists.update", R"({"id":"mine","content":"1.2.3.4"})", "E_INVALID_ARGUMENT",
       "the list is disabled", "id"},
      {"lists.update", R"({"id":"nope","content":"1.2.3.4"})", "E_NOT_FOUND",
       api::KespError::not_found("list", "nope").message, nullptr},
      {"lists.set_exceptions", R"({"exceptions":["10.0.0.1","10.0.0.0/33"]})", "E_INVALID_ARGUMENT",
       "'10.0.0.0/33': prefix /33 is too long", "exceptions"},
      // The entry is quoted once: the parser's message names it already.
      {"lists.set_exceptions", R"({"exceptions":["  nope "]})", "E_INVALID_ARGUMENT",
       "'nope' is not an IP address", "exceptions"},
      {"lists.set_exceptions", R"({"exceptions":["10.0.0.1-nope"]})", "E_INVALID_ARGUMENT",
       "'10.0.0.1-nope': 'nope' is not an IP address", "exceptions"},
      {"lists.set_exceptions", R"({"exceptions":["10.0.0.9-10.0.0.1"]})", "E_INVALID_ARGUMENT",
       "'10.0.0.9-10.0.0.1' ends before it starts", "exceptions"},
  };
  // Taken after "Mine" was added, so the comparison below covers the refused calls alone.
  const model::State before = f.engine->state;
  const std::size_t audits = f.audit_entries().size();
  for (const auto& row : rows) {
    const auto r = f.call(row.method, row.params);
    ASSERT_TRUE(r.error) << row.method << " " << row.params;
    EXPECT_EQ(error_code_of(r), row.code) << row.params;
    EXPECT_EQ(r.error->message, row.message) << row.params;
    // A null field marks a row with no field to compare. The E_NOT_FOUND rows use it, and their
    // details are not looked at.
    if (row.field != nullptr) {
      EXPECT_EQ(error_details_of(r)["field"], row.field) << row.params;
    }
  }
  EXPECT_EQ(f.engine->state, before) << "a refusal changes nothing";
  EXPECT_EQ(f.audit_entries().size(), audits) << "and writes no audit entry";

  std::string many = R"({"exceptions":[)";
  // The same address 1001 times would shrink to one exception after duplicates are dropped. The
  // refusal therefore shows that the limit of 1000 counts the entries as sent.
  for (int i = 0; i < 1001; ++i) many += i == 0 ? R"("10.0.0.1")" : R"(,"10.0.0.1")";
  many += "]}";
  const auto too_many = f.call("lists.set_exceptions", many);
  ASSERT_TRUE(too_many.error);
  EXPECT_EQ(too_many.error->message, "at most 1000 exceptions");
  EXPECT_EQ(error_details_of(too_many)["field"], "exceptions");

  // Fills up from the current count, since the built-in lists count towards the 50 as well. The
  // shared name "x" is no obstacle, because ids and not names have to be unique.
  for (int i = static_cast<int>(f.engine->state.lists.sources.size()); i < 50; ++i)
    ok("lists.add", R"({"name":"x","url":"https://example.org/x","kind":"ip","enabled":false})");
  // These parameters are valid in themselves, so the refusal comes from the limit alone.
  const auto full = f.call("lists.add", R"({"name":"x","url":"https://x","kind":"ip"})");
  ASSERT_TRUE(full.error);
  EXPECT_EQ(full.error->message, "at most 50 lists");
  EXPECT_EQ(error_details_of(full)["field"], "name");

  // Set on the engine's settings directly, after the other refusals, because this profile stops
  // updates as a whole.
  f.settings().profile = model::Profile::High;
  const auto paused = f.call("lists.update", "{}");
  ASSERT_TRUE(paused.error);
  EXPECT_EQ(error_code_of(paused), "E_CONFLICT");
  EXPECT_EQ(paused.error->message,
            "updates are paused: profile 'high' blocks all connections, also the downloads of "
            "filter lists");
  EXPECT_TRUE(error_details_of(paused).is_null());
}

// The engine is started by hand here, because the backend has to be exchanged in the dependencies
// before they are moved into the engine.
TEST(ListsOnWindows, ContentIsRefusedOffTheMemoryBackend) {
  DispatchFixture f;
  engine::EngineDeps deps = f.harness.deps();
  // The wrapper takes over the fixture's own backend. The engine then no longer treats it as the
  // memory backend, which is what the refusal below depends on.
  deps.backend = std::make_unique<backend::testing::RenamedFirewall>(std::move(deps.backend));
  auto started = engine::Engine::start("kesp", std::move(deps));
  ASSERT_TRUE(started);
  // Put into the fixture's slot so that hello and call reach this engine.
  f.engine.emplace(std::move(*started));
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);
  const auto r = f.call("lists.update", R"({"id":"feodo","content":"1.2.3.4"})");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(error_code_of(r), "E_UNSUPPORTED");
  EXPECT_EQ(r.error->message, "list content can only be supplied with the memory backend");
  EXPECT_TRUE(error_details_of(r).is_null());

  // Without downloads, neither the refusal nor the listing offers what this backend refuses.
  f.engine->downloads = false;
  // Compared as a whole text: with the memory backend the same sentence goes on to name 'kesp dev
  // list-content'.
  const std::string off =
      "filter list downloads are switched off (kesp-service runs with --no-downloads)";
  const auto update = f.call("lists.update", "{}");
  ASSERT_TRUE(update.error);
  EXPECT_EQ(update.error->message, off);
  const auto listed = f.call("lists.list", "{}");
  ASSERT_TRUE(listed.result);
  EXPECT_EQ((*listed.result)["downloads_off"], off);
}

// Switching downloads off does not stop lists from being added or enabled. It changes what they
// promise: nothing is shown as updating, and no next download is given.
TEST_F(Lists, WithoutDownloadsAnUpdateIsRefusedAndNothingWaits) {
  f.engine->downloads = false;
  EXPECT_EQ(
      ok("lists.add", R"({"name":"Mine","url":"https://example.org/x","kind":"ip"})")["updating"],
      false);
  // Counted after the add, which writes an entry of its own.
  const std::size_t audits = f.audit_entries().size();
  // Both forms are refused alike, the update of all lists and the update of one.
  for (const char* params : {"{}", R"({"id":"mine"})"}) {
    const auto r = f.call("lists.update", params);
    ASSERT_TRUE(r.error) << params;
    EXPECT_EQ(error_code_of(r), "E_UNSUPPORTED");
    EXPECT_EQ(r.error->message,
              "filter list downloads are switched off (kesp-service runs with --no-downloads); "
              "'kesp dev list-content' supplies a list's content");
  }
  EXPECT_EQ(f.audit_entries().size(), audits);
  // The listing says so, and shows no download due for good.
  const auto listed = ok("lists.list");
  EXPECT_EQ(listed["downloads_off"],
            "filter list downloads are switched off (kesp-service runs with --no-downloads); "
            "'kesp dev list-content' supplies a list's content");
  // The key must be absent and not null, and this goes for the built-in lists as well as for the
  // added one.
  for (const auto& item : listed["items"]) {
    EXPECT_EQ(item["updating"], false) << item;
    EXPECT_FALSE(item.contains("next_update")) << item;
  }
  // Enabling still succeeds. The list has no cached content yet, so it stays in "waiting", here
  // without a time.
  const auto enabled = ok("lists.set_enabled", R"({"id":"feodo","enabled":true})");
  EXPECT_EQ(enabled["state"], "waiting");
  EXPECT_FALSE(enabled.contains("next_update")) << enabled;
  // Supplied content still works.
  EXPECT_EQ(json::dump(ok("lists.update", R"({"id":"mine","content":"11.0.0.1\n"})")),
            R"({"queued":["mine"]})");
}

TEST_F(Lists, AddShowsAWaitingListAndAuditsWithoutTheKey) {
  // The name is trimmed, and its lower-case form with a hyphen for the space becomes the id: "  My
  // List  " gives "My List" and "my-list". The interval of 0 hours is raised to 1 instead of being
  // refused.
  const auto v = ok("lists.add", R"({"name":"  My List  ","url":"https://example.org/x",)"
                                 R"("kind":"ip","interval_hours":0})");
  // next_update equals the present time of the test clock, because a list without content is due
  // at once and does not wait for its first interval.
  EXPECT_EQ(json::dump(v),
            R"({"id":"my-list","name":"My List","url":"https://example.org/x","kind":"ip",)"
            R"("enabled":true,"builtin":false,"interval_hours":1,"has_auth_key":false,)"
            R"("state":"waiting","status":{"entries":0,"unchanged":false},"rules":0,)"
            R"("next_update":")" +
                f.harness.clock.wall().to_string() + R"(","updating":true})");
  // The entry keeps a yes or no for the key, so the log tells that one was given without holding
  // it.
  const auto entry = last_audit();
  EXPECT_EQ(entry.action, "list.add");
  EXPECT_EQ(json::dump(entry.details),
            R"({"name":"My List","url":"https://example.org/x","kind":"ip",)"
            R"("interval_hours":1,"enabled":true,"auth_key":false})");
  // "my list" leads to the same id as "My List", so the second list gets the suffix -2. The
  // address plays no part in this.
  EXPECT_EQ(
      ok("lists.add", R"({"name":"my list","url":"https://example.org/y","kind":"ip"})")["id"],
      "my-list-2");

  const auto all = ok("lists.list");
  // Five built-in lists come first and the two added ones after them, 5 + 2 = 7. Index 5 further
  // down is therefore "My List".
  EXPECT_EQ(all["items"].size(), 7U);
  EXPECT_EQ(all["items"][0]["id"], "spamhaus-drop-v4");
  EXPECT_EQ(all["items"][0]["state"], "disabled");
  EXPECT_FALSE(all["items"][0].contains("next_update"));
  EXPECT_EQ(all["protected"].size(), 15U);
  EXPECT_EQ(all["protected"][14], "ff00::/8");
  EXPECT_FALSE(all.contains("paused"));
  EXPECT_FALSE(all.contains("downloads_off"));
  EXPECT_FALSE(all.contains("updater")) << "the updater program is not known";
  // The updater key appears once the path is known and is left out before that, as the check above
  // shows.
  f.engine->set_updater_program("C:\\kesp\\kesp-service.exe");
  EXPECT_EQ(ok("lists.list")["updater"], "C:\\kesp\\kesp-service.exe");

  f.settings().profile = model::Profile::High;
  const auto high = ok("lists.list");
  EXPECT_EQ(high["paused"],
            "profile 'high' blocks all connections, also the downloads of filter lists");
  // The added list is enabled, so it turns from "waiting" to "paused" and loses its next_update.
  // Its own settings have not changed.
  EXPECT_EQ(high["items"][5]["state"], "paused");
  EXPECT_FALSE(high["items"][5].contains("next_update"));
}

TEST_F(Lists, ConfigureSetEnabledAndRemove) {
  ok("lists.add", R"({"name":"Mine","url":"https://example.org/x","kind":"hash","enabled":false})");
  // 10000 hours are lowered to the maximum of 720, whereas keep_days outside 1 to 365 is refused.
  // The list is a hash list because keep_days is not accepted for the kind "ip".
  auto c = ok("lists.configure", R"({"id":"mine","interval_hours":10000,"keep_days":30,)"
                                 R"("auth_key":"k-1"})");
  EXPECT_EQ(c["interval_hours"], 720);
  EXPECT_EQ(c["keep_days"], 30);
  EXPECT_EQ(c["has_auth_key"], true);
  EXPECT_EQ(json::dump(last_audit().details),
            R"({"interval_hours":720,"keep_days":30,"auth_key":"set"})");
  // A call that names no setting still succeeds and is audited. Leaving the key out keeps the
  // stored one, so a client need not send it again to change something else.
  ok("lists.configure", R"({"id":"mine"})");
  EXPECT_EQ(last_audit().details["auth_key"], "unchanged");
  EXPECT_TRUE(f.engine->state.lists.sources.back().auth_key);
  // With a valid new key and clear_auth_key together, clearing wins: "k-2" is not stored, and the
  // entry says "cleared" and not "set".
  c = ok("lists.configure", R"({"id":"mine","auth_key":"k-2","clear_auth_key":true})");
  EXPECT_EQ(last_audit().details["auth_key"], "cleared");
  EXPECT_EQ(c["has_auth_key"], false);

  // The same value again: the view, nothing audited, nothing saved.
  const std::size_t audits = f.audit_entries().size();
  // Taken together with the audit count, to show that a repeated setting does not even reach the
  // disk.
  const std::size_t saves = f.saves->saves;
  EXPECT_EQ(ok("lists.set_enabled", R"({"id":"mine","enabled":false})")["state"], "disabled");
  EXPECT_EQ(f.audit_entries().size(), audits);
  EXPECT_EQ(f.saves->saves, saves);

  // The flag is set by hand, and enabling a list has to reset it.
  f.engine->state.lists.conflict = true;
  // Enabling also asks for a download at once, which is why the view says updating.
  EXPECT_EQ(ok("lists.set_enabled", R"({"id":"mine","enabled":true})")["updating"], true);
  EXPECT_FALSE(f.engine->state.lists.conflict);
  EXPECT_EQ(last_audit().action, "list.enable");
  // Without an id the update covers the enabled lists. "mine" is the one enabled list here, so the
  // built-in ones are not queued.
  EXPECT_EQ(json::dump(ok("lists.update", "{}")), R"({"queued":["mine"]})");
  EXPECT_EQ(json::dump(last_audit().details), R"({"lists":["mine"]})");

  EXPECT_EQ(json::dump(ok("lists.remove", R"({"id":"mine"})")), R"({"deleted":true})");
  EXPECT_EQ(last_audit().action, "list.remove");
  // The request queued above has to go with the list, or it would stay behind under an id that no
  // longer belongs to a list.
  EXPECT_FALSE(f.engine->list_update_requests.contains("mine"));
  EXPECT_FALSE(f.engine->find_list("mine"));
}

TEST_F(Lists, ExceptionsAreCanonicalOnceEachAndAudited) {
  const auto r = ok("lists.set_exceptions",
                    R"({"exceptions":["10.0.0.1"," 10.0.0.1 ","","192.0.2.0/255.255.255.0"]})");
  EXPECT_EQ(json::dump(r), R"({"exceptions":["10.0.0.1","192.0.2.0/24"]})");
  EXPECT_EQ(json::dump(last_audit().details),
            R"({"before":[],"after":["10.0.0.1","192.0.2.0/24"]})");
  // The parsed ranges have to follow the stored texts in the same call, since they are what is in
  // force.
  EXPECT_EQ(f.engine->exception_ranges.ipv4.size(), 2U);
}

// The state is saved before the engine starts, because "bogus" cannot come in through
// lists.set_exceptions, which refuses such a text. Two of the three texts are in force, yet all
// three stay stored.
TEST(ListExceptions, AStoredTextThatDoesNotReadIsSkippedAloneWithOneAlert) {
  DispatchFixture f;
  model::State s;
  s.lists.exceptions = {"10.0.0.1", "bogus", "192.0.2.0/24"};
  ASSERT_TRUE(f.harness.store.save_state(s));
  ASSERT_TRUE(f.start());
  EXPECT_EQ(f.engine->exception_ranges.ipv4.size(), 2U);
  EXPECT_EQ(f.engine->state.lists.exceptions.size(), 3U) << "the stored texts stay";
  ASSERT_EQ(f.engine->alerts.size(), 1U);
  EXPECT_EQ(f.engine->alerts[0].kind, model::AlertKind::ApplyFailed);
  EXPECT_EQ(f.engine->alerts[0].message,
            "the list exception 'bogus' cannot be read and is not in force: 'bogus' is not an IP "
            "address");
  // Reads the same three texts a second time, so the same problem is met again.
  f.engine->load_list_exceptions();
  EXPECT_EQ(f.engine->alerts.size(), 1U) << "renewed, not repeated";
}

TEST(ListKeys, StoredOnlyProtectedAndNeverShown) {
  core::testing::TempDir dir("kesp-list-keys");
  DispatchFixture f;
  model::State s;
  model::ListSource old;
  old.id = "old";
  old.name = "Old";
  old.url = "https://example.org/{auth_key}";
  old.auth_key = "plain-secret";
  s.lists.sources.push_back(old);
  ASSERT_TRUE(f.harness.store.save_state(s));
  engine::EngineDeps deps = f.harness.deps();
  // The test keeps a share of the protector, so it can turn stored keys back into plain text and
  // compare them.
  auto keys = std::make_shared<const store::KeyProtector>(dir.path());
  deps.keys = keys;
  auto started = engine::Engine::start("kesp", std::move(deps));
  ASSERT_TRUE(started);
  f.engine.emplace(std::move(*started));
  ASSERT_FALSE(f.hello(ClientKind::Cli).error);

  // Start protected the earlier version's plain key and saved it.
  const auto stored = f.harness.store.load_state().value().lists.sources.front().auth_key;
  // Read from the store and not from the engine, which proves that the protected form was written
  // to disk and does not exist in memory alone.
  ASSERT_TRUE(stored);
  EXPECT_TRUE(store::KeyProtector::is_protected(*stored));
  EXPECT_EQ(keys->unprotect(*stored), "plain-secret");

  const auto added = f.call("lists.add", R"({"name":"Keyed","url":"https://example.org/{auth_key})"
                                         R"(","kind":"ip","auth_key":"top-secret"})");
  ASSERT_FALSE(added.error);
  const auto& src = f.engine->state.lists.sources.back();
  ASSERT_TRUE(src.auth_key);
  EXPECT_TRUE(store::KeyProtector::is_protected(*src.auth_key));
  // Checking the prefix or form alone would not show that the right key was protected, so the
  // value is turned back and compared.
  EXPECT_EQ(keys->unprotect(*src.auth_key), "top-secret");
  ASSERT_FALSE(f.call("lists.configure", R"({"id":"keyed","auth_key":"next-secret"})").error);
  EXPECT_EQ(keys->unprotect(*f.engine->state.lists.sources.back().auth_key), "next-secret");

  // Gathers the listing and the details of the audit entries in one text, so a single search per
  // key covers both places.
  std::string seen = json::dump(*f.call("lists.list").result);
  for (const auto& e : f.audit_entries()) seen += json::dump(e.details);
  for (const char* secret : {"plain-secret", "top-secret", "next-secret"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  EXPECT_EQ(seen.find(*src.auth_key), std::string::npos) << "nor its protected form";
}

// Each list write refused by a full disk leaves state, caches, requests, firewall and audit log
// as they were; the same call then succeeds.
TEST(ListWrites, EveryListWriteIsTakenBackWhenItsSaveFails) {
  struct Case {
    const char* method;
    const char* params;
  };
  // The cases include enabling and disabling, and supplied content, because these touch more than
  // the saved state: ranges, firewall rules, pending requests or the cache file.
  const std::vector<Case> cases = {
      {"lists.add", R"({"name":"New","url":"https://example.org/n","kind":"ip"})"},
      {"lists.remove", R"({"id":"mine"})"},
      {"lists.configure", R"({"id":"mine","interval_hours":5,"auth_key":"k"})"},
      {"lists.set_enabled", R"({"id":"feodo","enabled":true})"},
      {"lists.set_enabled", R"({"id":"mine","enabled":false})"},
      {"lists.set_exceptions", R"({"exceptions":["11.0.0.1"]})"},
      {"lists.update", R"({"id":"mine","content":"11.0.0.1\n11.0.0.9\n"})"},
  };
  // A new engine for each case, since the retry at the end succeeds and would otherwise change the
  // starting point of the next case.
  for (const auto& c : cases) {
    DispatchFixture f;
    ASSERT_TRUE(f.start());
    ASSERT_FALSE(f.hello(ClientKind::Cli).error);
    f.engine->set_updater_program("C:\\kesp\\kesp-service.exe");
    ASSERT_FALSE(
        f.call("lists.add", R"({"name":"Mine","url":"https://example.org/m","kind":"ip"})").error);
    // Gives "mine" ranges without a download. Together with the refresh below, list rules are in
    // the firewall before the snapshot, so a rule lost in a refused call is noticed.
    f.engine->list_ranges["mine"] =
        engine::RangeSet{{ipset::parse_range("11.0.0.0/30").value()}, {}};
    // A cache for the disabled built-in list, so that enabling it has content to load. Without it,
    // the enabling case would have no ranges or rules to take back.
    ASSERT_TRUE(f.engine->list_store->save("feodo", "# cache\n12.0.0.1\n"));
    f.engine->refresh_list_rules();

    // The tuple holds copies and not references, so a snapshot stays as it was while the engine
    // changes. The audit log is compared by its number of entries, the cache file of "mine" by its
    // content.
    auto world = [&] {
      return std::tuple{f.engine->state,
                        f.firewall->rules(),
                        f.engine->list_ranges,
                        f.engine->list_update_requests,
                        f.engine->exception_ranges,
                        f.audit_entries().size(),
                        f.engine->list_store->load("mine")};
    };
    // Written before the snapshot so that the file is part of it. A refused removal or update must
    // leave this text in place.
    ASSERT_TRUE(f.engine->list_store->save("mine", "# cache\n11.0.0.1\n"));
    const auto before = world();
    f.saves->fail_saves = true;
    const auto refused = f.call(c.method, c.params);
    ASSERT_TRUE(refused.error) << c.method << " " << c.params;
    EXPECT_EQ(refused.error->message, "I/O error: No space left on device") << c.params;
    EXPECT_EQ(world(), before) << c.params;
    // The same request, unchanged, has to go through once saving works again, so the refused
    // attempt must not leave anything that blocks it.
    f.saves->fail_saves = false;
    EXPECT_FALSE(f.call(c.method, c.params).error) << c.params;
    // Guards the comparison above: if a call changed nothing even when it succeeds, "nothing
    // changed" after the refusal would prove nothing.
    EXPECT_NE(world(), before) << c.params;
  }
}

// The cache is saved while the list is still disabled, so its ranges can take effect as soon as
// the list is enabled, with no download in between.
TEST_F(Lists, RulesFollowEnablingAndRemovalAfterTheSave) {
  f.engine->set_updater_program("C:\\kesp\\kesp-service.exe");
  ASSERT_TRUE(f.engine->list_store->save("feodo",
                                         "# kesp filter list cache (merged ranges)\n"
                                         "11.0.0.0/30\n"));
  const auto v = ok("lists.set_enabled", R"({"id":"feodo","enabled":true})");
  EXPECT_EQ(v["state"], "ok") << "the cache counts at once";
  // The view counts the blocking rules, one in and one out. The firewall holds a third rule with
  // the same name prefix, the one for the updater, so the two numbers differ.
  EXPECT_EQ(v["rules"], 2);
  std::size_t list_rules = 0;
  for (const auto& r : f.firewall->rules())
    list_rules += r.name.starts_with("kesp: list ") ? 1U : 0U;
  EXPECT_EQ(list_rules, 3U) << "in, out and the updater rule";
  EXPECT_EQ(last_audit().action, "lists.apply") << "after the change's own entry";

  // Feodo was the one enabled list, so the updater rule goes as well and no rule with the prefix
  // may remain.
  ok("lists.set_enabled", R"({"id":"feodo","enabled":false})");
  for (const auto& r : f.firewall->rules())
    EXPECT_FALSE(r.name.starts_with("kesp: list ")) << r.name;
  EXPECT_TRUE(f.engine->list_store->load("feodo")) << "disabling keeps the cache file";
}

// Follows one supplied text from the request through audit log, cache file and firewall, then
// sends it again, then sends text with no valid entry.
TEST_F(Lists, SuppliedContentIsJudgedCachedAuditedAndBlocked) {
  f.engine->set_updater_program("C:\\kesp\\kesp-service.exe");
  ok("lists.set_enabled", R"({"id":"feodo","enabled":true})");
  const std::string content = "# Feodo Tracker\n203.0.113.7\n198.51.100.0/24\n10.1.2.3\n";
  std::string params = R"({"id":"feodo","content":)";
  // The content has line breaks, which must be escaped to stand in a JSON string.
  json::append_quoted(params, content);
  params += "}";
  EXPECT_EQ(json::dump(ok("lists.update", params)), R"({"queued":["feodo"]})");
  // One time on the manual clock: the entries come in the order they were written.
  const auto entries = f.audit_entries();
  // Gives the last entry of an action, which matters for lists.apply: enabling the list has
  // already written one for the updater rule. If the action is missing, it gives an empty entry
  // and the comparison fails.
  auto find = [&](std::string_view action) {
    audit::AuditEntry last;
    for (const auto& e : entries)
      if (e.action == action) last = e;
    return last;
  };
  // The request is logged with the length of the content, not with the content itself.
  EXPECT_EQ(json::dump(find("list.update_requested").details),
            R"({"content":)" + std::to_string(content.size()) + "}");
  const auto update = find("list.update");
  // The client asks, but the service carries out the update, so this entry names the service and
  // the one for the request stands apart from it.
  EXPECT_EQ(update.client.kind, ClientKind::Service);
  EXPECT_EQ(update.reason, "filter list update");
  // The version is "sha256:" and the first 16 hexadecimal digits of the hash of the raw text,
  // comment line included. previous is null because nothing was accepted before.
  EXPECT_EQ(json::dump(update.details), R"({"entries":3,"previous":null,"version":"sha256:)" +
                                            crypto::sha256_hex(content).substr(0, 16) +
                                            R"(","changed":true})");
  // In and out; the updater rule came with the enabling.
  EXPECT_EQ(json::dump(find("lists.apply").details),
            R"({"added":2,"replaced":0,"removed":0,"failed":0})");

  auto v = ok("lists.list")["items"][3];
  EXPECT_EQ(v["state"], "ok");
  EXPECT_EQ(v["rules"], 2);
  EXPECT_EQ(v["status"]["entries"], 3);
  EXPECT_EQ(v["status"]["unchanged"], false);
  EXPECT_EQ(f.engine->list_store->load("feodo"),
            "# kesp filter list cache (merged ranges)\n10.1.2.3\n198.51.100.0/24\n203.0.113.7\n");
  std::string blocked;
  // Picks the inbound rule by its name; "1/1" shows that the addresses fit into a single rule for
  // this direction.
  for (const auto& r : f.firewall->rules())
    if (r.name.starts_with("kesp: list abuse.ch Feodo Tracker in 1/1"))
      blocked = r.remote_addresses;
  EXPECT_EQ(blocked, "198.51.100.0/24,203.0.113.7") << "the protected 10.0.0.0/8 is never blocked";

  // The same content again: unchanged, no rule work.
  const std::size_t applies = f.harness.audit_log.query({}).value().size();
  ok("lists.update", params);
  EXPECT_EQ(last_audit().action, "list.update");
  EXPECT_EQ(last_audit().details["changed"], false);
  // Two new entries, the request and the update. A third would be lists.apply, which must not
  // appear when the ranges are the same.
  EXPECT_EQ(f.harness.audit_log.query({}).value().size(), applies + 2);
  EXPECT_EQ(ok("lists.list")["items"][3]["status"]["unchanged"], true);

  // Rejected content keeps what was accepted.
  ok("lists.update", R"({"id":"feodo","content":"junk\nmore junk\n"})");
  EXPECT_EQ(last_audit().action, "list.reject");
  v = ok("lists.list")["items"][3];
  // The state reports the failure, while the entry count of 3 and the 2 rules still belong to the
  // last accepted content, so a bad download does not lift the blocking.
  EXPECT_EQ(v["state"], "error");
  EXPECT_EQ(v["status"]["error"], "the download contains no valid entry (2 lines, first: 'junk')");
  EXPECT_EQ(v["status"]["entries"], 3);
  EXPECT_EQ(v["rules"], 2);
}

}  // namespace
}  // namespace kesp::core::dispatch
