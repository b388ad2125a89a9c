#include "mcp/tools/catalogue.hpp"

#include <gtest/gtest.h>

namespace kesp::mcp::tools {
namespace {

// Tools of one record publish the one cached schema, not copies; records of the same shape but
// their own descriptions do not share.
TEST(Catalogue, ToolsOfOneRecordShareItsSchemaObject) {
  const Catalogue c = tool_router();
  const auto schema = [&c](std::string_view name) { return c.at(name).input_schema.get(); };
  EXPECT_EQ(schema("clear_monitor_history"), schema("release_profile"));
  EXPECT_EQ(schema("clear_monitor_history"), schema("cleanup_orphaned_rules"));
  EXPECT_EQ(schema("delete_rule"), schema("remove_filter_list"));
  EXPECT_NE(schema("get_blocked_stats"), schema("get_traffic_stats"));
  EXPECT_EQ(schema("set_monitor"), schema("set_notifications"));
  EXPECT_NE(schema("set_list_exceptions"), schema("set_notification_exceptions"));
  EXPECT_EQ(schema("get_settings"), schema("list_notifications"));
}

// A tool that changes state needs a reason and says it writes; one that only reads takes none.
TEST(Catalogue, WriteKindsAreExactlyTheToolsThatNeedAReason) {
  for (const auto& [name, route] : tool_router()) {
    bool needs_reason = false;
    if (route.input_schema->contains("required"))
      for (const auto& key : (*route.input_schema)["required"]) needs_reason |= key == "reason";
    EXPECT_EQ(needs_reason, route.kind != ToolKind::ReadOnly) << name;
    EXPECT_EQ(route.name, name);
  }
}

}  // namespace
}  // namespace kesp::mcp::tools
