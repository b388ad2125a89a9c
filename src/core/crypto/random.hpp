#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace kesp::core::crypto {

// Fills `out` from the operating system's cryptographic random source.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

}  // namespace kesp::core::crypto
