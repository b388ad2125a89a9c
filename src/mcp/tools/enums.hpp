#pragma once

// The closed value sets of the tool arguments. Each is a type of its own: the texts equal the
// service's, but the tools publish their own schemas and descriptions for them.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace kesp::mcp::tools {

enum class Dir : std::uint8_t { In, Out };
enum class Act : std::uint8_t { Allow, Block };
enum class OwnerArg : std::uint8_t { All, Kesp, Foreign };
// A filter over alerts ("open", "all"), not the state of an alert record.
enum class AlertState : std::uint8_t { Open, All };
enum class ProfileArg : std::uint8_t { High, Medium, Low, Off };
enum class DecisionArg : std::uint8_t { Allow, Block, Ignore };
enum class DurationArg : std::uint8_t { Permanent, FiveMinutes, OneHour, UntilRestart };
enum class ListKindArg : std::uint8_t { Ip, Hash };

// The name under which a type's definition is filed in an input schema's `$defs`.
template <class T>
struct SchemaName;

// Value descriptions of an enumeration, by value; an empty text means none.
template <class E>
struct EnumDocs {
  static constexpr std::array<std::string_view, 0> texts{};
};

#define KESP_MCP_SCHEMA_NAME(Type)                  \
  template <>                                       \
  struct SchemaName<Type> {                         \
    static constexpr std::string_view name = #Type; \
  }

KESP_MCP_SCHEMA_NAME(Dir);
KESP_MCP_SCHEMA_NAME(Act);
KESP_MCP_SCHEMA_NAME(OwnerArg);
KESP_MCP_SCHEMA_NAME(AlertState);
KESP_MCP_SCHEMA_NAME(ProfileArg);
KESP_MCP_SCHEMA_NAME(DecisionArg);
KESP_MCP_SCHEMA_NAME(DurationArg);
KESP_MCP_SCHEMA_NAME(ListKindArg);

template <>
struct EnumDocs<ProfileArg> {
  static constexpr std::array<std::string_view, 4> texts{
      "Block all traffic, even programs with an allow rule.",
      "Outbound only with an allow rule; blocked programs create notifications.",
      "All outbound except block rules.", "Firewall off."};
};
template <>
struct EnumDocs<DecisionArg> {
  static constexpr std::array<std::string_view, 3> texts{
      "", "", "No new notification for this program for 10 minutes."};
};
template <>
struct EnumDocs<ListKindArg> {
  static constexpr std::array<std::string_view, 2> texts{"IP addresses, CIDR blocks, ranges.",
                                                         "SHA-256 hashes of malicious files."};
};

// The value's JSON string, as the service takes it.
template <class E>
core::json::Value to_value(E e) {
  return core::json::Value(std::string(core::json::enum_text(e)));
}

// The definition body: {type, enum} when no value is described, else {oneOf: [...]}.
template <class E>
core::json::Value enum_json_schema();

}  // namespace kesp::mcp::tools

namespace kesp::core::json {

#define KESP_MCP_ENUM(Type, ...)                                                  \
  template <>                                                                     \
  struct EnumTraits<mcp::tools::Type> {                                           \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

KESP_MCP_ENUM(Dir, "in", "out");
KESP_MCP_ENUM(Act, "allow", "block");
KESP_MCP_ENUM(OwnerArg, "all", "kesp", "foreign");
KESP_MCP_ENUM(AlertState, "open", "all");
KESP_MCP_ENUM(ProfileArg, "high", "medium", "low", "off");
KESP_MCP_ENUM(DecisionArg, "allow", "block", "ignore");
KESP_MCP_ENUM(DurationArg, "permanent", "5m", "1h", "until_restart");
KESP_MCP_ENUM(ListKindArg, "ip", "hash");

#undef KESP_MCP_ENUM

}  // namespace kesp::core::json

namespace kesp::mcp::tools {

template <class E>
core::json::Value enum_json_schema() {
  using core::json::Value;
  const auto& names = core::json::EnumTraits<E>::names;
  const auto& docs = EnumDocs<E>::texts;
  Value body = Value::object();
  if constexpr (docs.size() == 0) {
    body["type"] = "string";
    Value values = Value::array();
    for (auto n : names) values.push_back(std::string(n));
    body["enum"] = std::move(values);
  } else {
    static_assert(docs.size() == names.size());
    Value one_of = Value::array();
    Value plain = Value::array();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (docs[i].empty()) plain.push_back(std::string(names[i]));
    if (!plain.empty()) {
      Value entry = Value::object();
      entry["type"] = "string";
      entry["enum"] = std::move(plain);
      one_of.push_back(std::move(entry));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (docs[i].empty()) continue;
      Value entry = Value::object();
      entry["type"] = "string";
      entry["const"] = std::string(names[i]);
      entry["description"] = std::string(docs[i]);
      one_of.push_back(std::move(entry));
    }
    body["oneOf"] = std::move(one_of);
  }
  return body;
}

}  // namespace kesp::mcp::tools
