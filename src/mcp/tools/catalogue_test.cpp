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
}

}  // namespace
}  // namespace kesp::mcp::tools
