#include "core/api/short_id.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace kesp::core::api {
namespace {

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

constexpr std::string_view kFull = "85c02b81-04d0-4c78-bae1-1715da4fe446";
constexpr std::string_view kOther = "0b1c0000-0000-4000-8000-000000000000";

// Which listed items a short id stands for: the ids it begins, in any letter case; a rule whose
// firewall name ends in its bracket (adopted from the firewall under a name of its own); a
// wildcard of that name. Each once, in the listing's order.
TEST(ShortIds, StandForTheIdsTheyBeginAndTheBracketOrNameTheyMatch) {
  const std::string adopted = R"({"id":"fd20fe56-0000-4000-8000-000000000001",)"
                              R"("firewall_name":"kesp: stray [85C02B81]"})";
  const struct {
    IdKind kind;
    std::string items;
    std::vector<std::string> matches;
  } cases[] = {
      {IdKind::Rule,
       R"({"id":")" + std::string(kOther) + R"("},{"id":")" + std::string(kFull) + R"("})",
       {std::string(kFull)}},
      {IdKind::Rule,
       R"({"id":"85C02B81-04D0-4C78-BAE1-1715DA4FE446"})",
       {"85C02B81-04D0-4C78-BAE1-1715DA4FE446"}},
      {IdKind::Rule, adopted, {"fd20fe56-0000-4000-8000-000000000001"}},
      {IdKind::Rule,
       adopted + R"(,{"id":")" + std::string(kFull) + R"("})",
       {"fd20fe56-0000-4000-8000-000000000001", std::string(kFull)}},
      // Its own bracket and its id: one rule.
      {IdKind::Rule,
       R"({"id":")" + std::string(kFull) + R"(","firewall_name":"kesp: web [85c02b81]"})",
       {std::string(kFull)}},
      // A bracket that does not end the name, or is not kesp's form, is part of a label.
      {IdKind::Rule,
       R"({"id":"fd20fe56-0000-4000-8000-000000000001","firewall_name":)"
       R"("kesp: stray [85c02b81] [fd20fe56]"},)"
       R"({"id":"fd20fe57-0000-4000-8000-000000000001","firewall_name":"kesp: x[85c02b81]"})",
       {}},
      {IdKind::Wildcard,
       R"({"id":")" + std::string(kOther) + R"(","name":"85C02B81"})",
       {std::string(kOther)}},
      {IdKind::Wildcard,
       R"({"id":")" + std::string(kFull) + R"(","name":"tools"})",
       {std::string(kFull)}},
      {IdKind::Alert,
       R"({"id":")" + std::string(kOther) + R"(","name":"85c02b81"},{"id":")" + std::string(kFull) +
           R"("})",
       {std::string(kFull)}},
      {IdKind::Notification,
       R"({"id":")" + std::string(kOther) + R"(","firewall_name":"kesp: n [85c02b81]"})",
       {}},
      {IdKind::Notification,
       R"({"id":")" + std::string(kFull) + R"("},{"program":"x"},7)",
       {std::string(kFull)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    std::vector<std::string> found;
    const json::Value reply = parsed(R"({"total":99,"items":[)" + c.items + "]}");
    const auto next = collect_matches(c.kind, reply, "85c02b81", 0, found);
    EXPECT_EQ(found, c.matches);
    // Only rules come in pages.
    EXPECT_EQ(next.has_value(), c.kind == IdKind::Rule);
  }
}

TEST(ShortIds, EachKindIsLookedUpInItsListing) {
  const struct {
    IdKind kind;
    std::string call;
  } cases[] = {
      {IdKind::Rule, R"(rules.list {"owner":"kesp","limit":5000,"offset":7})"},
      {IdKind::Wildcard, "wildcards.list {}"},
      {IdKind::Alert, R"(alerts.list {"state":"all"})"},
      {IdKind::Notification, "notifications.list {}"},
  };
  for (const auto& c : cases) {
    const IdListing l = id_listing(c.kind, 7);
    EXPECT_EQ(std::string(l.method) + " " + json::dump(l.params), c.call);
  }
}

// The pages of kesp's rules are read until the total; the offset moves by what came back.
TEST(ShortIds, EveryPageOfRulesIsSearched) {
  std::vector<std::uint64_t> offsets;
  const auto call = [&](std::string_view method,
                        const json::Value& p) -> std::expected<json::Value, std::string> {
    EXPECT_EQ(method, "rules.list");
    const auto offset = p.at("offset").get<std::uint64_t>();
    offsets.push_back(offset);
    const std::string id(offset == 2 ? kFull : kOther);
    return parsed(R"({"total":3,"items":[{"id":")" + id + R"("}]})");
  };
  auto found = ids_matching(IdKind::Rule, "85c02b81", call);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<std::string>{std::string(kFull)});
  EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 1, 2}));
}

