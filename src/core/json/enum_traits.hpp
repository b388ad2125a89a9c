#pragma once

// The wire names of enumerations, without the codecs that read and write them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

namespace kesp::core::json {

// Specialise with `static constexpr std::array<std::string_view, N> names` in declaration order;
// the enumerators must be numbered 0..N-1 in that same order.
template <class E>
struct EnumTraits;

template <class E>
concept WireEnum = std::is_enum_v<E> && requires {
  EnumTraits<E>::names;
};

template <WireEnum E>
constexpr std::string_view enum_text(E e) {
  return EnumTraits<E>::names[static_cast<std::size_t>(e)];
}

template <WireEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
  const auto& names = EnumTraits<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace kesp::core::json
