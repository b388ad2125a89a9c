/*
 * Checks the parts of the registration that work on plain values: reading, setting and removing
 * the server entry in configuration text, the refusals, the JSON form of a status, and the path
 * helpers. Inputs are literals, so no folder or program has to be set up. Results are compared as
 * whole strings, which makes indentation, member order and the final newline part of what is
 * checked. The table tests give the input text with a failure, so a new case is just a new row.
 */
#include "windows/mcp_setup/mcp_setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace kesp::windows::mcp_setup {
namespace {

namespace json = core::json;

constexpr std::string_view kNotObject =
    "'mcpServers' in the Claude Desktop configuration is not an object";

// The path goes into the JSON as it stands, so the caller must escape it: the literal "C:\\\\m" is
// C:\\m in the JSON and reads back as C:\m.
std::string entry_text(std::string_view path) {
  return std::string(R"({"command": ")") + std::string(path) + R"(", "args": []})";
}

TEST(McpSetupConfig, SetEntryKeepsEverythingElse) {
  struct Case {
    std::string before;
    std::string after;
  };
  // Empty text and text of only white space both count as an empty configuration. 1e999 is beyond
  // the range of a double, so it survives only if numbers are kept as text.
  const std::vector<Case> cases = {
      {"",
       "{\n  \"mcpServers\": {\n    \"kesp\": {\n      \"command\": \"C:\\\\k\\\\kesp-mcp.exe\",\n"
       "      \"args\": []\n    }\n  }\n}\n"},
      {" \r\n\t",
       "{\n  \"mcpServers\": {\n    \"kesp\": {\n      \"command\": \"C:\\\\k\\\\kesp-mcp.exe\",\n"
       "      \"args\": []\n    }\n  }\n}\n"},
      // Other members, other servers and the exact numbers stay; an old entry is replaced whole
      // where it stands; null becomes an object in its place.
      {R"({"z":1.50,"mcpServers":{"a":{},"kesp":{"command":"old","env":{}},"b":1},"e":[],"n":1e999})",
       "{\n  \"z\": 1.50,\n  \"mcpServers\": {\n    \"a\": {},\n    \"kesp\": {\n      "
       "\"command\": "
       "\"C:\\\\k\\\\kesp-mcp.exe\",\n      \"args\": []\n    },\n    \"b\": 1\n  },\n  \"e\": "
       "[],\n"
       "  \"n\": 1e999\n}\n"},
      {R"({"mcpServers":null,"x":true})",
       "{\n  \"mcpServers\": {\n    \"kesp\": {\n      \"command\": \"C:\\\\k\\\\kesp-mcp.exe\",\n"
       "      \"args\": []\n    }\n  },\n  \"x\": true\n}\n"},
  };
  for (const auto& c : cases) {
    auto after = set_server_entry(c.before, "C:\\k\\kesp-mcp.exe");
    ASSERT_TRUE(after) << c.before << after.error().message;
    EXPECT_EQ(*after, c.after) << c.before;
    // Reading the entry back must undo the JSON escaping, giving single backslashes again.
    EXPECT_EQ(*read_server_entry(*after), "C:\\k\\kesp-mcp.exe");
  }
  // dump() writes the compact form, while config_text() indents and ends with a newline, even for
  // an empty object.
  EXPECT_EQ(json::dump(server_entry("p")), R"({"command":"p","args":[]})");
  EXPECT_EQ(config_text(json::Value::object()), "{}\n");
}

TEST(McpSetupConfig, ReadAndRemoveEntry) {
  struct Case {
    std::string text;
    // None means there is no entry; an empty string means there is one, but without a command that
    // is a string.
    std::optional<std::string> command;  // read_server_entry
    // None means nothing was removed, so there is no new text to write; otherwise this is the
    // whole new configuration.
    std::optional<std::string> removed;  // remove_server_entry
  };
  // A malformed entry, such as "kesp":"x" or a command of 5, reads as an empty command and can
  // still be removed. Removing the last server leaves an empty "mcpServers" object rather than
  // dropping it.
  const std::vector<Case> cases = {
      {"", std::nullopt, std::nullopt},
      {R"({"mcpServers":null})", std::nullopt, std::nullopt},
      {R"({"mcpServers":{"other":{}}})", std::nullopt, std::nullopt},
      {R"({"mcpServers":{"kesp":"x"}})", "", "{\n  \"mcpServers\": {}\n}\n"},
      {R"({"mcpServers":{"kesp":{"command":5}}})", "", "{\n  \"mcpServers\": {}\n}\n"},
      // The last server takes the removed entry's place.
      {"{\"mcpServers\":{\"a\":1,\"kesp\":" + entry_text("C:\\\\m") + ",\"b\":2,\"c\":3}}", "C:\\m",
       "{\n  \"mcpServers\": {\n    \"a\": 1,\n    \"c\": 3,\n    \"b\": 2\n  }\n}\n"},
      {R"({"mcpServers":{"a":1,"kesp":{}}})", "", "{\n  \"mcpServers\": {\n    \"a\": 1\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    auto command = read_server_entry(c.text);
    ASSERT_TRUE(command) << c.text;
    EXPECT_EQ(*command, c.command) << c.text;
    auto removed = remove_server_entry(c.text);
    ASSERT_TRUE(removed) << c.text;
    EXPECT_EQ(*removed, c.removed) << c.text;
  }
}

constexpr std::string_view kBomText =
    "the Claude Desktop configuration starts with a byte-order mark (U+FEFF), which JSON does "
    "not allow; save it as UTF-8 without one";

TEST(McpSetupConfig, RefusedTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A duplicate key is reported at its closing quote: in {"a":1,"a":2} the second "a" takes
  // columns 8 to 10. A lone byte-order mark is refused too, although empty text is accepted
  // elsewhere.
  const std::vector<Case> cases = {
      {"{",
       "the Claude Desktop configuration is not valid JSON: EOF while parsing an object at "
       "line 1 column 1"},
      {"[]", "the Claude Desktop configuration is not a JSON object"},
      {"null", "the Claude Desktop configuration is not a JSON object"},
      {R"({"mcpServers":[]})", std::string(kNotObject)},
      {R"({"mcpServers":"x"})", std::string(kNotObject)},
      {R"({"a":1,"a":2})",
       "the Claude Desktop configuration is not valid JSON: duplicate field `a` at line 1 column "
       "10"},
      {R"({"mcpServers":{"kesp":{},"kesp":{}}})",
       "the Claude Desktop configuration is not valid JSON: duplicate field `kesp` at line 1 "
       "column 31"},
      // As some editors save it: said so, not "expected value at line 1 column 1".
      {"\xEF\xBB\xBF{\"mcpServers\":{}}", std::string(kBomText)},
      {"\xEF\xBB\xBF", std::string(kBomText)},
  };
  for (const auto& c : cases) {
    // Reading, removing and setting must refuse a text with the same error, so a user sees one
    // wording whichever operation ran.
    for (const auto& e : {read_server_entry(c.text).error(), remove_server_entry(c.text).error(),
                          set_server_entry(c.text, "p").error()}) {
      EXPECT_EQ(e.message, c.error) << c.text;
      EXPECT_EQ(e.code, core::api::ErrorCode::InvalidArgument);
      // The details name the configuration as the field at fault, also when the path argument was
      // fine.
      EXPECT_EQ(json::dump(e.details), R"({"field":"config"})");
    }
  }
}

TEST(McpSetupStatus, JsonForm) {
  // The two flags are written even when false; detail and error are left out when they are none,
  // not written as null.
  EXPECT_EQ(json::dump(to_value({})), R"({"available":false,"registered":false})");
  EXPECT_EQ(json::dump(to_value({true, true, "d", "e"})),
            R"({"available":true,"registered":true,"detail":"d","error":"e"})");
  EXPECT_EQ(json::dump(to_value({true, false, std::nullopt, "e"})),
            R"({"available":true,"registered":false,"error":"e"})");
}

TEST(McpSetupPaths, PathListAndServerPath) {
  using V = std::vector<std::string>;
  // Empty entries are kept by the split, so skipping them is up to whoever walks the list.
  EXPECT_EQ(split_path_list("/a:/b::c", ':'), (V{"/a", "/b", "", "c"}));
  // With ':' a quote is an ordinary character and does not protect the separator.
  EXPECT_EQ(split_path_list("\"/a:b\"", ':'), (V{"\"/a", "b\""}));
  // With ';' quotes do protect it, and they are dropped from the result: "C:\b;c" stays one entry.
  EXPECT_EQ(split_path_list(R"(C:\a;"C:\b;c";;d)", ';'), (V{"C:\\a", "C:\\b;c", "", "d"}));
  // An empty list still gives one entry, the empty one.
  EXPECT_EQ(split_path_list("", ';'), (V{""}));
  EXPECT_EQ(claude_names().front().substr(0, 6), "claude");
#if !defined(_WIN32)
  EXPECT_EQ(server_path_beside("/opt/kesp/bin/kesp"), "/opt/kesp/bin/kesp-mcp");
#else
  EXPECT_EQ(server_path_beside("\\\\?\\C:\\Program Files\\kesp\\kesp.exe"),
            "C:\\Program Files\\kesp\\kesp-mcp.exe");
#endif
}

}  // namespace
}  // namespace kesp::windows::mcp_setup
