// Taking white space out of text typed as lists ("80, 443", "10.0.0.1 ,10.0.0.2").
#pragma once

#include <string>
#include <string_view>

namespace kesp::core::text {

// The text with every White_Space character (unicode.hpp) taken out; ill-formed bytes are kept
// as they are.
[[nodiscard]] std::string without_whitespace(std::string_view s);

}  // namespace kesp::core::text
