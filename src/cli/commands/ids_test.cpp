#include "cli/commands/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/commands/testing/scripted_service.hpp"

namespace kesp::cli::commands {
namespace {

constexpr std::string_view kUuid = "85c02b81-04d0-4c78-bae1-1715da4fe446";

// A text that is no id of its kind is answered before any call, naming what the id is and where
// the ids are listed; the service would answer with its UUID parser's words.
TEST(Ids, WhatIsNoIdIsToldInTheCommandLinesWords) {
  const struct {
    IdKind kind;
    std::string id;
    std::string refusal;  // empty: taken
  } cases[] = {
      {IdKind::Notification, "1b87ddff",
       "'1b87ddff' is not a notification id (the ids are UUIDs, as 'kesp notifications' lists "
       "them)"},
      {IdKind::Alert, "a1",
       "'a1' is not an alert id (the ids are UUIDs, as 'kesp alerts' lists them)"},
      {IdKind::Rule, "web",
       "'web' is not a rule id (the ids are UUIDs, or foreign: and unmanaged: ids, as 'kesp rules "
       "list' lists them)"},
      {IdKind::Notification, std::string(kUuid), ""},
      {IdKind::Alert, std::string(kUuid), ""},
      {IdKind::Rule, "foreign:0123456789abcdef", ""},
      {IdKind::Rule, "unmanaged:0123456789abcdef", ""},
      {IdKind::Notification, "foreign:0123456789abcdef",
       "'foreign:0123456789abcdef' is not a notification id"},
      {IdKind::Review, "review:nothex",
       "'review:nothex' is not a review id (the ids are review:<16 hex digits> ids, as 'kesp "
       "guard' lists them)"},
      {IdKind::Review, std::string(kUuid),
       "'85c02b81-04d0-4c78-bae1-1715da4fe446' is not a review"},
      {IdKind::Review, "review:0123456789ABCDEF", ""},
      {IdKind::Review, "0123456789abcdef", ""},
  };
  for (const auto& c : cases) {
    const CliStatus st = check_id(c.kind, c.id);
    if (c.refusal.empty()) {
      EXPECT_TRUE(st) << c.id;
      continue;
    }
    ASSERT_FALSE(st) << c.id;
    EXPECT_EQ(st.error().exit_code(), 2);
    EXPECT_EQ(st.error().message().rfind(c.refusal, 0), 0U) << st.error().message();
  }
}

class ShortIds : public testing::ScriptedService {};

// The bracket of a firewall name, "kesp: web [85c02b81]", finds its rule when one kesp rule's id
// begins with it; otherwise the answer says where the full id is.
TEST_F(ShortIds, FoundWhenUniqueElseToldWhereTheFullIdIs) {
  const struct {
    std::string typed;
    std::string items;
    std::string result;
  } cases[] = {
      {"85c02b81",
       R"({"id":"0b1c0000-0000-4000-8000-000000000000"},{"id":")" + std::string(kUuid) + R"("})",
       std::string(kUuid)},
      {"85C02B81", R"({"id":")" + std::string(kUuid) + R"("})", std::string(kUuid)},
      {"85c02b81", R"({"id":"0b1c0000-0000-4000-8000-000000000000"})",
       "no kesp rule has an id beginning with '85c02b81' (the full ids are in 'kesp rules list')"},
      {"85c02b81",
       R"({"id":")" + std::string(kUuid) + R"("},{"id":"85c02b81-0000-4000-8000-000000000000"})",
       "2 kesp rules have ids beginning with '85c02b81'; give the full id ('kesp rules list "
       "--text 85c02b81' shows them)"},
  };
  for (const auto& c : cases) {
    const auto count = static_cast<std::size_t>(std::count(c.items.begin(), c.items.end(), '{'));
    reply("rules.list", R"({"total":)" + std::to_string(count) + R"(,"items":[)" + c.items + "]}");
    auto id = resolve_rule_id(c.typed, caller());
    EXPECT_EQ(id ? *id : id.error().message(), c.result) << c.typed;
    EXPECT_EQ(calls_,
              std::vector<std::string>{R"(rules.list {"owner":"kesp","limit":5000,"offset":0})"});
  }
  // A full id and a foreign id are taken as typed, without a call.
  for (const std::string& typed : {std::string(kUuid), std::string("foreign:0123456789abcdef")}) {
    reply("rules.list", "{}");
    EXPECT_EQ(resolve_rule_id(typed, caller()).value_or("?"), typed);
    EXPECT_TRUE(calls_.empty());
  }
}

// More kesp rules than a page holds: the pages are read until the total (one item per page stands
// for a full page here: the offset moves by what came back).
TEST(ShortIdPages, EveryPageIsSearched) {
  std::vector<std::string> offsets;
  const lists::Caller call = [&](std::string_view, const core::json::Value& p) {
    const auto offset = p.at("offset").get<std::uint64_t>();
    offsets.push_back(std::to_string(offset));
    const std::string id(offset == 2 ? kUuid : "0b1c0000-0000-4000-8000-000000000000");
    return CliResult<core::json::Value>(
        testing::parse_json(R"({"total":3,"items":[{"id":")" + id + R"("}]})"));
  };
  auto id = resolve_rule_id("85c02b81", call);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, kUuid);
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "1", "2"}));
}

}  // namespace
}  // namespace kesp::cli::commands
