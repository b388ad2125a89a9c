#include "core/api/short_id.hpp"

#include <algorithm>

#include "core/api/rule_params.hpp"
#include "core/text/ascii.hpp"
#include "core/text/format.hpp"

namespace kesp::core::api {

bool is_short_id(std::string_view id) {
  return id.size() == kShortIdDigits && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

json::Value kesp_rules_page(std::uint64_t offset) {
  json::Value p = json::Value::object();
  p["owner"] = "kesp";
  p["limit"] = std::uint64_t{kRulesListMaxLimit};
  p["offset"] = offset;
  return p;
}

std::optional<std::uint64_t> collect_ids_beginning(const json::Value& reply,
                                                   std::string_view prefix, std::uint64_t offset,
                                                   std::vector<std::string>& found) {
  if (!reply.is_object()) return std::nullopt;
  const auto items = reply.find("items");
  if (items == reply.end() || !items->is_array() || items->empty()) return std::nullopt;
  for (const json::Value& rule : *items) {
    const auto id = rule.is_object() ? rule.find("id") : rule.end();
    if (id == rule.end() || !id->is_string()) continue;
    const auto& text = id->get_ref<const std::string&>();
    if (text::ascii_lower(text).starts_with(prefix)) found.push_back(text);
  }
  offset += items->size();
  const auto total = reply.find("total");
  if (total == reply.end() || !total->is_number_unsigned() || offset >= total->get<std::uint64_t>())
    return std::nullopt;
  return offset;
}

std::string short_id_refusal(std::string_view prefix, std::size_t matches,
                             std::string_view listed_by, std::string_view shown_by) {
  if (matches == 0) {
    return text::format("no kesp rule has an id beginning with '{}' (the full ids are in '{}')",
                        prefix, listed_by);
  }
  return text::format(
      "{} kesp rules have ids beginning with '{}'; give the full id ({} shows them)", matches,
      prefix, shown_by);
}

}  // namespace kesp::core::api
