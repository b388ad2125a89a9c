#include "mcp/tools/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/writer.hpp"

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

// No text says "an kesp"; each argument that holds an id says that the short form is taken.
TEST(Catalogue, TextsReadRightAndIdsNameTheirShortForm) {
  for (const auto& [name, route] : tool_router()) {
    const std::string published = core::json::dump(route.descriptor());
    EXPECT_EQ(published.find("an kesp"), std::string::npos) << name;
    std::vector<std::string> keys;
    for (const IdArgument& id : route.ids) keys.emplace_back(id.key);
    if (name == "update_wildcard" || name == "delete_wildcard") keys.emplace_back("id");
    for (const std::string& key : keys) {
      const auto& field = (*route.input_schema)["properties"][key];
      EXPECT_NE(field.value("description", std::string()).find("8 hex digits"), std::string::npos)
          << name << " " << key;
    }
  }
}

}  // namespace
}  // namespace kesp::mcp::tools
