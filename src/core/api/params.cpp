/*
 * Walks a JSON value depth first to the first text that is not valid UTF-8 and builds its path
 * from the inside out, each level putting its own key or index in front.
 */
#include "core/api/params.hpp"

namespace kesp::core::api {

std::string join_path(std::string_view key, std::string_view below) {
  std::string out(key);
  // An index attaches without a dot: `a` and `[1]` give `a[1]`, while `[0]` and `b` give `[0].b`.
  if (!below.empty() && below.front() != '[') out.push_back('.');
  out.append(below);
  return out;
}

std::optional<std::string> invalid_text_path(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::string:
      if (text::is_valid_utf8(v.get_ref<const std::string&>())) return std::nullopt;
      // A present but empty path means this very value; only nullopt means valid.
      return std::string();
    case json::Value::value_t::array: {
      std::size_t i = 0;
      for (const auto& e : v) {
        if (auto below = invalid_text_path(e))
          return join_path("[" + std::to_string(i) + "]", *below);
        ++i;
      }
      return std::nullopt;
    }
    case json::Value::value_t::object:
      for (const auto& [k, e] : v.items()) {
        // The name itself cannot go into the message, so the object is named instead.
        if (!text::is_valid_utf8(k)) return std::string();
        if (auto below = invalid_text_path(e)) return join_path(k, *below);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

json::Error invalid_text_error(std::string_view path) {
  if (path.empty()) return json::Error{"text is not valid UTF-8"};
  return json::Error{"`" + std::string(path) + "` holds text that is not valid UTF-8"};
}

}  // namespace kesp::core::api