// None is the not-found error of a full id, with the service's details; several are named.
TEST(ShortIds, NoneIsNotFoundAndSeveralAreNamed) {
  const struct {
    IdKind kind;
    std::size_t matches;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {IdKind::Rule, 0, ErrorCode::NotFound,
       "no kesp rule has an id beginning with '85c02b81' (the full ids are in 'L')"},
      {IdKind::Wildcard, 0, ErrorCode::NotFound,
       "no wildcard has an id beginning with '85c02b81' or that name (the full ids are in 'L')"},
      {IdKind::Alert, 0, ErrorCode::NotFound,
       "no alert has an id beginning with '85c02b81' (the full ids are in 'L')"},
      {IdKind::Notification, 0, ErrorCode::NotFound,
       "no open notification has an id beginning with '85c02b81' (the full ids are in 'L')"},
      {IdKind::Rule, 2, ErrorCode::InvalidArgument,
       "'85c02b81' stands for 2 kesp rules: id0, id1; give the full id"},
      {IdKind::Alert, 7, ErrorCode::InvalidArgument,
       "'85c02b81' stands for 7 alerts: id0, id1, id2, id3, id4, …; give the full id"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    ids.reserve(c.matches);
    for (std::size_t i = 0; i < c.matches; ++i) ids.push_back("id" + std::to_string(i));
    const KespError e = short_id_error(c.kind, "85c02b81", ids, "L");
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
    const json::Value& d = e.details;
    EXPECT_EQ(d.at("id"), "85c02b81");
    EXPECT_EQ(d.contains("matches"), c.matches > 0) << c.message;
  }
  EXPECT_EQ(json::dump(short_id_error(IdKind::Notification, "85c02b81", {}, "L").details),
            R"({"kind":"notification","id":"85c02b81"})");
}

// What the clients take for an id before any call.
TEST(ShortIds, WhatATextCanBe) {
  const struct {
    IdKind kind;
    std::string_view text;
    bool taken;
  } cases[] = {
      {IdKind::Rule, kFull, true},
      {IdKind::Rule, "85C02B81", true},
      {IdKind::Rule, "foreign:0123456789abcdef", true},
      {IdKind::Rule, "unmanaged:0123456789abcdef", true},
      {IdKind::Rule, "nope", false},
      {IdKind::Rule, "85c02b8", false},
      {IdKind::Rule, "85c02b81a", false},
      {IdKind::Alert, "85c02b81", true},
      {IdKind::Alert, "foreign:0123456789abcdef", false},
      {IdKind::Notification, "85c02b8g", false},
      {IdKind::Wildcard, kFull, true},
  };
  for (const auto& c : cases) EXPECT_EQ(takes_id(c.kind, c.text), c.taken) << c.text;
}

// A short id goes out as the full id it stands for; anything else as given, without a call.
TEST(ShortIds, ResolvedOnlyWhenShort) {
  int calls = 0;
  std::string items;
  const auto call = [&](std::string_view,
                        const json::Value&) -> std::expected<json::Value, std::string> {
    ++calls;
    return parsed(R"({"items":[)" + items + "]}");
  };
  const auto fail = [](const KespError& e) { return e.message; };
  items = R"({"id":")" + std::string(kFull) + R"("})";
  EXPECT_EQ(resolve_id(IdKind::Alert, "85C02B81", "L", call, fail).value_or("?"), kFull);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(resolve_id(IdKind::Alert, kOther, "L", call, fail).value_or("?"), kOther);
  EXPECT_EQ(resolve_id(IdKind::Wildcard, "Browsers", "L", call, fail).value_or("?"), "Browsers");
  EXPECT_EQ(calls, 1);
  items = R"({"id":")" + std::string(kOther) + R"("})";
  EXPECT_EQ(resolve_id(IdKind::Alert, "85c02b81", "L", call, fail).error(),
            "no alert has an id beginning with '85c02b81' (the full ids are in 'L')");
  // A failed listing is the caller's failure, unchanged.
  const auto broken = [](std::string_view,
                         const json::Value&) -> std::expected<json::Value, std::string> {
    return std::unexpected(std::string("broken"));
  };
  EXPECT_EQ(resolve_id(IdKind::Rule, "85c02b81", "L", broken, fail).error(), "broken");
}

}  // namespace
}  // namespace kesp::core::api
