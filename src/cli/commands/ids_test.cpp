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
      {IdKind::Notification, "1b87ddf",
       "'1b87ddf' is not a notification id (the ids are UUIDs or their first 8 hex digits, as "
       "'kesp notifications' lists them)"},
      {IdKind::Alert, "a1",
       "'a1' is not an alert id (the ids are UUIDs or their first 8 hex digits, as 'kesp alerts' "
       "lists them)"},
      {IdKind::Rule, "web",
       "'web' is not a rule id (the ids are UUIDs, foreign: and unmanaged: ids, or the 8 hex "
       "digits in the bracket of a kesp rule's firewall name, as 'kesp rules list' lists them)"},
      {IdKind::Notification, std::string(kUuid), ""},
      {IdKind::Notification, "1b87ddff", ""},
      {IdKind::Alert, std::string(kUuid), ""},
      {IdKind::Alert, "2FF06D34", ""},
      {IdKind::Rule, "foreign:0123456789abcdef", ""},
      {IdKind::Rule, "unmanaged:0123456789abcdef", ""},
      {IdKind::Rule, "85c02b81", ""},
      {IdKind::Wildcard, "Browsers", ""},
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

// A short id finds the one object it stands for in its kind's listing, as kesp-mcp finds it; none
// is the not-found error of a full id (exit 1), several are a usage error naming them (exit 2).
TEST_F(ShortIds, FoundWhenUniqueElseNotFoundOrNamed) {
  const std::string other = R"({"id":"0b1c0000-0000-4000-8000-000000000000"})";
  const std::string full = R"({"id":")" + std::string(kUuid) + R"("})";
  const struct {
    IdKind kind;
    std::string typed;
    std::string items;
    std::string result;  // the id sent, or the error's message
    int exit_code = 0;
  } cases[] = {
      {IdKind::Rule, "85c02b81", other + "," + full, std::string(kUuid)},
      {IdKind::Rule, "85C02B81", full, std::string(kUuid)},
      {IdKind::Rule, "12345678",
       R"({"id":")" + std::string(kUuid) + R"(","firewall_name":"kesp: stray [12345678]"})",
       std::string(kUuid)},
      {IdKind::Rule, "85c02b81", other,
       "no kesp rule has an id beginning with '85c02b81' (the full ids are in 'kesp rules list')",
       1},
      {IdKind::Rule, "85c02b81", full + R"(,{"id":"85c02b81-0000-4000-8000-000000000000"})",
       "'85c02b81' stands for 2 kesp rules: " + std::string(kUuid) +
           ", 85c02b81-0000-4000-8000-000000000000; give the full id",
       2},
      {IdKind::Wildcard, "85c02b81", other + "," + full, std::string(kUuid)},
      {IdKind::Alert, "85c02b81", other + "," + full, std::string(kUuid)},
      {IdKind::Alert, "85c02b81", other,
       "no alert has an id beginning with '85c02b81' (the full ids are in 'kesp alerts')", 1},
      {IdKind::Notification, "85c02b81", full, std::string(kUuid)},
  };
  for (const auto& c : cases) {
    const auto count = static_cast<std::size_t>(std::count(c.items.begin(), c.items.end(), '{'));
    const std::string listed =
        R"({"total":)" + std::to_string(count) + R"(,"items":[)" + c.items + "]}";
    for (const char* method : {"rules.list", "wildcards.list", "alerts.list", "notifications.list"})
      reply(method, listed);
    auto id = resolve_id(c.kind, c.typed, caller());
    EXPECT_EQ(id ? *id : id.error().message(), c.result) << c.typed;
    EXPECT_EQ(id ? 0 : id.error().exit_code(), c.exit_code) << c.result;
    ASSERT_EQ(calls_.size(), 1U) << c.result;
  }
  EXPECT_EQ(calls_, std::vector<std::string>{R"(notifications.list {})"});
  // A full id, a foreign id and a wildcard's name are taken as typed, without a call.
  const std::pair<IdKind, std::string> typed[] = {{IdKind::Rule, std::string(kUuid)},
                                                  {IdKind::Rule, "foreign:0123456789abcdef"},
                                                  {IdKind::Wildcard, "Browsers"},
                                                  {IdKind::Review, "review:0123456789abcdef"}};
  for (const auto& [kind, text] : typed) {
    reply("rules.list", "{}");
    EXPECT_EQ(resolve_id(kind, text, caller()).value_or("?"), text);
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
  auto id = resolve_id(IdKind::Rule, "85c02b81", call);
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, kUuid);
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "1", "2"}));
}

}  // namespace
}  // namespace kesp::cli::commands
