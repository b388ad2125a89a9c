// The Claude Desktop configuration as text: only `mcpServers` and its `kesp` entry change; every
// other member keeps its place and its exact value.

#include <utility>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/text/format.hpp"
#include "windows/mcp_setup/mcp_setup.hpp"

namespace kesp::windows::mcp_setup {

namespace json = core::json;
using core::api::KespError;

namespace {

constexpr std::string_view kServersKey = "mcpServers";

std::unexpected<KespError> config_error(std::string message) {
  return core::err(KespError::invalid_field("config", std::move(message)));
}

// True for empty text too; the four characters are the white space JSON allows.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

KespError servers_not_object() {
  return KespError::invalid_field(
      "config", "'mcpServers' in the Claude Desktop configuration is not an object");
}

using Members = json::Value::object_t::Container;

// The value must already be a JSON object; callers make sure of that first. The base container
// lets members be walked in order and changed in place.
Members& members_of(json::Value& object) {
  return static_cast<Members&>(object.get_ref<json::Value::object_t&>());
}

// The pointer leads into the object's container, so adding members or replacing the object may
// leave it dangling.
json::Value* member(json::Value& object, std::string_view key) {
  for (auto& m : members_of(object))
    if (m.first == key) return &m.second;
  return nullptr;
}

// The `mcpServers` member of the root: null when it is missing or null; an error when it is of
// another type.
core::Result<json::Value*> servers_of(json::Value& root) {
  json::Value* servers = member(root, kServersKey);
  if (servers == nullptr || servers->is_null()) return nullptr;
  if (!servers->is_object()) return core::err(servers_not_object());
  return servers;
}

}  // namespace

json::Value to_value(const McpClientStatus& s) {
  json::Value v = json::Value::object();
  v["available"] = s.available;
  v["registered"] = s.registered;
  // An unset field is left out, while an empty detail is still written: a kesp entry without a
  // text command reports one.
  if (s.detail) v["detail"] = *s.detail;
  if (s.error) v["error"] = *s.error;
  return v;
}

core::Result<json::Value> parse_config(std::string_view text) {
  // JSON allows no byte-order mark; the reader's "expected value at line 1 column 1" hides why.
  if (text.starts_with("\xEF\xBB\xBF"))
    return config_error(
        "the Claude Desktop configuration starts with a byte-order mark (U+FEFF), which JSON "
        "does not allow; save it as UTF-8 without one");
  // read_config gives empty text for a missing file, so this is how a registration starts a new
  // configuration.
  if (blank(text)) return json::Value::object();
  auto root = json::parse_document(text);
  if (!root) {
    return config_error(core::text::format("the Claude Desktop configuration is not valid JSON: {}",
                                           root.error().message));
  }
  // members_of relies on the root being an object; an array or a number stops here.
  if (!root->is_object())
    return config_error("the Claude Desktop configuration is not a JSON object");
  return std::move(*root);
}

// There are three outcomes: an error, none when kesp has no entry, or its command.
// {"mcpServers":{"kesp":{"command":5}}} gives an empty string, so the entry still counts as
// registered.
core::Result<std::optional<std::string>> read_server_entry(std::string_view text) {
  auto root = parse_config(text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto servers = servers_of(*root);
  if (!servers) return std::unexpected(std::move(servers.error()));
  if (*servers == nullptr) return std::nullopt;
  json::Value* entry = member(**servers, kServerName);
  if (entry == nullptr) return std::nullopt;
  if (entry->is_object()) {
    const json::Value* command = member(*entry, "command");
    if (command != nullptr && command->is_string()) return command->get<std::string>();
  }
  return std::string();
}

// An existing kesp entry is replaced as a whole, so members added to it by hand are lost, while
// the other servers stay. Text that does not parse, or an mcpServers of another type, returns an
// error and no new text.
core::Result<std::string> set_server_entry(std::string_view text, std::string_view server_path) {
  auto root = parse_config(text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto servers = servers_of(*root);
  if (!servers) return std::unexpected(std::move(servers.error()));
  json::Value* target = *servers;
  if (target == nullptr) {
    // A null member is replaced where it stands, a missing one appended.
    (*root)[std::string(kServersKey)] = json::Value::object();
    // Looked up after the assignment, since appending a member may move the others in memory.
    target = &(*root)[std::string(kServersKey)];
  }
  (*target)[std::string(kServerName)] = server_entry(server_path);
  return config_text(*root);
}

core::Result<std::optional<std::string>> remove_server_entry(std::string_view text) {
  auto root = parse_config(text);
  if (!root) return std::unexpected(std::move(root.error()));
  auto servers = servers_of(*root);
  if (!servers) return std::unexpected(std::move(servers.error()));
  // None tells the caller to skip the write. Past this line there is at least one member, so
  // size() - 1 below cannot wrap.
  if (*servers == nullptr || member(**servers, kServerName) == nullptr) return std::nullopt;
  // The last server takes the place of the removed entry.
  auto& members = members_of(**servers);
  json::Value kept = json::Value::object();
  auto& out = members_of(kept);
  out.reserve(members.size() - 1);
  // The loop stops before the last member, which is moved only when the removed entry is met
  // earlier. Servers a, kesp, b, c become a, c, b; with kesp last, a, b, kesp become a, b.
  for (std::size_t i = 0; i + 1 < members.size(); ++i) {
    auto& member = members[i].first == kServerName ? members.back() : members[i];
    out.emplace_back(member.first, std::move(member.second));
  }
  **servers = std::move(kept);
  return config_text(*root);
}

json::Value server_entry(std::string_view server_path) {
  json::Value entry = json::Value::object();
  entry["command"] = std::string(server_path);
  entry["args"] = json::Value::array();
  return entry;
}

// The document is written anew from its values, so the spacing of the user's file is not kept.
std::string config_text(const json::Value& root) {
  std::string out = json::dump(root, json::Layout::Pretty);
  out.push_back('\n');
  return out;
}

}  // namespace kesp::windows::mcp_setup
