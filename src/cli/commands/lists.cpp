#include "cli/commands/lists.hpp"

namespace kesp::cli::commands::lists {

namespace json = core::json;

std::string matched_lists_text(const json::Value& result) {
  std::string joined;
  if (result.is_object()) {
    auto it = result.find("lists");
    if (it != result.end() && it->is_array()) {
      bool first = true;
      for (const json::Value& e : *it) {
        const auto* name = e.get_ptr<const std::string*>();
        if (name == nullptr) continue;
        if (!first) joined += ", ";
        joined += *name;
        first = false;
      }
    }
  }
  return joined.empty() ? "no enabled list" : joined;
}

}  // namespace kesp::cli::commands::lists
