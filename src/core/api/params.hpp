#pragma once

// A request's params record both ways: the service reads it with read_params, a client writes it
// with to_params_value. One field table per record drives both.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/api/error.hpp"
#include "core/json/codec.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/text/utf8.hpp"

namespace kesp::core::api {

// Reads a request's params record; absent or null params read as an empty object, so a record
// whose fields all have defaults needs no params at all.
template <class T>
Result<T> read_params(const json::Value* params) {
  static const json::Value kEmpty = json::Value::object();
  const json::Value& v = params == nullptr || params->is_null() ? kEmpty : *params;
  auto r = json::from_value<T>(v);
  if (!r) return err(ErrorCode::InvalidArgument, "invalid params: " + r.error().message);
  return std::move(*r);
}

// The same for a params value held directly; the value itself is left untouched.
template <class T>
Result<T> read_params(const json::Value& params) {
  return read_params<T>(&params);
}

// Where the first text or member name of `v` that is not valid UTF-8 sits: "" for `v` itself,
// else the path down to it ("program", "ids[2]"); none when all of it is valid.
[[nodiscard]] std::optional<std::string> invalid_text_path(const json::Value& v);

// The writing error for such a text: "`program` holds text that is not valid UTF-8".
[[nodiscard]] json::Error invalid_text_error(std::string_view path);

// `key` followed by a path below it.
[[nodiscard]] std::string join_path(std::string_view key, std::string_view below);

// The rule of every list param that has a limit: its entries are taken in order and the check
// stops at the first entry that would be kept past the limit, so an over-long list costs no
// more than the entries up to that one, whatever its length. Repeats are found by a hash of the
// key that the check compares (the caller makes the key, with the check's case rule).
class LimitedList {
 public:
  enum class Step : std::uint8_t { Keep, Repeat, OverLimit };
  explicit LimitedList(std::size_t limit) : limit_(limit) {}
  // One entry's key: a repeat of a kept one, the first one past the limit, or kept.
  [[nodiscard]] Step take(std::string key) {
    ++examined_;
    if (seen_.contains(key)) return Step::Repeat;
    if (seen_.size() >= limit_) return Step::OverLimit;
    seen_.insert(std::move(key));
    return Step::Keep;
  }
  [[nodiscard]] std::size_t kept() const { return seen_.size(); }
  // The keys handed to take: what the check looked at before it ended.
  [[nodiscard]] std::size_t examined() const { return examined_; }

 private:
  std::size_t limit_;
  std::size_t examined_ = 0;
  std::unordered_set<std::string> seen_;
};

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

template <class M>
struct is_vector : std::false_type {};
template <class M>
struct is_vector<std::vector<M>> : std::true_type {};

// The path of the first text in a field value that is not valid UTF-8. The JSON writer would
// replace such bytes, so a request would name something else than its caller meant.
template <class M>
std::optional<std::string> invalid_text_in(const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (text::is_valid_utf8(v)) return std::nullopt;
    return std::string();
  } else if constexpr (std::is_same_v<M, json::Value>) {
    return invalid_text_path(v);
  } else if constexpr (is_optional<M>::value) {
    if (!v) return std::nullopt;
    return invalid_text_in(*v);
  } else if constexpr (is_vector<M>::value) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (auto below = invalid_text_in(v[i]))
        return join_path("[" + std::to_string(i) + "]", *below);
    }
    return std::nullopt;
  } else if constexpr (json::Record<M>) {
    std::optional<std::string> found;
    auto visit = [&](const auto& f, auto get) {
      if (found) return;
      if (auto below = invalid_text_in(get(v).*(f.member))) found = join_path(f.key, *below);
    };
    json::detail::visit_fields<M>(std::identity{}, visit);
    return found;
  } else {
    return std::nullopt;  // numbers, flags, enumerations, times, UUIDs, protocols
  }
}

// Whether no field of T (nested records included) writes an unset value as null.
template <class T>
constexpr bool writes_no_null() {
  bool ok = true;
  auto visit = [&ok](const auto& f, auto) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
    if constexpr (is_optional<M>::value) {
      if (f.omit == json::Omit::Never) ok = false;
    } else if constexpr (json::Record<M>) {
      if (!writes_no_null<M>()) ok = false;
    }
  };
  json::detail::visit_fields<T>(std::identity{}, visit);
  return ok;
}

}  // namespace detail

// A params record, or a body inside one, as the JSON object its field table writes: keys in the
// table's order, every unset optional field left out, never null. The only failure is a text that
// is not valid UTF-8: it is refused rather than sent altered.
template <json::Record T>
[[nodiscard]] json::Expected<json::Value> to_params_value(const T& record) {
  static_assert(detail::writes_no_null<T>(), "params leave unset fields out instead of null");
  if (auto path = detail::invalid_text_in(record))
    return std::unexpected(invalid_text_error(*path));
  auto v = json::parse(json::to_text(record));
  if (!v) return std::unexpected(std::move(v.error()));
  return std::move(*v);
}

}  // namespace kesp::core::api
