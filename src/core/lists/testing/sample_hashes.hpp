// SHA-256 values that the filter-list tests put into hash lists and caches.
#pragma once

#include <string_view>

#include "core/lists/list_parse.hpp"

namespace kesp::core::lists::testing {

// SHA-256 of the empty text.
inline constexpr std::string_view kHashA =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of "hello".
inline constexpr std::string_view kHashB =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// The hash that `hex` spells, or all zeros when it spells none.
inline Sha256 sha(std::string_view hex) { return parse_sha256(hex).value_or(Sha256{}); }

}  // namespace kesp::core::lists::testing
