#include "ui/logic/audit_texts.hpp"

#include <gtest/gtest.h>

namespace kesp::ui::logic {
namespace {

using sorting::SortMap;
using sorting::SortSpec;

TEST(AuditTexts, CaptionNamesOnlyAKnownSort) {
  struct Case {
    std::optional<SortSpec> sort;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt,
       "Newest 200 entries. Every change made through the CLI, MCP, this window or by kesp "
       "itself."},
      {SortSpec{"time", true},
       "Newest 200 entries, sorted by time ↓. Every change made through the CLI, MCP, this "
       "window or by kesp itself."},
      {SortSpec{"action", false},
       "Newest 200 entries, sorted by action ↑. Every change made through the CLI, MCP, this "
       "window or by kesp itself."},
      {SortSpec{"nonsense", false},
       "Newest 200 entries. Every change made through the CLI, MCP, this window or by kesp "
       "itself."},
  };
  for (const Case& c : cases) {
    SortMap sorts;
    if (c.sort) sorts.emplace("change_log", *c.sort);
    // Another table's sort never shows here.
    sorts.emplace("rules", SortSpec{"name", false});
    EXPECT_EQ(change_log_caption(sorts), c.want);
  }
}

TEST(AuditTexts, RowCells) {
  core::audit::AuditEntry e;
  e.action = "rule.create";
  e.client.kind = core::model::ClientKind::Cli;
  e.client.name = "kesp";
  e.object.type = core::model::ObjectType::Rule;
  e.object.id = "abc";
  e.reason = "why";
  auto t = audit_row_texts(e);
  EXPECT_EQ(t.action, "rule.create");
  EXPECT_EQ(t.client, "cli kesp");
  EXPECT_EQ(t.object, "rule abc");
  EXPECT_EQ(t.reason, "why");
  EXPECT_EQ(t.time.size(), 19u);

  e.object.id.reset();
  e.reason.reset();
  t = audit_row_texts(e);
  EXPECT_EQ(t.object, "rule");
  EXPECT_EQ(t.reason, "");
}

}  // namespace
}  // namespace kesp::ui::logic
