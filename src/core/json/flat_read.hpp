#pragma once

// Reading of records whose body is stored flat in their own object (managed and wildcard rules).
// Only the .cpp files that compile those codecs include this.

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace kesp::core::json {

namespace flat {

// Reading of a record whose body is stored flat in its object: the record's own keys are read as
// they come and checked first; the other keys are held back and read as the body afterwards, so
// a missing own field is reported before anything about the body. Only the object form exists.
template <class T, class Body>
Status read(Reader& r, T& out, Body T::*body_member) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object)
    return std::unexpected(r.invalid_type(detail::struct_expected(RecordTraits<T>::name)));
  if (auto st = r.begin_object({}); !st) return st;

  std::uint64_t own_seen = 0;
  std::vector<std::pair<std::string, Value>> held;
  std::string key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    Status st;
    bool matched = false;
    std::size_t idx = 0;
    auto visit = [&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (!detail::is_flatten<F>::value) {
        const std::size_t my = idx++;
        if (matched || f.key != key) return;
        matched = true;
        const std::uint64_t bit = std::uint64_t{1} << my;
        if (own_seen & bit) {
          st = std::unexpected(r.error(detail::duplicate_field_text(key)));
          return;
        }
        own_seen |= bit;
        st = F::codec_type::read(r, out.*(f.member));
      }
    };
    std::apply([&](const auto&... f) { (visit(f), ...); }, RecordTraits<T>::fields);
    if (!matched) {
      auto v = r.read_value();
      if (!v) return std::unexpected(v.error());
      held.emplace_back(key, std::move(*v));
    }
    if (!st) return st;
  }

  Status st;
  std::size_t idx = 0;
  auto check_own = [&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (!detail::is_flatten<F>::value) {
      const std::size_t my = idx++;
      if (st && f.need == Need::Required && !(own_seen & (std::uint64_t{1} << my)))
        st = std::unexpected(r.error(detail::missing_field_text(f.key)));
    }
  };
  std::apply([&](const auto&... f) { (check_own(f), ...); }, RecordTraits<T>::fields);
  if (!st) return st;

  Body& body = out.*body_member;
  std::uint64_t body_seen = 0;
  for (const auto& [k, v] : held) {
    idx = 0;
    auto visit = [&](const auto& f) {
      const std::size_t my = idx++;
      if (!st || f.key != k) return;
      const std::uint64_t bit = std::uint64_t{1} << my;
      if (body_seen & bit) {
        st = std::unexpected(r.error(detail::duplicate_field_text(k)));
        return;
      }
      body_seen |= bit;
      ValueReader vr(v);
      using F = std::remove_cvref_t<decltype(f)>;
      if (auto read = F::codec_type::read(vr, body.*(f.member)); !read)
        st = std::unexpected(r.error(read.error().message));
    };
    std::apply([&](const auto&... f) { (visit(f), ...); }, RecordTraits<Body>::fields);
    if (!st) return st;
  }
  idx = 0;
  auto check_body = [&](const auto& f) {
    const std::size_t my = idx++;
    if (st && f.need == Need::Required && !(body_seen & (std::uint64_t{1} << my)))
      st = std::unexpected(r.error(detail::missing_field_text(f.key)));
  };
  std::apply([&](const auto&... f) { (check_body(f), ...); }, RecordTraits<Body>::fields);
  return st;
}

}  // namespace flat

}  // namespace kesp::core::json
